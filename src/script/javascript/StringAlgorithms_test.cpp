/*
 * Tests the string helpers directly with plain values: splitting with limits and empty inputs,
 * bounded forward and backward searches, replacement patterns, case mapping and its unchanged-text
 * result, trimming, the slice, substring and substr index rules, and code-unit order. Results are
 * compared directly or after joining and UTF-8 conversion, so failures print readably.
 */
#include "script/javascript/StringAlgorithms.h"

#include "script/javascript/Utf16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orrin::js {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Joins pieces with "|" inside brackets, so empty pieces show as adjacent separators; an empty
// list and a single empty piece both print "[]".
std::string joined(const std::vector<std::u16string_view>& pieces) {
    std::string text = "[";
    for (size_t i = 0; i < pieces.size(); ++i) text += (i ? "|" : "") + utf16ToUtf8(pieces[i]);
    return text + "]";
}

TEST(StringAlgorithmsTest, SplitEdgeCases) {
    struct Case {
        std::u16string text, separator;
        uint32_t limit;
        const char* pieces;
    } cases[] = {
        {u"a,b,,c", u",", 0xFFFFFFFF, "[a|b||c]"},
        {u",a,", u",", 0xFFFFFFFF, "[|a|]"},
        {u"a::b::c", u"::", 2, "[a|b]"},
        {u"abc", u"", 0xFFFFFFFF, "[a|b|c]"},
        {u"abc", u"", 2, "[a|b]"},
        {u"abc", u"x", 0xFFFFFFFF, "[abc]"},
        {u"", u",", 0xFFFFFFFF, "[]"},  // one empty piece: printed as "[]" too, so check the count below
        {u"", u"", 0xFFFFFFFF, "[]"},
        {u"a,b", u",", 0, "[]"},
        {u"aaa", u"aa", 0xFFFFFFFF, "[|a]"},
    };
    // 0xFFFFFFFF acts as no limit; the "aaa" and "aa" case checks that matches do not overlap.
    for (const Case& c : cases) {
        EXPECT_EQ(joined(splitText(c.text, c.separator, c.limit)), c.pieces)
            << utf16ToUtf8(c.text) << " / " << utf16ToUtf8(c.separator);
    }
    // The size checks tell apart results that print the same.
    EXPECT_EQ(splitText(u"", u",", 10).size(), 1u);
    EXPECT_EQ(splitText(u"", u"", 10).size(), 0u);
    EXPECT_EQ(splitText(u"a,b", u",", 0).size(), 0u);
}

TEST(StringAlgorithmsTest, SearchesClampTheirStart) {
    std::u16string_view text = u"abcabc";
    // clampIndex(-5) is 0, so the first "bc" at 1 is found; from 2 the next is at 4; from
    // clampIndex(99) = 6 only an empty pattern matches, at the end.
    EXPECT_EQ(findForward(text, u"bc", clampIndex(-5, text.size())), 1);
    EXPECT_EQ(findForward(text, u"bc", clampIndex(2, text.size())), 4);
    EXPECT_EQ(findForward(text, u"", clampIndex(99, text.size())), 6);
    EXPECT_EQ(findForward(text, u"x", 0), kNotFound);
    // A NaN position searches from the end and finds the last "bc" at 4; from 3 the match at 4
    // starts too late, leaving 1; -Infinity and -1 both clamp to 0, where only a match starting at
    // 0 counts.
    EXPECT_EQ(findBackward(text, u"bc", lastIndexStart(kNaN, text.size())), 4);
    EXPECT_EQ(findBackward(text, u"bc", lastIndexStart(3, text.size())), 1);
    EXPECT_EQ(findBackward(text, u"bc", lastIndexStart(-kInf, text.size())), kNotFound);
    EXPECT_EQ(findBackward(text, u"ab", lastIndexStart(-1, text.size())), 0);
    EXPECT_EQ(findBackward(text, u"", lastIndexStart(kInf, text.size())), 6);
}

TEST(StringAlgorithmsTest, ReplacementPatterns) {
    struct Case {
        std::u16string replacement;
        const char* result;
    } cases[] = {
        {u"[$&]", "[cd]"}, {u"$`", "ab"}, {u"$'", "ef"}, {u"$$", "$"},
        {u"$1$", "$1$"},   {u"a$", "a$"}, {u"", ""},     {u"$&$&$$$'", "cdcd$ef"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        // The match is "cd" at index 2 of "abcdef", so "$`" is "ab" and "$'" is "ef"; "$1" is not
        // a pattern and stays literal.
        appendReplacement(out, c.replacement, u"abcdef", 2, 2);
        EXPECT_EQ(utf16ToUtf8(out), c.result) << utf16ToUtf8(c.replacement);
    }
}

TEST(StringAlgorithmsTest, CaseMappingCoversLatinGreekCyrillicAndKeepsUnchangedText) {
    struct Case {
        std::u16string text, lower, upper;
    } cases[] = {
        {u"Hello, World 1", u"hello, world 1", u"HELLO, WORLD 1"},
        {u"\u00C0\u00E9\u00DE\u00FF\u00D7", u"\u00E0\u00E9\u00FE\u00FF\u00D7",
         u"\u00C0\u00C9\u00DE\u0178\u00D7"},
        {u"stra\u00DFe", u"stra\u00DFe", u"STRASSE"},
        {u"\u0391\u03B2\u0393", u"\u03B1\u03B2\u03B3", u"\u0391\u0392\u0393"},
        {u"\u0416\u0436\u0100\u0101", u"\u0436\u0436\u0101\u0101", u"\u0416\u0416\u0100\u0100"},
        {u"\xD83D\xDE00x", u"\xD83D\xDE00x", u"\xD83D\xDE00X"},  // surrogates pass through
    };
    // The Greek, Cyrillic and Latin Extended cases need the C library's UTF-8 locale, since the
    // fallback rules cover Latin-1 only; sharp s stays in lower case but becomes SS in upper case,
    // and a surrogate pair passes through while the x after it is mapped.
    for (const Case& c : cases) {
        std::u16string out = c.text;
        // out starts as the text and a false return means no change, the same way callers keep the
        // original string.
        if (!toLowerCaseText(c.text, out)) out = c.text;
        EXPECT_EQ(out, c.lower) << utf16ToUtf8(c.text);
        if (!toUpperCaseText(c.text, out)) out = c.text;
        EXPECT_EQ(out, c.upper) << utf16ToUtf8(c.text);
    }
    std::u16string untouched = u"keep";
    // Both calls return false, so untouched keeps its value.
    EXPECT_FALSE(toLowerCaseText(u"already lower", untouched));
    EXPECT_FALSE(toUpperCaseText(u"ALREADY 123", untouched));
    EXPECT_EQ(untouched, u"keep");
}

TEST(StringAlgorithmsTest, TrimRemovesWhiteSpaceAndLineTerminatorsAtBothEnds) {
    // Both ends lose a mix of ASCII controls, no-break space, byte order mark, line and paragraph
    // separators and wide spaces, while the inner space stays.
    EXPECT_EQ(trimWhiteSpace(u" \t\n\v\f\r\u00A0\uFEFF\u2028\u3000 a b \u2029\u202F "), u"a b");
    EXPECT_EQ(trimWhiteSpace(u"   "), u"");
    EXPECT_EQ(trimWhiteSpace(u"\u200Bx"), u"\u200Bx");  // zero-width space is not white space
}

TEST(StringAlgorithmsTest, SliceSubstringAndSubstrIndexRules) {
    struct Case {
        const char* method;
        double a, b;
        bool bGiven;
        size_t start, end;
    } cases[] = {
        {"slice", 2, 0, false, 2, 6},     {"slice", -2, 0, false, 4, 6},    {"slice", 1, -1, true, 1, 5},
        {"slice", 4, 2, true, 4, 4},      {"slice", -99, 99, true, 0, 6},   {"substring", 4, 1, true, 1, 4},
        {"substring", -3, 2, true, 0, 2}, {"substring", 2, 0, false, 2, 6}, {"substring", 9, 9, true, 6, 6},
        {"substr", -3, 2, true, 3, 5},    {"substr", 1, 0, false, 1, 6},    {"substr", 2, -1, true, 2, 2},
        {"substr", 5, 99, true, 5, 6},
    };
    // Every case uses length 6, and bGiven false stands for an undefined second argument; for
    // example substr(2, -1) takes nothing and substring(-3, 2) clamps -3 to 0.
    for (const Case& c : cases) {
        std::string method = c.method;
        TextRange r = method == "slice"       ? sliceRange(c.a, c.b, c.bGiven, 6)
                      : method == "substring" ? substringRange(c.a, c.b, c.bGiven, 6)
                                              : substrRange(c.a, c.b, c.bGiven, 6);
        EXPECT_EQ(r.start, c.start) << method << "(" << c.a << ", " << c.b << ")";
        EXPECT_EQ(r.end, c.end) << method << "(" << c.a << ", " << c.b << ")";
    }
    // integerPart truncates toward zero and maps NaN to 0; infinite arguments clamp to the ends.
    EXPECT_EQ(integerPart(kNaN), 0);
    EXPECT_EQ(integerPart(-2.7), -2);
    EXPECT_EQ(relativeIndex(-kInf, 6), 0u);
    EXPECT_EQ(clampIndex(kInf, 6), 6u);
}

TEST(StringAlgorithmsTest, CodeUnitOrder) {
    // Capital B sorts before small a because its code unit is smaller; a lead surrogate sorts
    // below U+FFFF; a proper prefix comes first.
    EXPECT_LT(compareCodeUnits(u"B", u"a"), 0);
    EXPECT_GT(compareCodeUnits(u"\uFFFF", u"\xD800"), 0);
    EXPECT_LT(compareCodeUnits(u"ab", u"abc"), 0);
    EXPECT_EQ(compareCodeUnits(u"x", u"x"), 0);
}

}  // namespace
}  // namespace orrin::js
