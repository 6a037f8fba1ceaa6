// Parser of the C-like expression language and, at the same time, the
// context an expression is evaluated in: its virtual operations supply
// symbols, registers, memory, types and casts. This base answers every lookup
// with a ParserException; contexts that know a program (debug information,
// target memory) override what they can do.
#pragma once

#include "debug/expressions/BaseType.h"
#include "debug/expressions/Expression.h"
#include "debug/expressions/ExpressionValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class ExpressionParser {
public:
    // Limits that keep hostile input from exhausting the stack: nesting of
    // parentheses and prefix operators while parsing, and height of a tree.
    static constexpr int kMaxNesting = 256;
    static constexpr int kMaxTreeDepth = 2000;

    ExpressionParser() = default;
    virtual ~ExpressionParser() = default;
    ExpressionParser(const ExpressionParser&) = delete;
    ExpressionParser& operator=(const ExpressionParser&) = delete;

    // Parses a whole expression; throws ParserException on any error.
    ExpressionPtr parse(std::string_view text);
    // Evaluates a tree in this context. A marker result is returned as the
    // reference it is; use load() for its value.
    ExpressionValue evaluate(const Expression& expression);
    ExpressionValue evaluate(std::string_view text);

    // --- Context operations -------------------------------------------
    // Names: a scoped name (a::b; a leading empty name means "::"), a plain
    // name, a register ("@r0" asks for "r0").
    virtual ExpressionValue lookupScopedSymbol(const std::vector<std::string>& names);
    virtual ExpressionValue lookupSymbol(const std::string& name);
    virtual ExpressionValue lookupRegister(const std::string& name);
    // Whether a name (possibly "a::b") names a type; decides whether
    // "(name)" starts a cast. Base: no types beyond the C base words.
    virtual bool isTypeName(const std::string& name);
    virtual ExpressionValue cast(const ExpressionValue& value, const BaseType& type);
    // Tests on a marker; when either holds, "+" and "-" with an integer are
    // pointer arithmetic (pointerAdd).
    virtual bool isPointer(const ExpressionValue& marker);
    virtual bool isArray(const ExpressionValue& marker);
    // base[index] (unary *p is p[0]), object.member, and the value a marker
    // refers to.
    virtual ExpressionValue dereference(const ExpressionValue& base, const ExpressionValue& index);
    virtual ExpressionValue member(const ExpressionValue& object, const std::string& name);
    virtual ExpressionValue load(const ExpressionValue& marker);
    // Writes a value to the object a marker refers to; yields the value stored.
    virtual ExpressionValue assign(const ExpressionValue& target, const ExpressionValue& value);
    virtual ExpressionValue addressOf(const ExpressionValue& marker);
    virtual ExpressionValue sizeOf(const ExpressionValue& marker);
    virtual ExpressionValue sizeOfType(const BaseType& type);
    virtual ExpressionValue addressOfLine(const std::string& file, std::int64_t line);
    virtual ExpressionValue call(const ExpressionValue& callee,
                                 const std::vector<ExpressionValue>& arguments);
    // Pointer plus a count of elements (scaled by the element size).
    virtual ExpressionValue pointerAdd(const ExpressionValue& pointer, std::int64_t count);
};

}  // namespace orrin
