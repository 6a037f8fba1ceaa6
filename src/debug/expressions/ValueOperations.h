// The numeric rules of the expression language: what the binary and unary
// operators do to values of each kind.
#pragma once

#include "debug/expressions/ExpressionValue.h"

namespace orrin {

class ExpressionParser;

enum class BinaryOperator {
    Multiply,
    Divide,
    Mod,
    Plus,
    Minus,
    Lshift,
    Rshift,
    Lt,
    Le,
    Gt,
    Ge,
    Eq,
    Ne,
    BitAnd,
    BitXor,
    BitOr,
    LogicalAnd,
    LogicalOr,
};

enum class UnaryOperator { BitNot, Negate, LogicalNot };

const char* operatorSymbol(BinaryOperator op);
const char* operatorSymbol(UnaryOperator op);

// Markers are loaded through the context first; a pointer or array on the
// left of "+" or "-" with an integer on the right is pointer arithmetic,
// done by the context.
ExpressionValue applyBinary(BinaryOperator op, ExpressionParser& context, ExpressionValue left,
                            ExpressionValue right);
ExpressionValue applyUnary(UnaryOperator op, ExpressionParser& context, ExpressionValue operand);

// The value a marker refers to (through the context); other values as they are.
ExpressionValue loaded(ExpressionParser& context, ExpressionValue value);

}  // namespace orrin
