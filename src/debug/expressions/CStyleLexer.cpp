/*
 * Lists the token rules of the C-like expression language and compiles them once into a table that
 * every CStyleLexer shares. Each rule pairs a pattern with a token code and a binding level. The
 * grammar folds a binary operator only while it is parsing the level equal to that token's value,
 * so larger numbers bind tighter.
 */
#include "debug/expressions/CStyleLexer.h"

namespace orrin {

// The first match wins, so longer spellings come before their prefixes. "0x1F" reaches the hex
// rule before the decimal rule could take "0", "1.5" is a float before "1" is a decimal, and
// ">>>=" is tried before ">>>", ">>=" and ">>". In the third column '*' at 9 beats '+' at 8, so a
// + b * c groups as a + (b * c).
std::vector<LexerRule> CStyleLexer::rules() {
    // Order matters: the first rule that matches at the position wins.
    return {
        {"[\\s]+", kTokWhitespace, 10, true},
        {"\"[^\"]*\"", kTokString, 10},
        {"0x[0-9A-Fa-f]*U?L?L?u?l?l?", kTokHex, 10},
        {"0b[0-1]*", kTokBinary, 10},
        {"\\d+\\.\\d+", kTokFloat, 10},
        {"\\d+U?L?L?u?l?l?", kTokDecimal, 10},
        {"[A-Za-z_$][A-Za-z_0-9$]*", kTokIdentifier, 10},
        {"@[A-Za-z_0-9]*", kTokRegister, 10},
        {";", kTokSemicolon, 10},
        {"::", kTokScope, 10},
        {":", kTokColon, 10},
        {"\\(", kTokLeftParen, 10},
        {"\\)", kTokRightParen, 10},
        {"\\[", kTokLeftBracket, 10},
        {"\\]", kTokRightBracket, 10},
        {"\\{", kTokLeftBrace, 10},
        {"\\}", kTokRightBrace, 10},
        {"\\.", kTokDot, 10},
        {"->", kTokArrow, 10},
        {"\\+\\+", kTokIncrement, 10},
        {"\\-\\-", kTokDecrement, 10},
        {"!=", kTokNotEqual, 5},
        {"!", kTokNot, 10},
        {"~", kTokTilde, 10},
        {"\\*=", kTokStarAssign, -3},
        {"\\*", kTokStar, 9},
        {"/=", kTokSlashAssign, -3},
        {"/", kTokSlash, 9},
        {"%=", kTokPercentAssign, -3},
        {"%", kTokPercent, 9},
        {"\\+=", kTokPlusAssign, -3},
        {"\\+", kTokPlus, 8},
        {"\\-=", kTokMinusAssign, -3},
        {"-", kTokMinus, 8},
        {"<<=", kTokShiftLeftAssign, -3},
        {"<<", kTokShiftLeft, 7},
        {">>>=", kTokShiftRightUnsignedAssign, -3},
        {">>>", kTokShiftRightUnsigned, 7},
        {">>=", kTokShiftRightAssign, -3},
        {">>", kTokShiftRight, 7},
        {"<=", kTokLessEqual, 6},
        {"<", kTokLess, 6},
        {">=", kTokGreaterEqual, 6},
        {">", kTokGreater, 6},
        {"==", kTokEqual, 5},
        {"\\^=", kTokCaretAssign, -3},
        {"\\^", kTokCaret, 3},
        {"&=", kTokAmpersandAssign, -3},
        {"&&", kTokLogicalAnd, 1},
        {"&", kTokAmpersand, 4},
        {"\\|=", kTokPipeAssign, -3},
        {"\\|\\|", kTokLogicalOr, 0},
        {"\\|", kTokPipe, 2},
        {"\\?", kTokQuestion, -1},
        {"=", kTokAssign, -2},
        {",", kTokComma, -4},
    };
}

std::shared_ptr<const LexerRuleTable> CStyleLexer::ruleTable() {
    // A function-local static, so the rules are compiled on the first call only and every later
    // call returns the same shared table.
    static const auto table = std::make_shared<const LexerRuleTable>(rules());
    return table;
}

CStyleLexer::CStyleLexer() : Lexer(ruleTable()) {}

}  // namespace orrin
