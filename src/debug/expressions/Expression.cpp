/*
 * Implements evaluation, display, binding and depth tracking for the expression tree nodes. Each
 * evaluate walks its children and hands the resulting values to a method of the ExpressionParser
 * context, which does every lookup, load, store, cast and call against the program. Nodes that
 * need a location rather than a plain value check for ExpressionValue::Kind::Marker first and
 * throw ParserException otherwise.
 */
#include "debug/expressions/Expression.h"

#include "debug/expressions/ExpressionParser.h"
#include "debug/expressions/ParserException.h"

#include <algorithm>

namespace orrin {

// This is the default for every node type that does not override clone, so a compound assignment
// or ++/-- on a target such as a[0] or p->x fails when it is parsed.
ExpressionPtr Expression::clone() const {
    throw ParserException("cannot duplicate expression");
}

void Expression::setDepthFrom(std::initializer_list<const Expression*> children) {
    // Null children are skipped. A node over children of depth 1 and 3 gets depth 4, and a call
    // with no children leaves depth 1.
    int deepest = 0;
    for (const Expression* child : children)
        if (child) deepest = std::max(deepest, child->depth());
    depth_ = deepest + 1;
}

ExpressionValue IdentifierExpression::evaluate(ExpressionParser& context) const {
    // A bound value wins over the context, so a bound name is never looked up again. The value is
    // returned as an unsigned integer.
    if (bound_) return ExpressionValue::unsignedInteger(*bound_, 4);
    return context.lookupSymbol(name_);
}

void IdentifierExpression::bind(const std::string& name, std::uint64_t value) {
    // Only an exact name match binds, and binding the same name again replaces the earlier value.
    if (name == name_) bound_ = value;
}

ExpressionValue ScopedIdentifierExpression::evaluate(ExpressionParser& context) const {
    return context.lookupScopedSymbol(names_);
}

std::string ScopedIdentifierExpression::toString() const {
    std::string text;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) text += "::";
        text += names_[i];
    }
    return text;
}

ExpressionValue RegisterExpression::evaluate(ExpressionParser& context) const {
    return context.lookupRegister(registerName_);
}

UnaryExpression::UnaryExpression(ExpressionPtr operand) : operand_(std::move(operand)) {
    setDepthFrom({operand_.get()});
}

AddressofExpression::AddressofExpression(ExpressionPtr operand) : operand_(std::move(operand)) {
    setDepthFrom({operand_.get()});
}

ExpressionValue AddressofExpression::evaluate(ExpressionParser& context) const {
    ExpressionValue value = operand_->evaluate(context);
    if (value.kind() != ExpressionValue::Kind::Marker)
        throw ParserException("cannot take address of a constant");
    return context.addressOf(value);
}

BinaryExpression::BinaryExpression(ExpressionPtr left, ExpressionPtr right)
    : left_(std::move(left)), right_(std::move(right)) {
    setDepthFrom({left_.get(), right_.get()});
}

ExpressionValue BinaryExpression::evaluate(ExpressionParser& context) const {
    // The right operand is evaluated before the left, so for an assignment the value is read
    // before the target is resolved. Both operands are always evaluated, including for && and ||.
    ExpressionValue right = right_->evaluate(context);
    ExpressionValue left = left_->evaluate(context);
    return combine(context, std::move(left), std::move(right));
}

void BinaryExpression::bind(const std::string& name, std::uint64_t value) {
    left_->bind(name, value);
    right_->bind(name, value);
}

ExpressionValue LeftSquareBracketExpression::combine(ExpressionParser& context, ExpressionValue base,
                                                     ExpressionValue index) const {
    // The index passes through loaded before the integer check. The base must be a Marker, so 3[1]
    // fails with "cannot dereference".
    index = loaded(context, std::move(index));
    if (!index.isInteger()) throw ParserException("bad index type");
    if (base.kind() != ExpressionValue::Kind::Marker) throw ParserException("cannot dereference");
    return context.dereference(base, index);
}

DotExpression::DotExpression(ExpressionPtr base, std::string member, bool arrowSpelling)
    : BinaryExpression(std::move(base), std::make_unique<IdentifierExpression>(member)),
      member_(std::move(member)),
      arrowSpelling_(arrowSpelling) {}

ExpressionValue DotExpression::evaluate(ExpressionParser& context) const {
    // Overrides the base class to skip the right child. The member is resolved by name from
    // member_, and an empty value fills the unused parameter.
    return combine(context, left_->evaluate(context), {});
}

ExpressionValue DotExpression::combine(ExpressionParser& context, ExpressionValue base,
                                       ExpressionValue) const {
    if (base.kind() != ExpressionValue::Kind::Marker) throw ParserException("bad expression type");
    return context.member(base, member_);
}

std::string DotExpression::toString() const {
    return left_->toString() + (arrowSpelling_ ? "->" : ".") + member_;
}

ExpressionValue AssignExpression::combine(ExpressionParser& context, ExpressionValue target,
                                          ExpressionValue value) const {
    // The value is loaded first, and the target must be a Marker, so 5 = x throws "cannot assign
    // to a constant".
    value = loaded(context, std::move(value));
    if (target.kind() != ExpressionValue::Kind::Marker) throw ParserException("cannot assign to a constant");
    return context.assign(target, value);
}

CastExpression::CastExpression(std::shared_ptr<const BaseType> type, ExpressionPtr operand)
    : type_(std::move(type)), operand_(std::move(operand)) {
    setDepthFrom({operand_.get()});
}

ExpressionValue CastExpression::evaluate(ExpressionParser& context) const {
    return context.cast(operand_->evaluate(context), *type_);
}

CallExpression::CallExpression(ExpressionPtr callee, std::vector<ExpressionPtr> arguments)
    : callee_(std::move(callee)), arguments_(std::move(arguments)) {
    // Depth ends as one more than the deepest of the callee and the arguments. For a callee of
    // depth 1 and arguments of depth 2 and 3, this call gives 2, the first argument raises it to 3
    // and the second to 4.
    setDepthFrom({callee_.get()});
    for (const auto& argument : arguments_)
        if (argument->depth() + 1 > depth()) setDepthFrom({argument.get()});
}

ExpressionValue CallExpression::evaluate(ExpressionParser& context) const {
    // The callee is evaluated first, then the arguments in order, and the context receives all the
    // values together.
    ExpressionValue callee = callee_->evaluate(context);
    std::vector<ExpressionValue> values;
    values.reserve(arguments_.size());
    for (const auto& argument : arguments_) values.push_back(argument->evaluate(context));
    return context.call(callee, values);
}

std::string CallExpression::toString() const {
    std::string text = callee_->toString() + "(";
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0) text += ", ";
        text += arguments_[i]->toString();
    }
    return text + ")";
}

void CallExpression::bind(const std::string& name, std::uint64_t value) {
    callee_->bind(name, value);
    for (auto& argument : arguments_) argument->bind(name, value);
}

SizeofExpression::SizeofExpression(ExpressionPtr operand) : operand_(std::move(operand)) {
    setDepthFrom({operand_.get()});
}

ExpressionValue SizeofExpression::evaluate(ExpressionParser& context) const {
    // The type form never reads the program. The operand form needs a Marker, so sizeof(3) throws
    // when it is evaluated.
    if (type_) return context.sizeOfType(*type_);
    ExpressionValue value = operand_->evaluate(context);
    if (value.kind() != ExpressionValue::Kind::Marker)
        throw ParserException("cannot determine sizeof of a constant");
    return context.sizeOf(value);
}

std::string SizeofExpression::toString() const {
    return type_ ? "sizeof(" + type_->name() + ")" : "sizeof(" + operand_->toString() + ")";
}

void SizeofExpression::bind(const std::string& name, std::uint64_t value) {
    // operand_ is null in the sizeof(type) form, which has nothing to bind.
    if (operand_) operand_->bind(name, value);
}

ExpressionValue AddressofLineExpression::evaluate(ExpressionParser& context) const {
    return context.addressOfLine(file_, line_);
}

std::string AddressofLineExpression::toString() const {
    return "addressof(\"" + file_ + "\", " + std::to_string(line_) + ")";
}

}  // namespace orrin
