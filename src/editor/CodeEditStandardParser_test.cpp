/*
 * Tests the C-family parser and the configured language parsers through runs and runLines. The
 * expected strings give each style run as its style number followed by its text in brackets, with
 * "~" after the number for a word rejected by the spelling checker. The parameterised suite checks
 * single lines from the Code state. The named tests cover comment tags, settings lookups, state
 * carried across lines, the raw encoding, null input, brace depth, documentation comments,
 * spelling and the per-language rules.
 */
#include "editor/CodeEditStandardConfigurations.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrin {
namespace {

using test::runLines;
using test::runs;

// One source line and the runs expected from a fresh parser.
struct LineCase {
    const char* line;
    const char* expected;
};

class CParserLineTest : public testing::TestWithParam<LineCase> {};

// Each case uses a new parser and must leave the Code state. This holds even for "\"open", because
// an unterminated literal without a trailing backslash does not continue.
TEST_P(CParserLineTest, ColoursLineFromCodeState) {
    CodeEditCParser parser;
    EXPECT_EQ(runs(parser, GetParam().line), GetParam().expected);
    EXPECT_EQ(parser.lineState(), CodeEditStandardParser::Code);
}

// Cases are named "Line" plus their index. "uint32_t v = defined" shows a word from the third
// keyword list taking the preprocessor style.
INSTANTIATE_TEST_SUITE_P(
    Lines, CParserLineTest,
    testing::Values(LineCase{"x = foo(1);", "0[x ]7[=]0[ ]9[foo]7[(]1[1]7[);]"},
                    LineCase{"int main", "3[int]0[ main]"},
                    LineCase{"foo (x)", "9[foo ]7[(]0[x]7[)]"},  // the blanks after a called name go with it
                    LineCase{"if (x)", "3[if]0[ ]7[(]0[x]7[)]"},
                    LineCase{"a = (b)", "0[a ]7[=]0[ ]7[(]0[b]7[)]"},
                    LineCase{"#include <stdio.h>", "6[#include]0[ ]7[<]0[stdio]7[.]0[h]7[>]"},
                    LineCase{"s = \"a\\\"b\";", "0[s ]7[=]0[ ]1[\"a\\\"b\"]7[;]"},
                    LineCase{"c = 'x' + 0x1Fu;", "0[c ]7[=]0[ ]1['x']0[ ]7[+]0[ ]1[0x1Fu]7[;]"},
                    LineCase{"n = 1.5;", "0[n ]7[=]0[ ]1[1]7[.]1[5]7[;]"}, LineCase{"a$b @c", "0[a$b @c]"},
                    LineCase{"x; // note", "0[x]7[;]0[ ]2[// note]"},
                    LineCase{"x /* a */ y", "0[x ]2[/* a */]0[ y]"}, LineCase{"\"open", "1[\"open]"},
                    LineCase{"uint32_t v = defined", "3[uint32_t]0[ v ]7[=]0[ ]6[defined]"},
                    LineCase{"\\n x", "0[\\n x]"}, LineCase{"caf\u00e9 \u4e2d", "0[caf\u00e9 \u4e2d]"}),
    [](const testing::TestParamInfo<LineCase>& info) { return "Line" + std::to_string(info.index); });

TEST(CParserTest, CommentTagsColourTheFirstWordOnly) {
    CodeEditCParser parser;
    EXPECT_EQ(runs(parser, "// FIXME later"), "2[// ]10[FIXME]2[ later]");
    EXPECT_EQ(runs(parser, "/* NOTE: FIXME */"), "2[/* ]11[NOTE]2[: FIXME */]");
    EXPECT_EQ(runs(parser, "//NOLINT"), "2[//]12[NOLINT]");
    EXPECT_EQ(runs(parser, "// fixme"), "2[// fixme]");  // tags match case-sensitively
}

TEST(CParserTest, CommentTagsComeFromSettingsReadOnce) {
    int reads = 0;
    auto environment =
        std::make_shared<CodeEditEnvironment>([&](const std::string& key) -> std::optional<std::string> {
            ++reads;
            if (key == CodeEditEnvironment::kFixmeTagsKey) return "LATER, BROKEN";
            return std::nullopt;
        });
    CodeEditCParser parser(environment);
    EXPECT_EQ(runs(parser, "int x;"), "3[int]0[ x]7[;]");
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(runs(parser, "// LATER"), "2[// ]10[LATER]");
    EXPECT_EQ(runs(parser, "// FIXME"), "2[// FIXME]");
    EXPECT_EQ(runs(parser, "// BROKEN"), "2[// ]10[BROKEN]");
    EXPECT_EQ(reads, 3);
}

// An empty line inside a block comment renders as "" here, although its raw encoding still holds a
// style code (see the next test).
TEST(CParserTest, StateCarriesAcrossLines) {
    CodeEditCParser parser;
    EXPECT_EQ(runLines(parser, {"a /* start", "middle", "", "end */ x"}),
              (std::vector<std::string>{"0[a ]2[/* start]", "2[middle]", "", "2[end */]0[ x]"}));
    EXPECT_EQ(parser.lineState(), CodeEditStandardParser::Code);

    // A trailing single backslash carries the literal into the next line; an escaped backslash
    // does not.
    EXPECT_EQ(runLines(parser, {"s = \"one \\", "two\" + 1;"}),
              (std::vector<std::string>{"0[s ]7[=]0[ ]1[\"one \\]", "1[two\"]0[ ]7[+]0[ ]1[1]7[;]"}));
    // An escaped backslash at the end does not continue the literal.
    EXPECT_EQ(runLines(parser, {"s = \"a\\\\", "b"}),
              (std::vector<std::string>{"0[s ]7[=]0[ ]1[\"a\\\\]", "0[b]"}));
    // A preprocessor line does not carry into the next one.
    EXPECT_EQ(runLines(parser, {"#define X 1", "X"}),
              (std::vector<std::string>{"6[#define]0[ X ]1[1]", "0[X]"}));
}

// Each style change is kStyleChange followed by the style number: "int main" is 2 + 3 + 2 + 5 = 12
// units. Adjacent units of one style share a single change.
TEST(CParserTest, EncodingWritesOnlyRealStyleChanges) {
    CodeEditCParser parser;
    std::u16string styled = parser.parseLine(u"int main");
    EXPECT_EQ(styled, std::u16string(u"\uFDD0\u0003int\uFDD0\u0000 main", 12));
    EXPECT_EQ(parser.parseLine(u"foo(1)"),
              u"\uFDD0\u0009foo\uFDD0\u0007(\uFDD0\u0001"
              u"1\uFDD0\u0007)");
    // A line that starts inside a block comment states its style even when empty.
    parser.parseLine(u"/*");
    // The style code comes from writeStyleNow in colourCode, even though the line has no text.
    EXPECT_EQ(parser.parseLine(u""), u"\uFDD0\u0002");
}

// Only the returned position and the first unit are checked.
TEST(CParserTest, NullLineWritesOnlyTheTerminator) {
    CodeEditCParser parser;
    char16_t output[4] = {u'x', u'x', u'x', u'x'};
    int depth = 0;
    EXPECT_EQ(parser.parse(nullptr, output, depth), output + 1);
    EXPECT_EQ(output[0], 0);
}

// Two "{" on the first line give 2. On the second line, only the two "}" outside the literal and
// the comment count, which brings the depth back to 0.
TEST(CParserTest, BracesChangeTheCallersDepth) {
    CodeEditCParser parser;
    int depth = 0;
    parser.parseLine(u"void f() { if (x) {", depth);
    EXPECT_EQ(depth, 2);
    parser.parseLine(u"} } \"}\" // }", depth);
    EXPECT_EQ(depth, 0);
}

TEST(CParserTest, DocumentationComments) {
    CodeEditCParser parser;
    EXPECT_EQ(
        runLines(parser, {"/*! \\brief Reads `n` bytes.", " * @param[in] count how many", " * \\code",
                          " *   read(buf, 4);", " * \\endcode */ int x;"}),
        (std::vector<std::string>{
            "2[/*! ]13[\\brief]2[ Reads ]15[`n`]2[ bytes.]", "2[ * ]13[@param[in]]2[ ]14[count]2[ how many]",
            "2[ * ]13[\\code]", "15[ *   read(buf, 4);]", "15[ * ]13[\\endcode]2[ */]0[ ]3[int]0[ x]7[;]"}));
    EXPECT_EQ(parser.lineState(), CodeEditStandardParser::Code);
    // A verbatim block still open at the line end leaves DocVerbatim as the state.
    parser.parseLine(u"/*! \\verbatim");
    EXPECT_EQ(parser.lineState(), CodeEditStandardParser::DocVerbatim);
}

// "The" is accepted with a lowercase dictionary entry, and "OK", "reg_x" and "x86" are not marked.
// Inside a quoted word only the word itself is bracketed. Text outside comments is never checked.
TEST(CParserTest, SpellingMarksRejectedWordsInComments) {
    auto environment = std::make_shared<CodeEditEnvironment>();
    auto dictionary = std::make_shared<WordListDictionary>();
    for (const char16_t* word : {u"the", u"value", u"is", u"don't", u"use", u"or"}) dictionary->addWord(word);
    environment->setDictionary(dictionary);
    CodeEditCParser parser(environment);
    EXPECT_EQ(runs(parser, "// The valeu is OK, don't use reg_x or x86 'teh'"),
              "2[// The ]2~[valeu]2[ is OK, don't use reg_x or x86 ']2~[teh]2[']");
    EXPECT_EQ(runs(parser, "x = valeu;"), "0[x ]7[=]0[ valeu]7[;]");  // code is never checked

    // The settings key turns checking off even with a dictionary set.
    auto off =
        std::make_shared<CodeEditEnvironment>([](const std::string& key) -> std::optional<std::string> {
            if (key == CodeEditEnvironment::kSpellCheckingKey) return "false";
            return std::nullopt;
        });
    off->setDictionary(dictionary);
    CodeEditCParser unchecked(off);
    EXPECT_EQ(runs(unchecked, "// valeu"), "2[// valeu]");
}

// Batch comments match "rem" in any case, after leading blanks, but not inside "remove". The link
// script keeps ".text" as one Text word and leaves "KEEP(" in the keyword style, since only plain
// words become function names.
TEST(StandardConfigurationsTest, LanguageRules) {
    CodeEditBatchParser batch;
    EXPECT_EQ(runs(batch, "  rEm copy files"), "2[  rEm copy files]");
    EXPECT_EQ(runs(batch, "REM"), "2[REM]");
    EXPECT_EQ(runs(batch, "ECHO off"), "3[ECHO]0[ ]3[off]");
    EXPECT_EQ(runs(batch, "remove.exe"), "0[remove]7[.]0[exe]");

    CodeEditSTAPLParser stapl;
    EXPECT_EQ(runs(stapl, "IRSCAN 10, #1; ' comment"), "3[IRSCAN]0[ ]1[10]7[,]0[ ]6[#1]7[;]0[ ]2[' comment]");

    CodeEditJavaScriptParser js;
    EXPECT_EQ(runs(js, "function f() { return null; }"),
              "3[function]0[ ]9[f]7[()]0[ ]7[{]0[ ]3[return]0[ ]3[null]7[;]0[ ]7[}]");

    CodeEditJavaParser java;
    EXPECT_EQ(runs(java, "final int x"), "3[final]0[ ]3[int]0[ x]");

    CodeEditXCParser xc;
    EXPECT_EQ(runs(xc, "chanend c;"), "3[chanend]0[ c]7[;]");

    CodeEditGNULinkScriptParser ld;
    EXPECT_EQ(runs(ld, "  .text : { KEEP(*(.isr_vector)) } > FLASH"),
              "0[  .text ]7[:]0[ ]7[{]0[ ]3[KEEP]7[(*(]0[.isr_vector]7[))]0[ ]7[}]0[ ]7[>]0[ FLASH]");
}

}  // namespace
}  // namespace orrin
