#include "editor/StyledText.h"
#include "editor/CodeEditParserRegistry.h"
#include "editor/EditorTestSupport.h"
#include "editor/TextEncoding.h"

#include <gtest/gtest.h>

namespace orrin {
namespace {

// A string literal with its embedded 0 units kept.
template <size_t N>
std::u16string units(const char16_t (&literal)[N]) {
    return std::u16string(literal, N - 1);
}

TEST(StyledTextTest, DecodesRunsAndSpellingMarks) {
    std::u16string styled = u"a\uFDD0\u0002b \uFDD0\u011Ebad\uFDD0\u011F c";
    std::vector<StyledRun> expected = {
        {0, u"a", false}, {2, u"b ", false}, {2, u"bad", true}, {2, u" c", false}};
    EXPECT_EQ(decodeStyledText(styled), expected);
    EXPECT_EQ(plainText(styled), u"ab bad c");
    // A change code cut off at the end is dropped, not read past.
    EXPECT_EQ(decodeStyledText(u"x\uFDD0"), (std::vector<StyledRun>{{0, u"x\uFDD0", false}}));
}

TEST(StyledTextTest, ColoursDocumentsLineByLine) {
    auto parser = CodeEditParserRegistry::create("c");
    std::vector<std::string> lines;
    colourDocument(*parser, u"a /* b\r\nc */ d\n\nx",
                   [&](std::u16string_view styled) { lines.push_back(test::describeRuns(styled)); });
    EXPECT_EQ(lines, (std::vector<std::string>{"0[a ]2[/* b]", "2[c */]0[ d]", "", "0[x]"}));

    // Units the encoding cannot carry (0, the style-change mark) are shown
    // as replacement characters rather than cutting or corrupting the line.
    lines.clear();
    colourDocument(*parser, units(u"x\0y\uFDD0\u0003z"),
                   [&](std::u16string_view styled) { lines.push_back(test::describeRuns(styled)); });
    EXPECT_EQ(lines, (std::vector<std::string>{"0[x\xEF\xBF\xBDy\xEF\xBF\xBD\x03z]"}));
}

// Colouring UTF-8 piece by piece must give exactly the lines of colouring the
// decoded whole: pieces are cut only after line feeds, the parser's state
// (an open comment, the brace depth) carries across, and a malformed
// sequence just before a line feed decodes as it would in place.
TEST(StyledTextTest, ColoursPiecesAsTheWhole) {
    const std::string text =
        "int f() {\r\n  /* open \xE4\xB8\n still \xF0\x9F\x98\x80 */ if (x) {\n\n"
        "  \"str\" // FIXME \xC3\n} }\n#define A \\\n  1\nx = \"no line feed at the end";
    auto describeAll = [](auto&& colour) {
        auto parser = CodeEditParserRegistry::create("c");
        std::vector<std::string> lines;
        colour(*parser, [&](std::u16string_view styled) { lines.push_back(test::describeRuns(styled)); });
        return lines;
    };
    // Units that must be replaced, a 0 and the change mark, in some pieces only.
    const std::string marks = text + "\n/* \xEF\xB7\x90 */ x\n" + std::string(1, '\0') + "y\n" + text;
    for (std::string_view document : {std::string_view(text), std::string_view(text).substr(0, 60),
                                      std::string_view(marks), std::string_view("\n"), std::string_view()}) {
        std::vector<std::string> whole = describeAll([&](CodeEditParser& parser, auto onLine) {
            colourDocument(parser, utf8ToUtf16(document), onLine);
        });
        for (size_t pieceBytes : {size_t(1), size_t(2), size_t(5), size_t(16), size_t(1) << 20}) {
            SCOPED_TRACE(pieceBytes);
            std::vector<std::string> pieces = describeAll([&](CodeEditParser& parser, auto onLine) {
                DocumentColourer(parser, onLine).colourUtf8(document, pieceBytes);
            });
            EXPECT_EQ(pieces, whole);
        }
    }
}

TEST(StyledTextTest, Formats) {
    std::u16string styled = units(u"\uFDD0\u0003int\uFDD0\u0000 <a> & \"b\"\uFDD0\u011Ebda\uFDD0\u011F\x1b");
    std::string out;
    StyledTextFormatter(StyledTextFormat::Styles, "").appendLine(out, styled);
    EXPECT_EQ(out, "3 int\n0  <a> & \"b\"\n0* bda\n0 \x1b\n\n");
    // Multi-digit styles, a surrogate pair, a change with no text after it, a
    // lone surrogate and a change mark cut off at the end (which is text).
    out.clear();
    StyledTextFormatter(StyledTextFormat::Styles, "")
        .appendLine(out, u"\uFDD0\u0010\u00e9\U0001F600\uFDD0\u0002\uFDD0\u0001\xD800x\uFDD0");
    EXPECT_EQ(out, "16 \xC3\xA9\xF0\x9F\x98\x80\n1 \xEF\xBF\xBDx\xEF\xB7\x90\n\n");

    StyledTextFormatter html(StyledTextFormat::Html, "<x&y>.c");
    out = html.header();
    html.appendLine(out, styled);
    out += html.footer();
    EXPECT_NE(out.find("<title>&lt;x&amp;y&gt;.c</title>"), std::string::npos);
    EXPECT_NE(out.find("<span class=\"s3\">int</span><span class=\"s0\"> &lt;a&gt; &amp; &quot;b&quot;</span>"
                       "<span class=\"s0 misspelled\">bda</span>"),
              std::string::npos);
    EXPECT_EQ(out.substr(0, 15), "<!DOCTYPE html>");

    out.clear();
    StyledTextFormatter(StyledTextFormat::Ansi, "").appendLine(out, styled);
    // Escape characters from the file are never passed to the terminal.
    EXPECT_EQ(out, "\x1b[1;34mint\x1b[0m <a> & \"b\"\x1b[4mbda\x1b[0m\xEF\xBF\xBD\n");
    // Tabs pass; C1 controls and DEL do not; pairs and lone surrogates as in UTF-8 output.
    out.clear();
    StyledTextFormatter(StyledTextFormat::Ansi, "")
        .appendLine(out, u"\uFDD0\u0001a\tb\u0085\u007f\U0001F600\xDC00");
    EXPECT_EQ(out, "\x1b[32ma\tb\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\x1b[0m\n");
}

TEST(TextEncodingTest, RoundTripsAndReplacesMalformedBytes) {
    std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8ToUtf16(text), u"a\u00e9\u4e2d\U0001F600");
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF|\xE4\xB8|\xED\xA0\x80|\xFF"),
              u"\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orrin
