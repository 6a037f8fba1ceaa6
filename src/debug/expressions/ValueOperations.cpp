/*
 * Gives the expression language's operators their meaning on ExpressionValue. applyBinary first
 * loads markers through the parser context, except for pointer or array plus or minus an integer,
 * which it hands to the context's pointerAdd. It then sends comparisons to compare, && and || to
 * logical, and the rest to arithmetic. Arithmetic goes to floating math when either side is
 * Floating. Otherwise it computes on 64-bit patterns and builds the result with the left operand's
 * kind and size. Any unsupported mix of kinds throws ParserException.
 */
#include "debug/expressions/ValueOperations.h"

#include "debug/expressions/ExpressionParser.h"
#include "debug/expressions/ParserException.h"

#include <cmath>
#include <cstdint>

namespace orrin {

namespace {

using Kind = ExpressionValue::Kind;

// One shared message for operand kinds that logical, floatingArithmetic, arithmetic and
// integerArithmetic reject.
[[noreturn]] void unsupportedNumeric() {
    throw ParserException("unsupported binary numeric operation");
}

bool isComparison(BinaryOperator op) {
    return op == BinaryOperator::Lt || op == BinaryOperator::Le || op == BinaryOperator::Gt ||
           op == BinaryOperator::Ge || op == BinaryOperator::Eq || op == BinaryOperator::Ne;
}

bool isBitwiseOrShift(BinaryOperator op) {
    return op == BinaryOperator::Lshift || op == BinaryOperator::Rshift || op == BinaryOperator::BitAnd ||
           op == BinaryOperator::BitXor || op == BinaryOperator::BitOr;
}

// Ne is the default branch, so any operator not listed compares as not-equal. compare only reaches
// this after isComparison has held.
template <typename T>
bool compareOrdered(BinaryOperator op, const T& a, const T& b) {
    switch (op) {
        case BinaryOperator::Lt:
            return a < b;
        case BinaryOperator::Le:
            return a <= b;
        case BinaryOperator::Gt:
            return a > b;
        case BinaryOperator::Ge:
            return a >= b;
        case BinaryOperator::Eq:
            return a == b;
        default:
            return !(a == b);
    }
}

// The left operand's kind picks the rules. A Boolean left is compared against the right's
// truthiness, so the right is reduced to 0 or 1 first. An integer left compares as double against
// a Floating right, and otherwise in the left operand's signedness. Strings compare only with
// strings. A Floating left and every other kind throw.
ExpressionValue compare(BinaryOperator op, const ExpressionValue& left, const ExpressionValue& right) {
    switch (left.kind()) {
        case Kind::Boolean:
            if (!right.isNumeric()) break;
            return ExpressionValue::boolean(
                compareOrdered<std::uint64_t>(op, left.asUnsigned(), right.isNonZero()));
        case Kind::Signed:
        case Kind::Unsigned:
            if (right.kind() == Kind::Floating)  // compare as C does, not truncated
                return ExpressionValue::boolean(compareOrdered(op, left.asDouble(), right.asDouble()));
            if (!right.isNumeric()) break;
            if (left.kind() == Kind::Signed)
                return ExpressionValue::boolean(compareOrdered(op, left.asSigned(), right.asSigned()));
            return ExpressionValue::boolean(compareOrdered(op, left.asUnsigned(), right.asUnsigned()));
        case Kind::String:
            if (right.kind() != Kind::String) break;
            return ExpressionValue::boolean(compareOrdered(op, left.text(), right.text()));
        default:
            break;
    }
    throw ParserException("unsupported comparison operation");
}

// A Floating left is rejected, while a Floating right is accepted and only tested for nonzero. The
// result is 0 or 1 in the left operand's kind and size; for example, a signed 4-byte 3 && 4 gives
// a signed 4-byte 1.
ExpressionValue logical(BinaryOperator op, const ExpressionValue& left, const ExpressionValue& right) {
    if (left.kind() == Kind::Floating || !left.isNumeric() || !right.isNumeric()) unsupportedNumeric();
    bool result = op == BinaryOperator::LogicalAnd ? left.isNonZero() && right.isNonZero()
                                                   : left.isNonZero() || right.isNonZero();
    if (left.kind() == Kind::Boolean) return ExpressionValue::boolean(result);
    if (left.kind() == Kind::Signed) return ExpressionValue::signedInteger(result, left.size());
    return ExpressionValue::unsignedInteger(result, left.size());
}

// Reached when either operand is Floating, so the left may be an integer. Only an integer zero
// divisor throws; a floating zero divisor is left to double division and fmod. The default branch
// is Minus, because shifts and bitwise operators are rejected first and comparisons and logical
// operators never arrive here.
ExpressionValue floatingArithmetic(BinaryOperator op, const ExpressionValue& left,
                                   const ExpressionValue& right) {
    if (isBitwiseOrShift(op)) unsupportedNumeric();
    if ((op == BinaryOperator::Divide || op == BinaryOperator::Mod) && right.kind() != Kind::Floating &&
        right.asUnsigned() == 0)
        throw ParserException("divide by zero");
    double a = left.asDouble(), b = right.asDouble();
    double result = 0;
    switch (op) {
        case BinaryOperator::Multiply:
            result = a * b;
            break;
        case BinaryOperator::Divide:
            result = a / b;
            break;
        case BinaryOperator::Mod:
            result = std::fmod(a, b);
            break;
        case BinaryOperator::Plus:
            result = a + b;
            break;
        default:
            result = a - b;
            break;
    }
    // A floating right operand makes the operation double; otherwise the
    // result keeps the left operand's size (float stays float).
    int size = right.kind() == Kind::Floating ? 8 : left.size();
    return ExpressionValue::floating(result, size);
}

// Counts outside 0..63 give 0 instead of an undefined shift; for example, 1 << 64 is 0.
std::uint64_t shiftLeft(std::uint64_t a, std::int64_t count) {
    return count < 0 || count >= 64 ? 0 : a << count;
}

// A negative value is shifted as the complement of its complement, which fills with ones: -8 >> 1
// takes ~a = 7, shifts it to 3, and gives ~3 = -4. An out-of-range count gives all ones for a
// negative value and 0 otherwise.
std::uint64_t shiftRight(std::uint64_t a, std::int64_t count, bool arithmetic) {
    bool negative = arithmetic && static_cast<std::int64_t>(a) < 0;
    if (count < 0 || count >= 64) return negative ? ~std::uint64_t{0} : 0;
    if (negative) return ~(~a >> count);
    return a >> count;
}

// Integer arithmetic on 64 bits in the left operand's kind; the result is
// wrapped to the left operand's size.
std::uint64_t integerArithmetic(BinaryOperator op, std::uint64_t a, std::uint64_t b, bool isSigned,
                                bool rightIsSigned) {
    auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
    // A signed right operand keeps its sign, so a negative count reaches the range checks in the
    // shift helpers. An unsigned one is capped at 64, so a huge value such as 2^63 does not turn
    // negative in the cast but still counts as out of range.
    std::int64_t count = rightIsSigned ? sb : (b > 64 ? 64 : static_cast<std::int64_t>(b));
    switch (op) {
        case BinaryOperator::Multiply:
            return a * b;
        case BinaryOperator::Plus:
            return a + b;
        case BinaryOperator::Minus:
            return a - b;
        case BinaryOperator::Divide:
        case BinaryOperator::Mod:
            if (b == 0) throw ParserException("divide by zero");
            if (!isSigned) return op == BinaryOperator::Divide ? a / b : a % b;
            // INT64_MIN / -1 overflows in C++, so it is answered here: the quotient wraps back to
            // INT64_MIN and the remainder is 0.
            if (sa == INT64_MIN && sb == -1) return op == BinaryOperator::Divide ? a : 0;
            return static_cast<std::uint64_t>(op == BinaryOperator::Divide ? sa / sb : sa % sb);
        case BinaryOperator::Lshift:
            return shiftLeft(a, count);
        case BinaryOperator::Rshift:
            return shiftRight(a, count, isSigned);
        case BinaryOperator::BitAnd:
            return a & b;
        case BinaryOperator::BitXor:
            return a ^ b;
        case BinaryOperator::BitOr:
            return a | b;
        default:
            unsupportedNumeric();
    }
}

// rightIsSigned only affects how shift counts are read. For a Boolean left, the result is whether
// the integer result is nonzero.
ExpressionValue arithmetic(BinaryOperator op, const ExpressionValue& left, const ExpressionValue& right) {
    if (!left.isNumeric() || !right.isNumeric()) unsupportedNumeric();
    if (left.kind() == Kind::Floating || right.kind() == Kind::Floating)
        return floatingArithmetic(op, left, right);
    bool rightIsSigned = right.kind() == Kind::Signed;
    switch (left.kind()) {
        case Kind::Boolean:
            return ExpressionValue::boolean(
                integerArithmetic(op, left.asUnsigned(), right.asUnsigned(), false, rightIsSigned) != 0);
        case Kind::Signed:
            return ExpressionValue::signedInteger(
                static_cast<std::int64_t>(
                    integerArithmetic(op, left.asUnsigned(), right.asUnsigned(), true, rightIsSigned)),
                left.size());
        default:
            return ExpressionValue::unsignedInteger(
                integerArithmetic(op, left.asUnsigned(), right.asUnsigned(), false, rightIsSigned),
                left.size());
    }
}

}  // namespace

// The table is indexed by the enum's ordinal. Its 18 entries must stay in the order of
// BinaryOperator's declaration.
const char* operatorSymbol(BinaryOperator op) {
    static const char* const symbols[] = {
        "*", "/", "%", "+", "-", "<<", ">>", "<", "<=", ">", ">=", "==", "!=", "&", "^", "|", "&&", "||"};
    return symbols[static_cast<int>(op)];
}

// The default branch is LogicalNot, the one remaining operator.
const char* operatorSymbol(UnaryOperator op) {
    switch (op) {
        case UnaryOperator::BitNot:
            return "~";
        case UnaryOperator::Negate:
            return "-";
        default:
            return "!";
    }
}

ExpressionValue loaded(ExpressionParser& context, ExpressionValue value) {
    if (value.kind() == Kind::Marker) return context.load(value);
    return value;
}

// Pointer arithmetic needs the left operand still unloaded, as a marker, so the context can scale
// the count by the element type. Minus is done as adding the two's complement: p - 2 passes a
// count whose int64 value is -2. When the right operand is not an integer, the left is loaded and
// the numeric rules apply.
ExpressionValue applyBinary(BinaryOperator op, ExpressionParser& context, ExpressionValue left,
                            ExpressionValue right) {
    if ((op == BinaryOperator::Plus || op == BinaryOperator::Minus) && left.kind() == Kind::Marker &&
        (context.isPointer(left) || context.isArray(left))) {
        right = loaded(context, std::move(right));
        if (right.isInteger()) {
            std::uint64_t count = op == BinaryOperator::Plus ? right.asUnsigned() : 0 - right.asUnsigned();
            return context.pointerAdd(left, static_cast<std::int64_t>(count));
        }
    }
    right = loaded(context, std::move(right));
    left = loaded(context, std::move(left));
    if (isComparison(op)) return compare(op, left, right);
    if (op == BinaryOperator::LogicalAnd || op == BinaryOperator::LogicalOr) return logical(op, left, right);
    return arithmetic(op, left, right);
}

// Integer results keep the operand's kind and size, so !5 on an unsigned operand gives an unsigned
// 0, not a Boolean. Negating an unsigned value wraps, so -1 on an unsigned operand is all ones,
// wrapped to its size.
ExpressionValue applyUnary(UnaryOperator op, ExpressionParser& context, ExpressionValue operand) {
    ExpressionValue v = loaded(context, std::move(operand));
    bool isSigned = v.kind() == Kind::Signed;
    auto integer = [&](std::uint64_t bits) {
        return isSigned ? ExpressionValue::signedInteger(static_cast<std::int64_t>(bits), v.size())
                        : ExpressionValue::unsignedInteger(bits, v.size());
    };
    switch (op) {
        case UnaryOperator::BitNot:
            if (v.isInteger()) return integer(~v.asUnsigned());
            break;
        case UnaryOperator::Negate:
            if (v.isInteger()) return integer(0 - v.asUnsigned());
            if (v.kind() == Kind::Floating) return ExpressionValue::floating(-v.asDouble(), v.size());
            break;
        case UnaryOperator::LogicalNot:
            if (v.kind() == Kind::Boolean) return ExpressionValue::boolean(!v.asBoolean());
            if (v.isInteger()) return integer(v.asUnsigned() == 0 ? 1 : 0);
            break;
    }
    throw ParserException("unsupported unary num operation");
}

}  // namespace orrin
