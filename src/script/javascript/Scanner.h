// Turns script text (16-bit characters) into tokens, one at a time, with one
// token of look-ahead for the parser.
#pragma once

#include "script/javascript/NameTable.h"

#include <string>
#include <string_view>

namespace orrin::js {

struct Token {
    int code = 0;
    int line = 1;
    // Set when a line feed or carriage return came between the previous token
    // and this one; a statement may end there without a ';'.
    bool lineBreakBefore = false;
    double number = 0;    // number literals
    NameId name = 0;      // identifiers
    std::u16string text;  // string literals
};

class Scanner {
public:
    Scanner(std::u16string_view source, std::string scriptName, NameTable& names);

    // Moves to the next token and returns its code.
    int next();
    // The token after the current one, without moving.
    const Token& peek();
    const Token& current() const { return current_; }

    // Throws the syntax error `message` at the current token's line.
    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void failAt(const std::string& message, int line) const;
    const std::string& scriptName() const { return scriptName_; }

private:
    void scan(Token& token);
    void skipSpaceAndComments(Token& token);
    void scanNumber(Token& token);
    void scanString(Token& token, char16_t quote);
    void scanIdentifier(Token& token);
    int scanOperator(char16_t c);
    bool take(char16_t c);
    int hexEscape(int digits, int line);

    std::u16string_view src_;
    size_t pos_ = 0;
    int line_ = 1;
    std::string scriptName_;
    NameTable& names_;
    Token current_;
    Token ahead_;
    bool hasAhead_ = false;
};

}  // namespace orrin::js
