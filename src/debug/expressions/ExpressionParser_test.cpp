/*
 * Tests the expression language end to end. Tree shapes are compared through toString for
 * precedence and associativity, and parse and evaluation errors are matched by exact message.
 * Constant arithmetic is checked in SimpleExpressionParser. A small subclass context over host
 * variables shows how markers, assignment, pointer arithmetic, casts and bound names pass through
 * the context operations. The two helpers turn a ParserException into its message so that table
 * rows can compare plain text.
 */
#include "debug/expressions/ExpressionParser.h"
#include "debug/expressions/ParserException.h"
#include "debug/expressions/SimpleExpressionParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace orrin {
namespace {

// Returns the thrown message, or "(no error)" on success, so a row that stops failing shows as a
// mismatch; exceptions other than ParserException still propagate.
std::string parseError(ExpressionParser& parser, const std::string& text) {
    try {
        parser.parse(text);
    } catch (const ParserException& e) {
        return e.what();
    }
    return "(no error)";
}

// evaluate(text) parses first, so a parse error would also be reported here.
std::string evaluationError(ExpressionParser& parser, const std::string& text) {
    try {
        parser.evaluate(text);
    } catch (const ParserException& e) {
        return e.what();
    }
    return "(no error)";
}

// Each row pairs source text with the fully parenthesised print of its tree. Compound assignments
// and ++/-- appear expanded into x = (x op value), unary + disappears, *p prints as p[0], a
// parenthesised name loses its parentheses, and numbers print in decimal, e.g. 0x10 as 16.
TEST(ExpressionGrammarTest, TreeShapeFollowsPrecedenceAndAssociativity) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"1 - 2 - 3", "((1 - 2) - 3)"},
        {"2 * 3 + 4", "((2 * 3) + 4)"},
        {"1 << 2 + 1", "(1 << (2 + 1))"},
        {"a = b = c", "((a = b) = c)"},
        {"a && b || c && d", "((a && b) || (c && d))"},
        {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
        {"a == b < c != d", "((a == (b < c)) != d)"},
        {"a % b / c * d", "(((a % b) / c) * d)"},
        {"x += 1", "(x = (x + 1))"},
        {"x <<= y >> 2", "(x = (x << (y >> 2)))"},
        {"@r0 |= 4", "(@r0 = (@r0 | 4))"},
        {"++x", "(x = (x + 1))"},
        {"x--", "(x = (x - 1))"},
        {"*p", "p[0]"},
        {"+1", "1"},
        {"-~!a", "-~!a"},
        {"&a.b->c[i + 1]", "&a.b->c[(i + 1)]"},
        {"f(1, x, \"s\")", "f(1, x, \"s\")"},
        {"g()", "g()"},
        {"::g + a::b::c", "(::g + a::b::c)"},
        {"(x) + 1", "(x + 1)"},
        {"(a::b)[2]", "a::b[2]"},
        {"(int)x", "(int)x"},
        {"(unsigned long long*)p", "(unsigned long long*)p"},
        {"(const char[16])s", "(const char[16])s"},
        {"(struct node**)p", "(struct node**)p"},
        {"(register GPIOA)x", "(register GPIOA)x"},
        {"(double)-1", "(double)-1"},
        {"sizeof(int)", "sizeof(int)"},
        {"sizeof x + 1", "(sizeof(x) + 1)"},
        {"sizeof (x)[1]", "sizeof(x[1])"},
        {"addressof(\"main.c\", 0x10)", "addressof(\"main.c\", 16)"},
        {"0b101 + 010 + 0x10UL + 1.5", "(((5 + 8) + 16) + 1.5)"},
    };
    // A parse failure is recorded against its row and the loop goes on to the next case.
    SimpleExpressionParser parser;
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(parser.parse(c.text)->toString(), c.tree) << c.text;
        } catch (const ParserException& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

TEST(ExpressionGrammarTest, ParseErrors) {
    // 5000 is far above kMaxNesting (256) for parentheses and prefix minus, and 5000
    // left-associative additions make a tree taller than kMaxTreeDepth (2000), so each of these
    // rows must stop with the nesting message instead of exhausting the stack.
    std::string deepParens(5000, '(');
    std::string longChain = "1";
    for (int i = 0; i < 5000; ++i) longChain += "+1";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "expression expected"},
        {"1 +", "expression expected"},
        {")", "expression expected"},
        {"a ? b : c", "operator not supported"},
        {"a, b", "operator not supported"},
        {"a >>> 1", "operator not supported"},
        {"a >>>= 1", "operator not supported"},
        {"a[1] += 2", "cannot duplicate expression"},
        {"++a[1]", "cannot duplicate expression"},
        {"(a + b)++", "cannot duplicate expression"},
        {"(1", "')' expected"},
        {"(int", "')' expected"},
        {"f(1 + 2)", "')' expected"},
        {"a[1", "expected ']'"},
        {"(char[4)x", "expected ']'"},
        {"(char[n])x", "int expected"},
        {"a.", "identifier expected"},
        {"a->1", "identifier expected"},
        {"::", "identifier expected"},
        {"@", "identifier expected"},
        {"(struct)x", "identifier expected"},
        {"a::", "identifier expected after '::'"},
        {"addressof", "'(' expected"},
        {"addressof(1, 2)", "string expected"},
        {"addressof(\"f\")", "',' expected"},
        {"addressof(\"f\", x)", "int expected"},
        {"addressof(\"f\", 1", "')' expected"},
        {"1 2", "unexpected token: 2"},
        {"x;", "unexpected token: ;"},
        {"a # b", "unrecognised token: #"},
        {"99999999999999999999", "integer constant too large"},
        {deepParens + "1", "expression nested too deeply"},
        {std::string(5000, '-') + "1", "expression nested too deeply"},
        {longChain, "expression nested too deeply"},
    };
    SimpleExpressionParser parser;
    // Only the first 40 characters are echoed, so the 5000-character rows stay readable in failure
    // output.
    for (const auto& c : cases) EXPECT_EQ(parseError(parser, c.text), c.message) << c.text.substr(0, 40);
}

// Every integer literal evaluates as "long long" whatever its suffix. Overflow wraps in two's
// complement, e.g. 0x7FFFFFFFFFFFFFFF + 1 gives the minimum. Shifts by 64 or by a negative count
// give 0, or the sign fill for a right shift. A comparison result stays boolean through later
// arithmetic, so (1 == 1) + 1 is true.
TEST(SimpleExpressionParserTest, EvaluatesConstantsAndArithmetic) {
    struct Case {
        const char* text;
        const char* value;
        const char* type;
    } cases[] = {
        {"010", "8", "long long"},
        {"08", "0", "long long"},  // octal: conversion stops at the first non-octal digit
        {"0x10UL", "16", "long long"},
        {"0b101", "5", "long long"},
        {"0x", "0", "long long"},
        {"0xFFFFFFFFFFFFFFFF", "-1", "long long"},
        {"1.5", "1.5", "double"},
        {"1 - 2 - 3", "-4", "long long"},
        {"2 * 3 + 4", "10", "long long"},
        {"1 << 2 + 1", "8", "long long"},
        {"-7 / 2", "-3", "long long"},
        {"-7 % 3", "-1", "long long"},
        {"0x7FFFFFFFFFFFFFFF + 1", "-9223372036854775808", "long long"},
        {"(-9223372036854775807 - 1) / -1", "-9223372036854775808", "long long"},
        {"(-9223372036854775807 - 1) % -1", "0", "long long"},
        {"~0 ^ 0xF0 | 1 & 3", "-241", "long long"},
        {"-8 >> 1", "-4", "long long"},
        {"1 << 64", "0", "long long"},
        {"1 << -1", "0", "long long"},
        {"-1 >> 70", "-1", "long long"},
        {"!0 + !7", "1", "long long"},
        {"0 && 1", "0", "long long"},
        {"2 || 0", "1", "long long"},
        {"1 < 2", "true", "boolean"},
        {"-1 < 0", "true", "boolean"},
        {"2 == 2", "true", "boolean"},
        {"1 != 1", "false", "boolean"},
        {"1 < 1.5", "true", "boolean"},
        {"\"ab\" == \"ab\"", "true", "boolean"},
        {"\"ab\" < \"b\"", "true", "boolean"},
        {"(1 == 1) == 5", "true", "boolean"},
        {"(1 == 1) + 1", "true", "boolean"},
        {"(1 == 1) - 1", "false", "boolean"},
        {"(1 == 1) && 0", "false", "boolean"},
        {"!(1 == 2)", "true", "boolean"},
        {"1.5 * 2", "3.0", "double"},
        {"3 / 2.0", "1.5", "double"},
        {"7.5 % 2", "1.5", "double"},
        {"-1.5", "-1.5", "double"},
        {"1.0 / 0.0", "inf", "double"},
        {"\"text\"", "text", "string"},
    };
    SimpleExpressionParser parser;
    for (const auto& c : cases) {
        try {
            ExpressionValue value = parser.evaluate(c.text);
            EXPECT_EQ(value.toString(), c.value) << c.text;
            EXPECT_EQ(value.typeName(), c.type) << c.text;
        } catch (const ParserException& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

// Besides exact messages, these rows fix the evaluation order. "a + b" reports b, so the right
// operand is evaluated first, and "0 && x" reports x, so && does not short-circuit.
TEST(SimpleExpressionParserTest, EvaluationErrors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"5 / 0", "divide by zero"},
        {"5 % (1 - 1)", "divide by zero"},
        {"1.5 / 0", "divide by zero"},
        {"\"a\" + 1", "unsupported binary numeric operation"},
        {"1 + \"a\"", "unsupported binary numeric operation"},
        {"1.5 & 1", "unsupported binary numeric operation"},
        {"1.5 && 1", "unsupported binary numeric operation"},
        {"\"a\" || 1", "unsupported binary numeric operation"},
        {"1.5 == 1.5", "unsupported comparison operation"},
        {"1 == \"a\"", "unsupported comparison operation"},
        {"\"a\" == 1", "unsupported comparison operation"},
        {"~1.5", "unsupported unary num operation"},
        {"-\"a\"", "unsupported unary num operation"},
        {"!1.5", "unsupported unary num operation"},
        {"foo", "foo symbol not found"},
        {"a::b", "a::b symbol not found"},
        {"::g", "::g symbol not found"},
        {"@r5", "r5unknown register"},
        {"a + b", "b symbol not found"},   // right operand first
        {"0 && x", "x symbol not found"},  // no short-circuit
        {"f(1)", "f symbol not found"},
        {"x = 1", "x symbol not found"},
        {"1 = 2", "cannot assign to a constant"},
        {"(int)1", "cannot cast"},
        {"(struct s*)1", "cannot cast"},
        {"sizeof(int)", "sizeof(typename) not implemented"},
        {"sizeof 1", "cannot determine sizeof of a constant"},
        {"&1", "cannot take address of a constant"},
        {"addressof(\"main.c\", 3)", "addressof not implemented"},
        {"*1", "cannot dereference"},
        {"1[\"a\"]", "bad index type"},
        {"(1).m", "bad expression type"},
    };
    SimpleExpressionParser parser;
    for (const auto& c : cases) EXPECT_EQ(evaluationError(parser, c.text), c.message) << c.text;
}

// shared() must return the same object on every call, and that object evaluates like any other
// SimpleExpressionParser.
TEST(SimpleExpressionParserTest, SharedInstanceIsCreatedOnce) {
    EXPECT_EQ(&SimpleExpressionParser::shared(), &SimpleExpressionParser::shared());
    EXPECT_EQ(SimpleExpressionParser::shared().evaluate("6 * 7").asSigned(), 42);
}

// A context over a few 4-byte signed variables in host memory, a pointer
// "p" to 4-byte elements, a type name and a function "f": enough to drive
// markers, assignment, pointer arithmetic and calls through the tree.
class VariablesContext : public ExpressionParser {
public:
    // Variables are keyed by name. Each marker carries its variable's name as its UserType, so
    // load and assign find the slot again without using the marker's address.
    std::map<std::string, std::int32_t> memory{{"x", 10}, {"y", 3}};
    // Counts lookupSymbol calls, to show how many names a tree asks for.
    int lookups = 0;
    // The element count pointerAdd last received, used to check that "p - 1" arrives as -1.
    std::int64_t lastPointerCount = 0;

    // "p" gives a marker at 0x1000, which isPointer recognises, and "f" gives a marker with no
    // type. Any other name outside memory falls back to the base, which throws "<name> symbol not
    // found".
    ExpressionValue lookupSymbol(const std::string& name) override {
        ++lookups;
        if (name == "p") return ExpressionValue::marker(0x1000, 4, std::make_shared<UserType>("int*"));
        if (name == "f") return ExpressionValue::marker(0x2000, 2, nullptr);
        if (!memory.count(name)) return ExpressionParser::lookupSymbol(name);
        return ExpressionValue::marker(0, 4, std::make_shared<UserType>(name));
    }
    bool isTypeName(const std::string& name) override { return name == "u32_t" || name == "ns::T"; }
    bool isPointer(const ExpressionValue& marker) override { return marker.data() == 0x1000; }
    // The pointer marker loads as its own address, so p + 2 starts from 0x1000; every other marker
    // reads the 4-byte slot named by its type.
    ExpressionValue load(const ExpressionValue& marker) override {
        if (marker.data() == 0x1000) return ExpressionValue::unsignedInteger(0x1000, 4);
        return ExpressionValue::signedInteger(memory.at(marker.type()->name()), 4);
    }
    // Stores the value truncated to 32 bits and returns the value itself rather than a marker,
    // which is why x = y = 7 later fails as an assignment to a constant.
    ExpressionValue assign(const ExpressionValue& target, const ExpressionValue& value) override {
        memory.at(target.type()->name()) = static_cast<std::int32_t>(value.asSigned());
        return value;
    }
    // Scales by the 4-byte element size: a count of 2 gives 0x1008 and -1 gives 0xFFC.
    ExpressionValue pointerAdd(const ExpressionValue&, std::int64_t count) override {
        lastPointerCount = count;
        return ExpressionValue::unsignedInteger(0x1000 + 4 * count, 4);
    }
    // Returns the printed target type as a string, so tests can read how the cast type was parsed.
    ExpressionValue cast(const ExpressionValue&, const BaseType& type) override {
        return ExpressionValue::string(type.name());
    }
};

// Each row resets memory, then checks both the result and the new x. For example, "x <<= y" with x
// = 10 and y = 3 gives 80. "x++" yields 11 just like a prefix increment, because both expand to x
// = (x + 1).
TEST(ExpressionContextTest, AssignmentsWriteThroughTheContext) {
    VariablesContext context;
    struct Case {
        const char* text;
        std::int32_t result;
        std::int32_t x;
    } cases[] = {
        {"x += 1", 11, 11}, {"x++", 11, 11}, {"--x", 9, 9}, {"x = y * 2", 6, 6}, {"x <<= y", 80, 80},
    };
    for (const auto& c : cases) {
        context.memory = {{"x", 10}, {"y", 3}};
        EXPECT_EQ(context.evaluate(c.text).asSigned(), c.result) << c.text;
        EXPECT_EQ(context.memory["x"], c.x) << c.text;
    }
    // Only x is ever an assignment target, so y must still hold its reset value.
    EXPECT_EQ(context.memory["y"], 3);
    // Assignment is left-associative and yields a value, not a reference:
    // x = y = 7 is (x = y) = 7.
    EXPECT_EQ(evaluationError(context, "x = y = 7"), "cannot assign to a constant");
}

TEST(ExpressionContextTest, MarkersAreLoadedPointersScaledAndCallsRefused) {
    VariablesContext context;
    // Both markers are loaded before adding, and the sum is reported as "int" because load returns
    // 4-byte signed values.
    ExpressionValue sum = context.evaluate("x + y");
    EXPECT_EQ(sum.asSigned(), 13);
    EXPECT_EQ(sum.typeName(), "int");

    // p is a pointer marker, so + and - with an integer go to pointerAdd instead of adding to the
    // loaded value.
    EXPECT_EQ(context.evaluate("p + 2").asUnsigned(), 0x1008u);
    EXPECT_EQ(context.evaluate("p - 1").asUnsigned(), 0xFFCu);
    EXPECT_EQ(context.lastPointerCount, -1);
    EXPECT_EQ(context.evaluate("x + 2").asSigned(), 12);  // not a pointer: plain arithmetic

    // Exactly one lookup happens, for the single name x, even though the left operand is 0.
    context.lookups = 0;
    EXPECT_EQ(context.evaluate("0 && x").asSigned(), 0);
    EXPECT_EQ(context.lookups, 1);
    // Operations this context does not override fall through to the base, which throws its fixed
    // messages.
    EXPECT_EQ(evaluationError(context, "f(1)"), "function calling not implemented");
    EXPECT_EQ(evaluationError(context, "x[1]"), "cannot dereference");
    EXPECT_EQ(evaluationError(context, "&x"), "addressof not implemented");
    EXPECT_EQ(evaluationError(context, "sizeof x"), "sizeof expression not implemented");
}

// isTypeName decides what starts a cast. u32_t and ns::T qualify even with const, pointers,
// template arguments or a trailing scoped name. The printed type separates nested template closers
// as "> >".
TEST(ExpressionContextTest, TypeNamesFromTheContextStartCasts) {
    VariablesContext context;
    struct Case {
        const char* text;
        const char* type;
    } cases[] = {
        {"(u32_t)x", "u32_t"},
        {"(const u32_t*)x", "const u32_t*"},
        {"(ns::T<int, std::pair<char, long>>*)x", "ns::T<int, std::pair<char, long> >*"},
        {"(ns::T<u32_t>::inner)x", "ns::T<u32_t>::inner"},
    };
    for (const auto& c : cases) EXPECT_EQ(context.evaluate(c.text).text(), c.type) << c.text;
    // x is not a type name, so "(x)" is parsed as a parenthesised operand: 10 * 2.
    EXPECT_EQ(context.evaluate("(x) * 2").asSigned(), 20);  // x is not a type: a parenthesised expression
}

// A tree parsed once rereads its names through the context on every evaluation, so changing x from
// 10 to 20 moves the sum from 13 to 23.
TEST(ExpressionTreeTest, KeptTreesReadFreshValuesAndBindNames) {
    VariablesContext context;
    ExpressionPtr watch = context.parse("x * 2 + g(x)[0].m");
    ExpressionPtr sum = context.parse("x + y");
    EXPECT_EQ(context.evaluate(*sum).asSigned(), 13);
    context.memory["x"] = 20;
    EXPECT_EQ(context.evaluate(*sum).asSigned(), 23);

    // The bound constant is cut to 4 unsigned bytes, so 0x1'0000'0005 becomes 5 and the sum is 20
    // + 5 = 25.
    sum->bind("y", 0x1'0000'0005);  // bound values are unsigned 4-byte values
    ExpressionValue bound = context.evaluate(*sum);
    EXPECT_EQ(bound.asSigned(), 25);
    // Binding x in watch reaches the argument of g(x), but g is still looked up, and its failure
    // is what evaluating the whole tree reports.
    watch->bind("x", 1);  // reaches call arguments too; g is still looked up
    EXPECT_EQ(evaluationError(context, "g"), "g symbol not found");
    try {
        context.evaluate(*watch);
        ADD_FAILURE();
    } catch (const ParserException& e) {
        EXPECT_STREQ(e.what(), "g symbol not found");
    }
}

// clone succeeds for leaves (identifiers, scoped names, registers and constants) and throws
// ParserException for every composite node in the second list.
TEST(ExpressionTreeTest, OnlyIdentifiersAndConstantsClone) {
    SimpleExpressionParser parser;
    for (const char* text : {"x", "a::b", "@r1", "42", "1.5", "\"s\""}) {
        ExpressionPtr tree = parser.parse(text);
        EXPECT_EQ(tree->clone()->toString(), tree->toString()) << text;
    }
    for (const char* text : {"x + 1", "-x", "a[0]", "a.b", "(int)x", "f()", "sizeof(int)", "&x",
                             "addressof(\"a\", 1)", "x = 1"}) {
        EXPECT_THROW(parser.parse(text)->clone(), ParserException) << text;
    }
}

TEST(ExpressionValueTest, TypeNamesAndTextConversion) {
    using Kind = ExpressionValue::Kind;
    struct Case {
        ExpressionValue value;
        const char* name;
        const char* text;
    } cases[] = {
        {ExpressionValue::signedInteger(-1, 1), "char", "-1"},
        {ExpressionValue::signedInteger(0x1234, 1), "char", "52"},
        {ExpressionValue::signedInteger(0x18000, 2), "short", "-32768"},
        {ExpressionValue::unsignedInteger(-1, 4), "unsigned int", "4294967295"},
        {ExpressionValue::unsignedInteger(300, 1), "unsigned char", "44"},
        {ExpressionValue::unsignedInteger(7, 2), "unsigned short", "7"},
        {ExpressionValue::unsignedInteger(7), "unsigned long long", "7"},
        {ExpressionValue::floating(0.1, 4), "float", "0.10000000149011612"},
        {ExpressionValue::fromText(Kind::Boolean, "true"), "boolean", "true"},
        {ExpressionValue::fromText(Kind::Signed, " -0x10"), "long long", "-16"},
        {ExpressionValue::fromText(Kind::Unsigned, "017", 2), "unsigned short", "15"},
        {ExpressionValue::fromText(Kind::Floating, "2.25"), "double", "2.25"},
        {ExpressionValue::marker(0x20000000, 4, nullptr), "marker", "0x20000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.typeName(), c.name) << c.text;
        EXPECT_EQ(c.value.toString(), c.text) << c.name;
    }
    // With the flag set, a signed 1-byte value is named "byte", while the unsigned one stays
    // "unsigned char".
    EXPECT_EQ(ExpressionValue::signedInteger(5, 1).typeName(true), "byte");
    EXPECT_EQ(ExpressionValue::unsignedInteger(5, 1).typeName(true), "unsigned char");
    // A Boolean accepts "true" as text but throws on an arbitrary word such as "yes".
    EXPECT_THROW(ExpressionValue::fromText(Kind::Boolean, "yes"), ParserException);
}

}  // namespace
}  // namespace orrin
