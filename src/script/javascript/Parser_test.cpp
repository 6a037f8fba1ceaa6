/*
 * Drives the parser through the full compiler and checks both what it rejects and what it accepts.
 * compileOutcome turns each compile into a message and a line, so a clean compile shows as an
 * empty message. The tests compare exact error texts and lines, and run every construct of the
 * grammar. They also check when a statement may end without a ';', and that very deep nesting
 * gives a syntax error while long flat scripts still compile.
 */
#include "script/javascript/Compiler.h"
#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/Utf16.h"

#include <gtest/gtest.h>

namespace orrin::js {
namespace {

// Result of one compile; line stays 0 when no syntax error was thrown.
struct Outcome {
    std::string message;  // empty when the script compiles
    int line = 0;
};

// Only ESSyntaxError is caught, so any other exception escapes and fails the calling test instead
// of being read as a message.
Outcome compileOutcome(const std::string& source) {
    try {
        Compiler::compileUtf8(source, "t.js");
        return {};
    } catch (const ESSyntaxError& e) {
        return {e.syntaxMessage(), e.line()};
    }
}

TEST(ParserTest, SyntaxErrorMessages) {
    struct Case {
        const char* source;
        const char* message;
        int line;
    } cases[] = {
        {"for (var a, b in o) ;", "too many variables in for-in expression", 1},
        {"switch (x) { default: ; default: ; }", "default case already defined", 1},
        {"switch (x) { y: ; }", "expected 'case' or 'default' but found 'an identifier'", 1},
        {"switch (x) { case 1: ; while }", "expected '(', found '}'", 1},
        {"try { a(); }\nx();", "'catch' or 'finally' clause expected after 'try'", 2},
        {"a + b = 1;", "only left-hand-side expressions allowed", 1},
        {"f() = 2;", "only left-hand-side expressions allowed", 1},
        {"\n++x.y.z();", "only left-hand-side expressions allowed", 2},
        {"for (a + b in c) ;", "only left-hand-side expressions allowed", 1},
        {"x = [1, 2 3];", "']' or ',' expected, found a number", 1},
        {"x = { a: 1, b };", "expected ':', found '}'", 1},
        // At the line the comment began on, not a quiet end of the script.
        {"x = 1;\n/* open\n\n", "end of file in comment", 2},
        {"x = { a: 1, ]: 2 };", "number, string, or identifier expected in object initialiser", 1},
        {"x = { if: 1 };", "number, string, or identifier expected in object initialiser", 1},
        {"x = ;", "expected an expression, found ';'", 1},
        {"x = (1 + 2;", "expected ')', found ';'", 1},
        {"a = 1 b = 2", "expected ';', found an identifier", 1},
        {"if (x) {\n  y = 1\n", "expected '}', found end of input", 3},
        {"break;", "'break' not in a 'for' or 'while' loop", 1},
        {"while (1) { function f() { break; } }", "'break' not in a 'for' or 'while' loop", 1},
        {"continue;", "'continue' not in a 'for' or 'while' loop", 1},
        {"a: { while (1) continue a; }", "labeled 'continue' doesn't mark a loop", 1},
        {"a: while (1) { break b; }", "can't find label", 1},
        {"a: while (1) { function f() { break a; } }", "can't find label", 1},
        {"return 1;", "not in a function", 1},
        {"var class = 1;", "expected an identifier, found 'class'", 1},
        {"class = 1;", "expected an expression, found 'class'", 1},
        {"function (a) {}", "expected an identifier, found '('", 1},
        {"function f(a, 1) {}", "expected an identifier, found a number", 1},
        {"x.if = 1;", "expected an identifier, found 'if'", 1},
        {"do x++; while (x < 3) y();", "expected ';', found an identifier", 1},
    };
    // Every case runs even after a failure, and the source is streamed into the failure output so
    // the failing case can be told apart.
    for (const Case& c : cases) {
        Outcome outcome = compileOutcome(c.source);
        EXPECT_EQ(outcome.message, c.message) << c.source;
        EXPECT_EQ(outcome.line, c.line) << c.source;
    }
}

// Every program must compile with an empty message; several depend on line breaks between tokens
// standing in for ';'.
TEST(ParserTest, AcceptsTheWholeGrammar) {
    const char* programs[] = {
        "a = 1\nb = 2",
        "{ a = 1 }",
        "a = 1;;; b = 2",
        "function f(a, b) { return a + b } f(1, 2)",
        "var f = function (x) { return x * 2 }, g = function named() { return named };",
        "if (a) b(); else if (c) d(); else { e() }",
        "while (i < 10) i++\ndo i--; while (i > 0)\ndo { i-- } while (i)",
        "for (;;) break; for (i = 0; i < 3; i++) continue; for (var j = 0, k = 1; j < k; ) j++;",
        "for (k in o) ; for (var k in o) ; for (o.p in q) ; for (o[1] in q) ; for (var k = 0 in o) ;",
        "outer: for (;;) { inner: while (1) { if (x) continue outer; break inner; } }",
        "a: b: while (1) { continue a; }",
        "block: { if (x) break block; y(); }",
        "switch (x) { case 1: case 2: y(); break; default: z(); case 3: }",
        "switch (x) {}",
        "try { a() } catch (e) { b(e) } try { a() } finally { c() } try { a() } catch (e) {} finally {}",
        "throw new Error('x')",
        "with (Math) x = floor(1.5)",
        "x = [1, , 3, , ]; y = []; z = [,];",
        "o = { a: 1, 'b c': 2, 3: 4, 1.5: 5 }; e = {};",
        "x = a ? b : c ? d : e; y = a || b && c | d ^ e & f == g != h === i !== j;",
        "x = a < b > c <= d >= e << f >> g >>> h + i - j * k / l % m;",
        "x = 'p' in o; for (var i = ('p' in o) ? 1 : 0; i < 1; i++) ;",
        "x = delete o.p, void 0, typeof y, ~z, !w, -v, +u, ++t, --s, r++, q--;",
        "a += 1; a -= 1; a *= 2; a /= 2; a %= 2; a <<= 1; a >>= 1; a >>>= 1; a &= 1; a |= 1; a ^= 1;",
        "x = new Date; y = new Date(1, 2); z = new a.b.C(); w = new new F()(); v = new (f())();",
        "x = a.b.c(d)[e](f)(g); this.y = this;",
        "x = true; y = false; z = null; w = 0x10 + 1e3 + .5;",
        "x = a\n++b",
        "function f() { return\n1 }",
        "var\nx\n=\n1",
    };
    for (const char* p : programs) EXPECT_EQ(compileOutcome(p).message, "") << p;
}

// Rests on Token::lineBreakBefore: the expectations accept a statement ending before a token on a
// new line, before '}', or at end of input, and otherwise demand a ';'.
TEST(ParserTest, StatementTerminators) {
    // Two statements on two lines need no semicolon; on one line they do.
    EXPECT_EQ(compileOutcome("a = 1\nb = 2").message, "");
    EXPECT_EQ(compileOutcome("a = 1 b = 2").message, "expected ';', found an identifier");
    EXPECT_EQ(compileOutcome("{ a = 1 }").message, "");
    EXPECT_EQ(compileOutcome("a = 1").message, "");
    EXPECT_EQ(compileOutcome("var a = 1 var b").message, "expected ';', found 'var'");
    // The block comment holds a line break, and the scanner sets lineBreakBefore for breaks inside
    // comments, so y = 2 starts a new statement.
    EXPECT_EQ(compileOutcome("x = 1 /* comment\n */ y = 2").message, "");
    EXPECT_EQ(compileOutcome("throw 1 2").message, "expected ';', found a number");
}

// Each opener repeated 100000 times goes far past Parser::kMaxNesting of 300. Recursion through
// parentheses, brackets, blocks, unary minus, if, function bodies and chained assignment must each
// hit the limit and report it as a syntax error.
TEST(ParserTest, HostileNestingIsRefusedNotCrashed) {
    for (const std::string& open :
         {std::string("("), std::string("["), std::string("{"), std::string("-"), std::string("if (1) "),
          std::string("x = function () {"), std::string("a=")}) {
        std::string source;
        for (int i = 0; i < 100000; ++i) source += open;
        EXPECT_EQ(compileOutcome(source).message, "statement or expression nested too deeply") << open;
    }
    // A long chain of binary operators and a long run of calls are expected to give the nesting
    // message as well, so they count as nesting.
    std::string chain = "x = 1";
    for (int i = 0; i < 100000; ++i) chain += "+1";
    EXPECT_EQ(compileOutcome(chain).message, "statement or expression nested too deeply");
    std::string calls = "x = f";
    for (int i = 0; i < 100000; ++i) calls += "()";
    EXPECT_EQ(compileOutcome(calls).message, "statement or expression nested too deeply");
    // Long flat statement lists are not nesting.
    std::string flat;
    // 20000 statements at one level must compile, since Nest decrements nesting_ when it goes out
    // of scope and the count falls back after each statement.
    for (int i = 0; i < 20000; ++i) flat += "x = x + 1;\n";
    EXPECT_EQ(compileOutcome(flat).message, "");
}

}  // namespace
}  // namespace orrin::js
