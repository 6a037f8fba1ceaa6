/*
 * Exercises the scanner through its loop of next() and current(): operators, keywords, numbers,
 * strings, white space and comments, line tracking, name interning and the syntax errors it
 * raises. Two helpers run a whole source: scanAll returns the token codes up to but not including
 * end of input, and scanError returns the message of the first ESSyntaxError thrown, without the
 * script name and line that what() carries. The last test checks tokenText against the code
 * numbers the scanner produces.
 */
#include "script/javascript/Scanner.h"
#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/Token.h"
#include "script/javascript/Utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrin::js {
namespace {

// Each call gets its own NameTable, so name ids cannot be compared across calls; only each token's
// code is kept.
std::vector<int> scanAll(std::u16string_view source) {
    NameTable names;
    Scanner scanner(source, "t.js", names);
    std::vector<int> codes;
    while (scanner.next() != tok::EndOfInput) codes.push_back(scanner.current().code);
    return codes;
}

// Returns syntaxMessage(), the bare message, so cases compare text without the script name and
// line; the sentinel "no error" turns a missing throw into a visible mismatch.
std::string scanError(std::u16string_view source) {
    try {
        scanAll(source);
    } catch (const ESSyntaxError& e) {
        return e.syntaxMessage();
    }
    return "no error";
}

TEST(ScannerTest, OperatorsAreScannedLongestFirst) {
    struct Case {
        std::u16string source;
        std::vector<int> codes;
    } cases[] = {
        {u"a >>>= 1", {tok::Identifier, tok::UShrAssign, tok::Number}},
        {u"a>>>b", {tok::Identifier, tok::UShr, tok::Identifier}},
        {u">>= >> >= > <<= << <= <",
         {tok::ShrAssign, tok::Shr, tok::Ge, '>', tok::ShlAssign, tok::Shl, tok::Le, '<'}},
        {u"=== == = !== != !", {tok::StrictEq, tok::Eq, '=', tok::StrictNe, tok::Ne, '!'}},
        {u"&& &= & || |= | ^= ^",
         {tok::LogAnd, tok::AndAssign, '&', tok::LogOr, tok::OrAssign, '|', tok::XorAssign, '^'}},
        {u"++ += + -- -= - *= * /= / %= %",
         {tok::PreInc, tok::AddAssign, '+', tok::PreDec, tok::SubAssign, '-', tok::MulAssign, '*',
          tok::DivAssign, '/', tok::ModAssign, '%'}},
        {u"a+++b", {tok::Identifier, tok::PreInc, '+', tok::Identifier}},
        {u"(){}[];,.?:~", {'(', ')', '{', '}', '[', ']', ';', ',', '.', '?', ':', '~'}},
    };
    // Each source is printed in UTF-8 on failure. The "a+++b" case shows the longest match
    // winning: the first two pluses form one token and the third stands alone.
    for (const Case& c : cases) EXPECT_EQ(scanAll(c.source), c.codes) << utf16ToUtf8(c.source);
}

TEST(ScannerTest, KeywordsAndReservedWords) {
    // The expected numbers are the keyword codes in source order: 162 to 183 for this through
    // null, then 199 to 211 for catch through try, the same codes tokenText names.
    EXPECT_EQ(scanAll(u"this typeof delete void while for break continue with return function var if else in "
                      u"new case default switch true false null catch class const debugger do enum export "
                      u"extends finally import super throw try"),
              (std::vector<int>{162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173,
                                174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 199, 200,
                                201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211}));
    // Near-keywords and non-Latin-1 characters end or form identifiers.
    EXPECT_EQ(scanAll(u"iff $x _y classy"),
              (std::vector<int>{tok::Identifier, tok::Identifier, tok::Identifier, tok::Identifier}));
    // A character outside Latin-1 next to an identifier does not join it; it raises an error whose
    // message quotes the character in UTF-8.
    EXPECT_EQ(scanError(u"a\u0101"), "unknown character '\xC4\x81'");
}

TEST(ScannerTest, NumbersAndTheirErrors) {
    struct Case {
        std::u16string source;
        double value;
    } good[] = {{u"0", 0},     {u"42", 42},    {u"1.5", 1.5},      {u".25", 0.25},
                {u"3.", 3},    {u"1e3", 1000}, {u"2.5E-2", 0.025}, {u"1e+2", 100},
                {u"0x1F", 31}, {u"0XfF", 255}, {u"0.1", 0.1}};
    // Valid forms include a leading or trailing decimal point, signed exponents and a hex prefix
    // in either case; each source must scan to exactly one Number and then end of input.
    for (const Case& c : good) {
        NameTable names;
        Scanner scanner(c.source, "t.js", names);
        ASSERT_EQ(scanner.next(), tok::Number) << utf16ToUtf8(c.source);
        EXPECT_DOUBLE_EQ(scanner.current().number, c.value) << utf16ToUtf8(c.source);
        EXPECT_EQ(scanner.next(), tok::EndOfInput);
    }
    struct Bad {
        std::u16string source;
        std::string message;
    } bad[] = {
        {u"0x1G", "digit 'G' is not radix 16"},
        {u"12ab", "digit 'a' is not radix 10"},
        {u"0x", "bad parse of numerical constant '0x'"},
        {u"1.2.3", "bad parse of numerical constant '1.2.3'"},
        {u"1e", "bad parse of numerical constant '1e'"},
    };
    // Letters glued to digits are rejected by digit and radix, while a hex prefix with no digits,
    // a second decimal point or an exponent with no digits fail as a whole constant.
    for (const Bad& b : bad) EXPECT_EQ(scanError(b.source), b.message) << utf16ToUtf8(b.source);
}

TEST(ScannerTest, StringEscapes) {
    NameTable names;
    Scanner scanner(u"'a\\b\\f\\n\\t\\r\\x41\\u0416\\\\\\'\\\"\\v\\q' \"it's\"", "t.js", names);
    ASSERT_EQ(scanner.next(), tok::String);
    EXPECT_EQ(scanner.current().text, u"a\b\f\n\t\rA\u0416\\'\"vq");
    ASSERT_EQ(scanner.next(), tok::String);
    // A double-quoted string may hold an unescaped apostrophe.
    EXPECT_EQ(scanner.current().text, u"it's");

    struct Bad {
        std::u16string source;
        std::string message;
    } bad[] = {
        {u"'abc\ndef'", "newline in string constant"},
        {u"'abc\rdef'", "newline in string constant"},
        {u"'abc", "end of file in string constant"},
        {u"'abc\\", "end of file in string constant"},
        {u"'\\x4'", "malformed hex escape sequence"},
        {u"'\\u12G4'", "malformed hex escape sequence"},
        {u"'\\u12", "malformed hex escape sequence"},
        {u"@", "unknown character '@'"},
        {u"#", "unknown character '#'"},
    };
    // A raw CR or LF inside quotes is an error, as is input ending inside a string, even right
    // after a backslash; too few or non-hex escape digits give the hex-escape message.
    for (const Bad& b : bad) EXPECT_EQ(scanError(b.source), b.message) << utf16ToUtf8(b.source);
}

TEST(ScannerTest, WhiteSpaceCommentsAndLines) {
    NameTable names;
    // Tab, vertical tab, form feed and the character 0x1A separate tokens without a line break.
    std::u16string source = u"a\t\v\f\x1A b // to the end\r\nc /* one\n two */ d\re";
    Scanner scanner(source, "t.js", names);
    struct Expect {
        int line;
        bool lineBreak;
    } expected[] = {{1, false}, {1, false}, {2, true}, {3, true}, {4, true}};
    for (const Expect& e : expected) {
        ASSERT_EQ(scanner.next(), tok::Identifier);
        EXPECT_EQ(scanner.current().line, e.line);
        EXPECT_EQ(scanner.current().lineBreakBefore, e.lineBreak);
    }
    EXPECT_EQ(scanner.next(), tok::EndOfInput);
    // Identifiers are interned: the same name gives the same index.
    Scanner again(u"foo bar foo", "t.js", names);
    again.next();
    NameId first = again.current().name;
    again.next();
    EXPECT_NE(again.current().name, first);
    again.next();
    EXPECT_EQ(again.current().name, first);
}

TEST(ScannerTest, ErrorsCarryScriptNameAndLine) {
    NameTable names;
    Scanner scanner(u"a\nb\n  'open", "lib/x.js", names);
    scanner.next();
    scanner.next();
    try {
        scanner.next();
        FAIL() << "no error";
    } catch (const ESSyntaxError& e) {
        EXPECT_EQ(e.scriptName(), "lib/x.js");
        EXPECT_EQ(e.line(), 3);
        // what() prefixes the message with the script name and line, each followed by a colon.
        EXPECT_STREQ(e.what(), "lib/x.js:3: end of file in string constant");
    }
}

TEST(TokenTextTest, NamesEveryCode) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{'(', "("},          {128, "end of input"}, {129, "&="},         {134, ">>>="},
                 {139, "%="},         {140, "||"},           {143, "!=="},        {150, ">>>"},
                 {152, "--"},         {153, "a number"},     {157, "3"},          {159, "an identifier"},
                 {161, "a string"},   {162, "this"},         {180, "switch"},     {183, "null"},
                 {184, "#line"},      {185, "#col"},         {186, "++"},         {188, "-"},
                 {189, "+"},          {190, "call"},         {191, "newcall"},    {194, "forvarin"},
                 {196, "objectinit"}, {199, "catch"},        {211, "try"},        {214, "try-catch-finally"},
                 {158, "token<158>"}, {197, "token<197>"},   {215, "token<215>"}, {-1, "token<-1>"}};
    // Codes below 128 print as their character, 128 is end of input, and codes with no name, such
    // as the gaps 158 and 197, anything past 214 and negatives, print as token<N>.
    for (const Case& c : cases) EXPECT_EQ(tokenText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace orrin::js
