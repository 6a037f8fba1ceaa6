/*
 * Tests the compiler by compiling small scripts and checking their disassembled text, golden
 * listing files, or fields of the resulting FunctionCode and constant tables. The listing helper
 * compiles UTF-8 text under the name t.js and disassembles the whole script. firstFunction digs a
 * nested function out of the main code's constants. The golden test reads from, and can rewrite,
 * files under ORRIN_TESTDATA. The stack tests call computeMaxStack directly, with a failure
 * callback that throws.
 */
#include "script/javascript/Compiler.h"
#include "script/javascript/Disassembler.h"
#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/StackDepth.h"
#include "script/javascript/Utf16.h"

#include "base/FileUtil.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orrin::js {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The disassembler is given the script's own name table because name operands are printed by
// looking up their ids there.
std::string listing(const std::string& source) {
    CompiledScript script = Compiler::compileUtf8(source, "t.js");
    return Disassembler(*script.names).script(script);
}

// Returns the first Function constant of the main code in table order; it throws when there is
// none, so a test fails cleanly instead of dereferencing nothing.
const FunctionCode& firstFunction(const CompiledScript& script) {
    for (const Constant& c : script.main->constants)
        if (c.kind == Constant::Kind::Function) return *c.function;
    throw std::runtime_error("no function");
}

// Golden listings: each testdata/<name>.js has the expected disassembly in
// testdata/<name>.lst. With ORRIN_UPDATE_GOLDEN set the files are rewritten
// instead (review the difference before keeping it).
TEST(CompilerTest, GoldenListings) {
    for (const char* name : {"fib", "closures", "control", "objects", "exceptions"}) {
        std::string dir = ORRIN_TESTDATA;
        std::string source = readFileText(dir + "/" + name + ".js");
        CompiledScript script = Compiler::compileUtf8(source, std::string(name) + ".js");
        std::string actual = Disassembler(*script.names).script(script);
        // When the variable is set, the file is written before the comparison, so the check below
        // compares against what was just written.
        if (std::getenv("ORRIN_UPDATE_GOLDEN")) writeFileAtomic(dir + "/" + name + ".lst", actual);
        EXPECT_EQ(actual, readFileText(dir + "/" + name + ".lst")) << name;
    }
}

TEST(CompilerTest, OperandFormsFollowWhereNamesLive) {
    std::string text = listing(
        "var g = 1;\n"
        "function outer(a) {\n"
        "  var l = 2;\n"
        "  function inner(b) { return a + l + b + g; }\n"
        "  with (a) { l = x; l = function (p) { return p + q; }; }\n"
        "  return inner;\n"
        "}\n");
    // Arguments and locals by index, globals and properties by name.
    EXPECT_THAT(text, HasSubstr("PUTG\tg [idx="));
    // a and l belong to outer but are read from inner, one scope down, so the M forms carry
    // depth=1.
    EXPECT_THAT(text, HasSubstr("GETAM\ta [idx=0] depth=1"));
    EXPECT_THAT(text, HasSubstr("GETLM\tl [idx=0] depth=1"));
    EXPECT_THAT(text, HasSubstr("GETA\tb [idx=0]"));
    EXPECT_THAT(text, HasSubstr("GETG\tg [idx="));
    // Inside `with` every name goes through the scope chain.
    EXPECT_THAT(text, HasSubstr("GETW\tx [idx="));
    EXPECT_THAT(text, HasSubstr("PUTW\tl [idx="));
    // A function made inside `with` still addresses its own arguments.
    EXPECT_THAT(text, HasSubstr("GETA\tp [idx=0]"));
    EXPECT_THAT(text, HasSubstr("GETW\tq [idx="));
    EXPECT_THAT(text, HasSubstr("WITH"));
    EXPECT_THAT(text, HasSubstr("ENDWITH"));

    // f has no nested function, and the test expects hasCapturedVariables to stay false.
    CompiledScript script =
        Compiler::compileUtf8("function f(p, q) { var r, s = arguments; return r; }", "t.js");
    const FunctionCode& f = firstFunction(script);
    EXPECT_EQ(f.parameterCount(), 2);
    // At least r, s and arguments must be locals; asserting this first keeps the index lookups
    // below in range.
    ASSERT_GE(f.localCount(), 3);
    EXPECT_EQ(script.names->text(f.localNames[0]), u"r");
    EXPECT_EQ(script.names->text(f.localNames[size_t(f.argumentsLocal)]), u"arguments");
    EXPECT_FALSE(f.hasCapturedVariables);
}

TEST(CompilerTest, StatementFormsOfIncrementAndAssignment) {
    // Each increment and assignment stands alone as a statement, so its result is never used.
    std::string text = listing("function f(a) { var l; l++; --a; g++; l = 1; o.p += 2; o[k]++; }");
    EXPECT_THAT(text, HasSubstr("INCL\tl [idx=0]"));
    EXPECT_THAT(text, HasSubstr("DECA\ta [idx=0]"));
    EXPECT_THAT(text, HasSubstr("INCG\tg [idx="));
    EXPECT_THAT(text, HasSubstr("ADDX"));
    EXPECT_THAT(text, HasSubstr("POSTINCX"));
    // Because no result is used, no instruction should need to copy a value to keep it.
    EXPECT_THAT(text, Not(HasSubstr("DUP")));  // no value is kept when none is used
}

// Every way out of a construct must leave the value stack as the target
// expects: the stack check in the compiler rejects any path that does not.
TEST(CompilerTest, EveryExitKeepsTheStackBalanced) {
    const char* programs[] = {
        "for (a in o) for (b in p) { if (x) break; if (y) continue; z(); }",
        "outer: for (a in o) { for (b in p) { if (x) break outer; if (y) continue outer; } }",
        "for (a in o) switch (a) { case 1: continue; case 2: break; default: }",
        "function f(o) { for (var k in o) { try { with (o) { return k; } } finally { g(); } } }",
        "l: try { try { break l; } finally { a(); } } finally { b(); }",
        "for (;;) { try { x(); } finally { if (y) break; else continue; } }",
        "function f() { try { return 1; } catch (e) { return e; } finally { try { g(); } catch (e2) {} } }",
        "x = a ? b && c : d || e; y = !(a < b) ? 1 : 2; if (a < b || c < d && !e) f();",
        "o.p = o.q = o[r] = s; t = (u.v += 2); w = o[k]++ + --o.p;",
        "f(g)(h)(i); (function () {})(); new (f(g))(h);",
    };
    // Streaming p names the program that threw.
    for (const char* p : programs) EXPECT_NO_THROW(Compiler::compileUtf8(p, "t.js")) << p;
}

TEST(CompilerTest, JumpsAreCheckedAgainstSixteenBits) {
    std::string body;
    // The 20000 statements make the if's forward jump span more than a 16-bit offset can hold, and
    // the test expects the compiler to report that.
    for (int i = 0; i < 20000; ++i) body += "y = 1;\n";
    try {
        Compiler::compileUtf8("if (x) {\n" + body + "}\n", "big.js");
        FAIL() << "compiled";
    } catch (const ESSyntaxError& e) {
        EXPECT_EQ(e.syntaxMessage(), "patch constant too large");
    }
    // Straight-line code of that size needs no jump past 64K.
    EXPECT_NO_THROW(Compiler::compileUtf8(body, "big.js"));
}

TEST(CompilerTest, LineTableFollowsStatements) {
    CompiledScript script = Compiler::compileUtf8("a = 1;\n\nb = 2;\nf(\n  3);", "t.js");
    const FunctionCode& main = *script.main;
    // The line table has one entry per code byte, not per instruction.
    ASSERT_EQ(main.lines.size(), main.code.size());
    std::vector<std::pair<std::string, uint32_t>> seen;
    Disassembler d(*script.names);
    // instruction() sets size to the byte length of the opcode at pc, so pc steps from one opcode
    // to the next, and each line is read at an opcode's first byte.
    for (size_t pc = 0, size = 0; pc < main.code.size(); pc += size)
        seen.emplace_back(d.instruction(main, pc, size), main.lines[pc]);
    EXPECT_EQ(seen.front(), std::make_pair(std::string("NUM_1"), 1u));
    EXPECT_THAT(seen, ::testing::Contains(std::make_pair(std::string("NUM_2"), 3u)));
    EXPECT_THAT(seen, ::testing::Contains(std::make_pair(std::string("CALLG\tf [idx=2] #1"), 4u)));
}

TEST(CompilerTest, ConstantsAreSharedAndNamesInterned) {
    // "length" is interned before compiling, so the test can check that the compiler reuses the
    // caller's table and ids instead of making its own.
    auto names = std::make_shared<NameTable>();
    NameId preexisting = names->intern(u"length");
    CompiledScript script =
        Compiler::compileUtf8("x = 'length'; y = 'length'; z = 2.5 + 2.5; w = s.length;", "t.js", names);
    EXPECT_EQ(script.names, names);
    int strings = 0, numbers = 0, nameConstants = 0;
    for (const Constant& c : script.main->constants) {
        if (c.kind == Constant::Kind::String) {
            ++strings;
            EXPECT_TRUE(c.interned);
            EXPECT_EQ(c.name, preexisting);
        }
        if (c.kind == Constant::Kind::Number) ++numbers;
        if (c.kind == Constant::Kind::Name && c.name == preexisting) ++nameConstants;
    }
    // Both 'length' literals share one String constant. 2.5 + 2.5 yields one Number constant.
    // s.length adds one Name constant with the same id as the strings.
    EXPECT_EQ(strings, 1);
    EXPECT_EQ(numbers, 1);
    EXPECT_EQ(nameConstants, 1);
}

TEST(CompilerTest, StackDepthIsMeasuredAndChecked) {
    CompiledScript script = Compiler::compileUtf8("f(1, 2, [3, 4, g(5, 6, 7)]);", "t.js");
    // The peak of 7 is reached while g's arguments sit above the values already pushed for the
    // outer call and array.
    EXPECT_EQ(script.main->maxStack, 7);
    // Copying main keeps its tables; only the code is replaced with bytes the stack check must
    // reject: a DROP on an empty stack, a jump past the end, and a lone byte 200.
    FunctionCode broken = *script.main;
    broken.code = {uint8_t(Op::DROP), uint8_t(Op::RETU)};
    std::string error;
    // The callback throws, so each failure reported by computeMaxStack surfaces as an exception
    // that EXPECT_THROW can see.
    auto fail = [&](const std::string& what) { throw std::runtime_error(what); };
    EXPECT_THROW(computeMaxStack(broken, fail), std::runtime_error);
    broken.code = {uint8_t(Op::J), 0x10, 0x00};
    EXPECT_THROW(computeMaxStack(broken, fail), std::runtime_error);
    broken.code = {200};
    EXPECT_THROW(computeMaxStack(broken, fail), std::runtime_error);
}

}  // namespace
}  // namespace orrin::js
