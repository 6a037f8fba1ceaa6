// A table-driven lexer: an ordered list of rules (regular expression, token
// code, precedence). At each position the first rule, in list order, whose
// match starts exactly there gives the token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct Token {
    int code = 0;
    int precedence = 0;
    std::string_view text;  // a view into the lexer's input
    std::size_t offset = 0;
};

struct LexerRule {
    std::string pattern;
    int code = 0;
    int precedence = 0;
    bool dropped = false;  // white space and the like: matched, never returned
};

// The compiled form of a rule list; immutable once built, so one table can be
// shared by every lexer of a language.
class LexerRuleTable {
public:
    explicit LexerRuleTable(std::vector<LexerRule> rules);
    ~LexerRuleTable();
    LexerRuleTable(const LexerRuleTable&) = delete;
    LexerRuleTable& operator=(const LexerRuleTable&) = delete;

    const std::vector<LexerRule>& rules() const { return rules_; }
    // Indexes of the rules that can match text starting with this byte, in
    // rule order. Rules that cannot start with the byte are left out, which
    // keeps first-match-wins while trying only a handful of rules per token.
    const std::vector<std::uint8_t>& candidatesFor(unsigned char byte) const { return byFirstByte_[byte]; }

    // Length of the match of rule `index` anchored at `offset` of `text`, or
    // 0 when it does not match there. `scratch` is caller-owned match data.
    std::size_t matchAt(std::size_t index, std::string_view text, std::size_t offset, void* scratch) const;
    void* createScratch() const;
    static void destroyScratch(void* scratch);

private:
    struct Compiled;
    std::vector<LexerRule> rules_;
    std::vector<std::unique_ptr<Compiled>> compiled_;
    std::array<std::vector<std::uint8_t>, 256> byFirstByte_;
};

class Lexer {
public:
    // End of input has this code; its precedence is 10 like every token that
    // is not a binary operator.
    static constexpr int kEndOfInput = 0;
    static constexpr int kNoOperatorPrecedence = 10;

    explicit Lexer(std::shared_ptr<const LexerRuleTable> table);
    virtual ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Takes a copy of the text and reads the first token.
    void reset(std::string_view text);
    const Token& current() const { return current_; }
    // Moves to the next token; throws ParserException "unrecognised token: ..."
    // when no rule matches.
    void advance();
    const std::string& input() const { return input_; }

private:
    std::shared_ptr<const LexerRuleTable> table_;
    void* scratch_;
    std::string input_;
    std::size_t position_ = 0;
    Token current_;
};

}  // namespace orrin
