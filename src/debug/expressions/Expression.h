// The expression tree. A parse builds a tree owned by its root; a tree can be
// kept and evaluated again (watches), each evaluation reading fresh values
// through the context it is given.
#pragma once

#include "debug/expressions/BaseType.h"
#include "debug/expressions/ExpressionValue.h"
#include "debug/expressions/ValueOperations.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orrin {

class ExpressionParser;

// Base of every node. Nodes own their children through ExpressionPtr, so a tree is freed with its
// root. Because evaluate is const, a kept tree can be evaluated any number of times.
class Expression {
public:
    // Returns the node's value, read through context. The node implementations report their own
    // failures by throwing ParserException.
    virtual ExpressionValue evaluate(ExpressionParser& context) const = 0;
    virtual std::string toString() const = 0;
    virtual ~Expression() = default;
    // Binds the identifier `name` to a fixed value wherever it occurs in the
    // tree, so that it no longer asks the context (for example a loop
    // variable or a value captured when a breakpoint was set). Composite
    // nodes pass it to their children.
    virtual void bind(const std::string& name, std::uint64_t value) {}
    // A copy of the node. Only identifiers and constants can be copied; every
    // other node throws ParserException "cannot duplicate expression".
    virtual std::unique_ptr<Expression> clone() const;

    // Height of the tree below and including this node.
    int depth() const { return depth_; }

protected:
    Expression() = default;
    // Subclass constructors call this once their children are in place. The result is what the
    // grammar's checked() compares with kMaxTreeDepth.
    void setDepthFrom(std::initializer_list<const Expression*> children);

private:
    // Leaves keep 1, and setDepthFrom is the only writer.
    int depth_ = 1;
};

using ExpressionPtr = std::unique_ptr<Expression>;

// Holds a fixed value. It adds no clone, so each subclass supplies its own.
class ConstantExpression : public Expression {
public:
    explicit ConstantExpression(ExpressionValue value) : value_(std::move(value)) {}
    // Returns a copy of the stored value on every call and never consults the context.
    ExpressionValue evaluate(ExpressionParser&) const override { return value_; }
    const ExpressionValue& value() const { return value_; }

private:
    ExpressionValue value_;
};

class IntegerConstantExpression : public ConstantExpression {
public:
    // Integer literals are stored signed, whether they were spelled in hex, binary or decimal.
    explicit IntegerConstantExpression(std::int64_t value)
        : ConstantExpression(ExpressionValue::signedInteger(value)) {}
    std::string toString() const override { return value().toString(); }
    // Copies through the implicit copy constructor. A constant has no children, so the copy is
    // complete.
    ExpressionPtr clone() const override { return std::make_unique<IntegerConstantExpression>(*this); }
};

class FloatConstantExpression : public ConstantExpression {
public:
    explicit FloatConstantExpression(double value) : ConstantExpression(ExpressionValue::floating(value)) {}
    std::string toString() const override { return value().toString(); }
    ExpressionPtr clone() const override { return std::make_unique<FloatConstantExpression>(*this); }
};

class StringConstantExpression : public ConstantExpression {
public:
    explicit StringConstantExpression(std::string text)
        : ConstantExpression(ExpressionValue::string(std::move(text))) {}
    // The text is wrapped in plain quotes with no escaping, which matches the lexer's string
    // pattern, since that pattern has no escapes.
    std::string toString() const override { return "\"" + value().text() + "\""; }
    ExpressionPtr clone() const override { return std::make_unique<StringConstantExpression>(*this); }
};

// A single unscoped name, and the only leaf that responds to bind, so a scoped name such as ::x is
// never bound.
class IdentifierExpression : public Expression {
public:
    explicit IdentifierExpression(std::string name) : name_(std::move(name)) {}
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override { return name_; }
    void bind(const std::string& name, std::uint64_t value) override;
    // The copy keeps bound_. Later bind calls reach both the original and the copy, since each
    // sits in the tree.
    ExpressionPtr clone() const override { return std::make_unique<IdentifierExpression>(*this); }
    const std::string& name() const { return name_; }
    const std::optional<std::uint64_t>& boundValue() const { return bound_; }

private:
    std::string name_;
    // Empty until bind matches name_. Once it is set, evaluate returns it instead of asking the
    // context.
    std::optional<std::uint64_t> bound_;
};

// a::b::c; a leading "::" (global scope) is kept as an empty first name.
class ScopedIdentifierExpression : public Expression {
public:
    // The grammar builds this only for two or more names. A single name becomes an
    // IdentifierExpression instead.
    explicit ScopedIdentifierExpression(std::vector<std::string> names) : names_(std::move(names)) {}
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override;
    ExpressionPtr clone() const override { return std::make_unique<ScopedIdentifierExpression>(*this); }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

class RegisterExpression : public Expression {
public:
    explicit RegisterExpression(std::string registerName) : registerName_(std::move(registerName)) {}
    ExpressionValue evaluate(ExpressionParser& context) const override;
    // Printed with the '@' the lexer requires for register tokens, so the text re-lexes as the
    // same register.
    std::string toString() const override { return "@" + registerName_; }
    // Registers can be copied too, so @r0 += 1 can be rewritten into an assignment.
    ExpressionPtr clone() const override { return std::make_unique<RegisterExpression>(*this); }
    const std::string& registerName() const { return registerName_; }

private:
    std::string registerName_;
};

// Holds the single operand of the prefix operator nodes. It defines no evaluate or clone of its
// own, so these nodes cannot be copied.
class UnaryExpression : public Expression {
public:
    explicit UnaryExpression(ExpressionPtr operand);
    void bind(const std::string& name, std::uint64_t value) override { operand_->bind(name, value); }
    const Expression& operand() const { return *operand_; }

protected:
    ExpressionPtr operand_;
};

// The operator is fixed at compile time, and evaluation is delegated to applyUnary with the
// operand's value.
template <UnaryOperator Op>
class UnaryOperatorExpression final : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    ExpressionValue evaluate(ExpressionParser& context) const override {
        return applyUnary(Op, context, operand_->evaluate(context));
    }
    // No parentheses are added, so -(a + b) prints that way only because the binary node brings
    // its own.
    std::string toString() const override { return std::string(operatorSymbol(Op)) + operand_->toString(); }
};

using BitNotExpression = UnaryOperatorExpression<UnaryOperator::BitNot>;
using NegateExpression = UnaryOperatorExpression<UnaryOperator::Negate>;
using LogicalNotExpression = UnaryOperatorExpression<UnaryOperator::LogicalNot>;

class AddressofExpression : public Expression {
public:
    explicit AddressofExpression(ExpressionPtr operand);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override { return "&" + operand_->toString(); }
    void bind(const std::string& name, std::uint64_t value) override { operand_->bind(name, value); }

private:
    ExpressionPtr operand_;
};

// A node with two operands; it evaluates the right operand first, then the left.
class BinaryExpression : public Expression {
public:
    // Takes ownership of both children and sets depth to one more than the deeper of them.
    BinaryExpression(ExpressionPtr left, ExpressionPtr right);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    void bind(const std::string& name, std::uint64_t value) override;
    const Expression& left() const { return *left_; }
    const Expression& right() const { return *right_; }

protected:
    // Subclass hook that receives both operand values already evaluated, the right one first, and
    // turns them into the result.
    virtual ExpressionValue combine(ExpressionParser& context, ExpressionValue left,
                                    ExpressionValue right) const = 0;
    // Protected so that subclasses can print and walk them. In DotExpression, right_ is a name
    // node that is never evaluated.
    ExpressionPtr left_;
    ExpressionPtr right_;
};

template <BinaryOperator Op>
class OperatorExpression final : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    std::string toString() const override {
        // Every binary node is fully parenthesised, so the printed form shows the grouping the
        // parser chose: a + b * c prints as (a + (b * c)).
        return "(" + left_->toString() + " " + operatorSymbol(Op) + " " + right_->toString() + ")";
    }

protected:
    ExpressionValue combine(ExpressionParser& context, ExpressionValue left,
                            ExpressionValue right) const override {
        return applyBinary(Op, context, std::move(left), std::move(right));
    }
};

using MultiplyExpression = OperatorExpression<BinaryOperator::Multiply>;
using DivideExpression = OperatorExpression<BinaryOperator::Divide>;
using ModExpression = OperatorExpression<BinaryOperator::Mod>;
using PlusExpression = OperatorExpression<BinaryOperator::Plus>;
using MinusExpression = OperatorExpression<BinaryOperator::Minus>;
using LshiftExpression = OperatorExpression<BinaryOperator::Lshift>;
using RshiftExpression = OperatorExpression<BinaryOperator::Rshift>;
using LtExpression = OperatorExpression<BinaryOperator::Lt>;
using LeExpression = OperatorExpression<BinaryOperator::Le>;
using GtExpression = OperatorExpression<BinaryOperator::Gt>;
using GeExpression = OperatorExpression<BinaryOperator::Ge>;
using EqExpression = OperatorExpression<BinaryOperator::Eq>;
using NeExpression = OperatorExpression<BinaryOperator::Ne>;
using BitAndExpression = OperatorExpression<BinaryOperator::BitAnd>;
using BitXorExpression = OperatorExpression<BinaryOperator::BitXor>;
using BitOrExpression = OperatorExpression<BinaryOperator::BitOr>;
using LogicalAndExpression = OperatorExpression<BinaryOperator::LogicalAnd>;
using LogicalOrExpression = OperatorExpression<BinaryOperator::LogicalOr>;

// a[i]; unary *p is p[0].
class LeftSquareBracketExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    // Unary *p prints as p[0], since the grammar builds the same node for it.
    std::string toString() const override { return left_->toString() + "[" + right_->toString() + "]"; }

protected:
    ExpressionValue combine(ExpressionParser& context, ExpressionValue base,
                            ExpressionValue index) const override;
};

// a.m and a->m build the same node; the spelling is kept for display only.
class DotExpression : public BinaryExpression {
public:
    // The member name is both stored and wrapped in an IdentifierExpression as right_. The base
    // class is initialised first, so member is still intact when it is copied there, before it is
    // moved into member_.
    DotExpression(ExpressionPtr base, std::string member, bool arrowSpelling);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override;
    // Only the base is bound. The member's name node is left alone, so binding a name equal to the
    // member cannot change which member is read.
    void bind(const std::string& name, std::uint64_t value) override { left_->bind(name, value); }
    const std::string& member() const { return member_; }

protected:
    ExpressionValue combine(ExpressionParser& context, ExpressionValue base, ExpressionValue) const override;

private:
    std::string member_;
    // Affects toString only: a->m prints with "->" and a.m with a dot.
    bool arrowSpelling_;
};

// =, op=, ++ and --: the left operand is the target, the right the value.
class AssignExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    // Compound forms print expanded, so x += 2 comes back as (x = (x + 2)) and ++x as (x = (x +
    // 1)).
    std::string toString() const override {
        return "(" + left_->toString() + " = " + right_->toString() + ")";
    }

protected:
    ExpressionValue combine(ExpressionParser& context, ExpressionValue target,
                            ExpressionValue value) const override;
};

// Holds the target type built by the grammar. The context decides what the cast means.
class CastExpression : public Expression {
public:
    CastExpression(std::shared_ptr<const BaseType> type, ExpressionPtr operand);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override { return "(" + type_->name() + ")" + operand_->toString(); }
    void bind(const std::string& name, std::uint64_t value) override { operand_->bind(name, value); }
    const BaseType& type() const { return *type_; }

private:
    std::shared_ptr<const BaseType> type_;
    ExpressionPtr operand_;
};

// Has no clone, so f() += 1 fails when it is parsed.
class CallExpression : public Expression {
public:
    CallExpression(ExpressionPtr callee, std::vector<ExpressionPtr> arguments);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override;
    void bind(const std::string& name, std::uint64_t value) override;

private:
    ExpressionPtr callee_;
    std::vector<ExpressionPtr> arguments_;
};

// sizeof(type) or sizeof operand.
class SizeofExpression : public Expression {
public:
    // Type form: operand_ stays null and depth stays 1, because a type adds no tree height.
    explicit SizeofExpression(std::shared_ptr<const BaseType> type) : type_(std::move(type)) {}
    // Operand form: type_ stays null, and evaluate tests type_ to pick which form applies.
    explicit SizeofExpression(ExpressionPtr operand);
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override;
    void bind(const std::string& name, std::uint64_t value) override;

private:
    std::shared_ptr<const BaseType> type_;
    ExpressionPtr operand_;
};

// addressof("file", line): the code address of a source line.
class AddressofLineExpression : public Expression {
public:
    // A leaf with no bind override. The line number is kept signed, as the grammar parsed it.
    AddressofLineExpression(std::string file, std::int64_t line) : file_(std::move(file)), line_(line) {}
    ExpressionValue evaluate(ExpressionParser& context) const override;
    std::string toString() const override;

private:
    std::string file_;
    std::int64_t line_;
};

}  // namespace orrin
