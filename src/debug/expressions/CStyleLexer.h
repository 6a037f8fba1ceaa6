// The lexer of the debugger's C-like expression language.
#pragma once

#include "debug/expressions/Lexer.h"

namespace orrin {

// Token codes of the C-like language. Longer operators come before their
// prefixes in the rule list, so "!=" is one token and "<<=" is one token.
enum TokenCode : int {
    kTokEnd = Lexer::kEndOfInput,
    kTokWhitespace = 2,
    kTokDecimal = 3,
    kTokHex = 4,
    kTokBinary = 5,
    kTokFloat = 6,
    kTokString = 7,
    kTokIdentifier = 8,
    kTokRegister = 9,
    kTokSemicolon = 10,
    kTokColon = 11,
    kTokScope = 12,
    kTokLeftParen = 13,
    kTokRightParen = 14,
    kTokLeftBracket = 15,
    kTokRightBracket = 16,
    kTokLeftBrace = 17,
    kTokRightBrace = 18,
    kTokDot = 19,
    kTokArrow = 20,
    kTokIncrement = 21,
    kTokDecrement = 22,
    kTokTilde = 23,
    kTokNot = 24,
    kTokStar = 25,
    kTokSlash = 26,
    kTokPercent = 27,
    kTokPlus = 28,
    kTokMinus = 29,
    kTokShiftLeft = 30,
    kTokShiftRight = 31,
    kTokShiftRightUnsigned = 32,
    kTokLess = 33,
    kTokLessEqual = 34,
    kTokGreater = 35,
    kTokGreaterEqual = 36,
    kTokEqual = 37,
    kTokNotEqual = 38,
    kTokAmpersand = 39,
    kTokCaret = 40,
    kTokPipe = 41,
    kTokLogicalAnd = 42,
    kTokLogicalOr = 43,
    kTokQuestion = 44,
    kTokAssign = 45,
    kTokPlusAssign = 46,
    kTokMinusAssign = 47,
    kTokStarAssign = 48,
    kTokSlashAssign = 49,
    kTokPercentAssign = 50,
    kTokShiftRightAssign = 51,
    kTokShiftLeftAssign = 52,
    kTokShiftRightUnsignedAssign = 53,
    kTokAmpersandAssign = 54,
    kTokCaretAssign = 55,
    kTokPipeAssign = 56,
    kTokComma = 57,
};

class CStyleLexer : public Lexer {
public:
    CStyleLexer();
    // The compiled C-like rule table, built on first use and shared.
    static std::shared_ptr<const LexerRuleTable> ruleTable();
    static std::vector<LexerRule> rules();
};

}  // namespace orrin
