/*
 * Tests the C-style lexer through its token codes and text. The cases check that longer operators
 * win over their prefixes, and that literals, registers and names lex correctly. They also check
 * the precedence of binary operators, where everything else gets 10, and the error text for
 * unmatched input. A randomised test compares the first-byte shortcut with a reference that tries
 * every rule in order.
 */
#include "debug/expressions/CStyleLexer.h"
#include "debug/expressions/ParserException.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orrin {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// The token text is copied because each view points into the lexer's input, which the next reset
// replaces. Exceptions from the lexer pass through to the caller.
Tokens lexAll(Lexer& lexer, const std::string& text) {
    Tokens tokens;
    lexer.reset(text);
    while (lexer.current().code != kTokEnd) {
        tokens.emplace_back(lexer.current().code, std::string(lexer.current().text));
        lexer.advance();
    }
    return tokens;
}

// First-match-wins over every rule, without the first-byte shortcut: the
// reference the lexer must agree with.
Tokens lexByTryingEveryRule(const LexerRuleTable& table, const std::string& text) {
    Tokens tokens;
    void* scratch = table.createScratch();
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t length = 0, rule = 0;
        for (; rule < table.rules().size(); ++rule)
            if ((length = table.matchAt(rule, text, position, scratch)) > 0) break;
        if (length == 0) {
            // A code of -1 followed by the remaining text marks where the reference found no rule.
            tokens.emplace_back(-1, text.substr(position));
            break;
        }
        // Dropped rules advance the position but are not recorded, just as in Lexer::advance.
        if (!table.rules()[rule].dropped)
            tokens.emplace_back(table.rules()[rule].code, text.substr(position, length));
        position += length;
    }
    LexerRuleTable::destroyScratch(scratch);
    return tokens;
}

// Each case fails if a shorter rule is listed before a longer one sharing its prefix, for instance
// if ">>>=" split into ">>" and ">=".
TEST(CStyleLexerTest, LongerOperatorsWinOverTheirPrefixes) {
    struct Case {
        std::string text;
        Tokens expected;
    } cases[] = {
        {"a != b", {{kTokIdentifier, "a"}, {kTokNotEqual, "!="}, {kTokIdentifier, "b"}}},
        {"a<<=b", {{kTokIdentifier, "a"}, {kTokShiftLeftAssign, "<<="}, {kTokIdentifier, "b"}}},
        {"x>>>=1>>>2>>=3>>4",
         {{kTokIdentifier, "x"},
          {kTokShiftRightUnsignedAssign, ">>>="},
          {kTokDecimal, "1"},
          {kTokShiftRightUnsigned, ">>>"},
          {kTokDecimal, "2"},
          {kTokShiftRightAssign, ">>="},
          {kTokDecimal, "3"},
          {kTokShiftRight, ">>"},
          {kTokDecimal, "4"}}},
        {"p->m.n++ --q",
         {{kTokIdentifier, "p"},
          {kTokArrow, "->"},
          {kTokIdentifier, "m"},
          {kTokDot, "."},
          {kTokIdentifier, "n"},
          {kTokIncrement, "++"},
          {kTokDecrement, "--"},
          {kTokIdentifier, "q"}}},
        {"a&&b&c&=d||e|f|=g",
         {{kTokIdentifier, "a"},
          {kTokLogicalAnd, "&&"},
          {kTokIdentifier, "b"},
          {kTokAmpersand, "&"},
          {kTokIdentifier, "c"},
          {kTokAmpersandAssign, "&="},
          {kTokIdentifier, "d"},
          {kTokLogicalOr, "||"},
          {kTokIdentifier, "e"},
          {kTokPipe, "|"},
          {kTokIdentifier, "f"},
          {kTokPipeAssign, "|="},
          {kTokIdentifier, "g"}}},
        {"::a:b;",
         {{kTokScope, "::"},
          {kTokIdentifier, "a"},
          {kTokColon, ":"},
          {kTokIdentifier, "b"},
          {kTokSemicolon, ";"}}},
    };
    CStyleLexer lexer;
    for (const auto& c : cases) EXPECT_EQ(lexAll(lexer, c.text), c.expected) << c.text;
}

TEST(CStyleLexerTest, LiteralsNamesAndRegisters) {
    CStyleLexer lexer;
    Tokens expected = {{kTokHex, "0x10UL"},   {kTokBinary, "0b101"},    {kTokFloat, "1.5"},
                       {kTokDecimal, "010"},  {kTokDecimal, "7ull"},    {kTokString, "\"a b\""},
                       {kTokRegister, "@r5"}, {kTokIdentifier, "$x_1"}, {kTokDecimal, "2"},
                       {kTokDot, "."}};
    // The input mixes blank, tab and newline separators, which must all be dropped. The trailing
    // "2." must split into a decimal and a dot rather than form a float.
    EXPECT_EQ(lexAll(lexer, " 0x10UL\t0b101\n1.5 010 7ull \"a b\" @r5 $x_1 2."), expected);
}

TEST(CStyleLexerTest, PrecedenceOfBinaryOperatorsOnly) {
    CStyleLexer lexer;
    struct Case {
        const char* text;
        int precedence;
    } cases[] = {{",", -4},  {"*=", -3}, {">>>=", -3}, {"=", -2}, {"?", -1}, {"||", 0},
                 {"&&", 1},  {"|", 2},   {"^", 3},     {"&", 4},  {"!=", 5}, {"<=", 6},
                 {">>>", 7}, {"-", 8},   {"%", 9},     {"!", 10}, {"x", 10}, {"(", 10}};
    // reset reads the first token, so current() holds the precedence of each single operator. The
    // unary "!" shares 10 with names and brackets.
    for (const auto& c : cases) {
        lexer.reset(c.text);
        EXPECT_EQ(lexer.current().precedence, c.precedence) << c.text;
    }
}

TEST(CStyleLexerTest, UnrecognisedInputNamesTheOffendingText) {
    CStyleLexer lexer;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 # 2", "unrecognised token: #"},
        {"\"unterminated", "unrecognised token: \"unterminated"},
        {"a \x01z", "unrecognised token: \\x01z"},
        {"`aaaaaaaaaaaaaaaaaaaaaaaa", "unrecognised token: `aaaaaaaaaaaaaaa"},
    };
    for (const auto& c : cases) {
        try {
            lexAll(lexer, c.text);
            // Reaching this line means no exception was thrown, so the case is recorded as a
            // failure.
            ADD_FAILURE() << c.text;
        } catch (const ParserException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CStyleLexerTest, FirstByteShortcutAgreesWithTryingEveryRule) {
    // '#' and a lone quote match no rule, so some random strings must fail and the error path is
    // compared as well.
    const std::string alphabet = " \t0123456789abxXULul.\"_$@:;()[]{}-+*/%<>=!~^&|?,#";
    // A fixed seed gives the same 5000 strings on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(1, 24);
    CStyleLexer lexer;
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        Tokens reference = lexByTryingEveryRule(*CStyleLexer::ruleTable(), text);
        // The two results must agree either way. If the lexer succeeds, the reference must not
        // have failed and the token lists must be equal. If the lexer throws, the reference must
        // also have hit unmatched text.
        bool referenceFails = !reference.empty() && reference.back().first == -1;
        try {
            Tokens actual = lexAll(lexer, text);
            EXPECT_FALSE(referenceFails) << text;
            EXPECT_EQ(actual, reference) << text;
        } catch (const ParserException&) {
            EXPECT_TRUE(referenceFails) << text;
        }
    }
}

}  // namespace
}  // namespace orrin
