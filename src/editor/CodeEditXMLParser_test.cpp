/*
 * Checks the XML parser through the test helpers, which print each run as its style number and
 * text, so "3[<]" is a "<" written in style 3. The cases cover tags, attributes, entities, the
 * style marker that opens every line, and comments, values and CDATA carried over lines, with the
 * line state checked after each group.
 */
#include "editor/CodeEditXMLParser.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrin {
namespace {

using test::runLines;
using test::runs;
using Lines = std::vector<std::string>;

TEST(XMLParserTest, MarkupAttributesValuesAndText) {
    CodeEditXMLParser parser;
    EXPECT_EQ(runs(parser, "<a href=\"x\">t</a>"), "3[<]5[a]16[ href]4[=\"]1[x]4[\"]3[>]0[t]3[</]5[a]3[>]");
    EXPECT_EQ(runs(parser, "a &amp; b &lt"), "0[a ]5[&amp;]0[ b ]5[&lt]");
    EXPECT_EQ(runs(parser, "<br/><x a='1' />"), "3[<]5[br]3[/><]5[x]16[ a]4[=']1[1]4[']16[ ]3[/>]");
    EXPECT_EQ(runs(parser, "<?xml version=\"1.0\"?>"), "3[<]5[?xml]16[ version]4[=\"]1[1.0]4[\"]16[?]3[>]");
    EXPECT_EQ(parser.lineState(), CodeEditXMLParser::Text);
}

TEST(XMLParserTest, EveryLineStatesItsCarriedStyle) {
    CodeEditXMLParser parser;
    // Each line opens with the marker unit U+FDD0 and the carried style, here Text, even when the
    // line is empty.
    EXPECT_EQ(parser.parseLine(u"t"), std::u16string(u"\uFDD0\u0000t", 3));
    EXPECT_EQ(parser.parseLine(u""), std::u16string(u"\uFDD0\u0000", 2));
}

TEST(XMLParserTest, StateCarriesAcrossLines) {
    CodeEditXMLParser parser;
    EXPECT_EQ(runLines(parser, {"<!-- one", "two -- three", "--> <b"}),
              (Lines{"3[<!]2[-- one]", "2[two -- three]", "2[--]3[>]0[ ]3[<]5[b]"}));
    EXPECT_EQ(parser.lineState(), CodeEditXMLParser::Tag);  // the line ended in a tag name
    // The open value runs on into the second line until its quote, and the attribute state carries
    // on to the ">" of the third.
    EXPECT_EQ(runLines(parser, {"  c=\"multi", "line\" d", ">text"}),
              (Lines{"16[  c]4[=\"]1[multi]", "1[line]4[\"]16[ d]", "3[>]0[text]"}));
    EXPECT_EQ(parser.lineState(), CodeEditXMLParser::Text);
}

TEST(XMLParserTest, CDataSectionsAreTextUntilTheirEnd) {
    CodeEditXMLParser parser;
    EXPECT_EQ(runLines(parser, {"<s><![CDATA[if (a < b && c > \"d\")", "x]]></s>"}),
              (Lines{"3[<]5[s]3[><]5[![CDATA[]0[if (a < b && c > \"d\")]", "0[x]5[]]]3[></]5[s]3[>]"}));
    EXPECT_EQ(parser.lineState(), CodeEditXMLParser::Text);
}

}  // namespace
}  // namespace orrin
