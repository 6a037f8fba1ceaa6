/*
 * Checks the parser registry, then runs every registered parser on one shared sequence of tricky
 * and random lines. The first test covers key lookup, file-name mapping, and the agreement between
 * the two. The second test checks every parser's output against its contract: the output must fit
 * the promised capacity, end in 0, give back the input once style codes are removed, and use only
 * known style codes.
 */
#include "editor/CodeEditParserRegistry.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orrin {
namespace {

TEST(ParserRegistryTest, KeysAndFileNames) {
    for (const char* key : {"c",          "xml",   "asm",
                            "javascript", "js",    "ld",
                            "cmake",      "dts",   "md",
                            "yaml",       "forth", "java",
                            "stapl",      "xc",    "batch",
                            "icf",        "text",  "C",
                            "XML",        "basic", "classic-basic",
                            "vhdl",       "svf",   "disassembly",
                            "docgen",     "ovdoc", "module-definition"}) {
        // The list includes upper-case keys to check that matching ignores case.
        EXPECT_NE(CodeEditParserRegistry::create(key), nullptr) << key;
    }
    // An unknown key must give null rather than a fallback parser.
    EXPECT_EQ(CodeEditParserRegistry::create("cobol"), nullptr);

    struct Case {
        const char* fileName;
        const char* key;
    };
    // These cases cover mixed case (".H", ".BAS"), the upper-case ".S" for assembly, the
    // CMakeLists.txt special case, names with no extension or only a leading dot, and a dot in a
    // directory name.
    for (const Case& c : std::vector<Case>{{"src/main.c", "c"},       {"Inc/board.H", "c"},
                                           {"startup.S", "asm"},      {"proj/CMakeLists.txt", "cmake"},
                                           {"x.cmake", "cmake"},      {"STM32F4.ld", "ld"},
                                           {"board.dtsi", "dts"},     {"README.md", "md"},
                                           {"ci.yml", "yaml"},        {"boot.fs", "forth"},
                                           {"device.svd", "xml"},     {"script.js", "js"},
                                           {"run.bat", "batch"},      {"notes.txt", "text"},
                                           {"Makefile", "text"},      {".hidden", "text"},
                                           {"dir.d/file", "text"},    {"boot.BAS", "basic"},
                                           {"top.vhd", "vhdl"},       {"chain.svf", "svf"},
                                           {"fw.dis", "disassembly"}, {"main.dox", "docgen"}}) {
        EXPECT_EQ(CodeEditParserRegistry::keyForFileName(c.fileName), c.key) << c.fileName;
    }
    // Every key a file name can give is one the registry accepts.
    auto keys = CodeEditParserRegistry::keys();
    // Each of these names must map to a key that create accepts, so the two tables cannot drift
    // apart.
    for (const char* name : {"a.c", "a.s", "a.ld", "a.icf", "a.stp", "a.xc", "a.java", "a.md", "a.4th"}) {
        std::string key = CodeEditParserRegistry::keyForFileName(name);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << name;
    }
}

// A dictionary that rejects every word: the most spelling marks a line can get.
class RejectingDictionary : public SpellingDictionary {
public:
    // Rejecting every word makes each checked word carry start and end marks, which pushes output
    // length toward its bound.
    bool accepts(std::u16string_view) const override { return false; }
};

// Every parser, on hostile and random lines carried one after another, keeps
// the text intact, stays inside the output bound and writes valid styles.
TEST(ParserRegistryTest, EveryParserPreservesTextWithinTheOutputBound) {
    // One environment with the rejecting dictionary is shared by all parsers, so comment text in
    // every language gets spelling marks.
    auto environment = std::make_shared<CodeEditEnvironment>();
    environment->setDictionary(std::make_shared<RejectingDictionary>());
    // Many of these lines open a construct in some language and leave it unclosed, such as a block
    // comment, a string, a fence, CDATA or a parenthesised comment. Each parser therefore parses
    // later lines from the state these left open.
    std::vector<std::u16string> lines = {u"",
                                         u"(",
                                         u"a(",
                                         u"f (",
                                         u"/*! \\param",
                                         u"\\code",
                                         u"*/",
                                         u"\"",
                                         u"'\\",
                                         u"\\",
                                         u"<",
                                         u"<!--",
                                         u"-->",
                                         u"<a b='",
                                         u"<![CDATA[",
                                         u"]]>",
                                         u"#[[",
                                         u"]]",
                                         u"#",
                                         u"# x",
                                         u"@",
                                         u"```",
                                         u"~~~~",
                                         u"- |",
                                         u"key: >-",
                                         u"( x",
                                         u".\" a",
                                         u"s\\\" \\\"",
                                         u"&",
                                         u"${",
                                         u"$<",
                                         u"a a a a a a",
                                         u"\xff\u0100\xd8",
                                         u"/* a */ b(c) \"d\\",
                                         u"x: 'y",
                                         u"{ }"};
    // A fixed seed makes the random lines the same on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    // Mixes delimiters from many languages with a Latin-1 letter and a CJK character, so non-ASCII
    // text passes through every path.
    const std::u16string alphabet = u" \t\"'`\\/*!#@$%&()[]{}<>=:;,.-_|~?aZ9x\u00e9\u4e2d";
    for (int i = 0; i < 400; ++i) {
        std::u16string line;
        // Lengths from 0 to 23 include empty lines.
        int length = static_cast<int>(random() % 24);
        for (int j = 0; j < length; ++j) line.push_back(alphabet[random() % alphabet.size()]);
        lines.push_back(line);
    }
    for (const std::string& key : CodeEditParserRegistry::keys()) {
        auto parser = CodeEditParserRegistry::create(key, environment);
        // The brace depth is carried across every line for one parser, just as the parser's own
        // line state is.
        int depth = 0;
        for (const std::u16string& line : lines) {
            // Exactly the promised capacity, on the heap, so an overrun is caught.
            std::vector<char16_t> output(CodeEditParser::outputCapacity(line.size()));
            char16_t* end = parser->parse(line.c_str(), output.data(), depth);
            // end must lie after the buffer start and within the buffer, and the last unit written
            // must be the terminator.
            ASSERT_GT(end, output.data()) << key;
            ASSERT_LE(end, output.data() + output.size()) << key;
            ASSERT_EQ(end[-1], 0) << key;
            std::u16string_view styled(output.data(), end - output.data() - 1);
            // Removing the style codes must give back exactly the input line, so a parser may add
            // styles but must not drop, duplicate or change text.
            ASSERT_EQ(plainText(styled), line) << key << " " << utf16ToUtf8(line);
            // k + 1 < size guarantees that a code unit follows each style-change marker; ++k then
            // skips that code so it is not mistaken for a marker.
            for (size_t k = 0; k + 1 < styled.size(); ++k) {
                if (styled[k] != kStyleChange) continue;
                char16_t code = styled[++k];
                ASSERT_TRUE(code < style::Count || code == kMisspelledStart || code == kMisspelledEnd)
                    << key << " " << utf16ToUtf8(line);
            }
        }
    }
}

}  // namespace
}  // namespace orrin
