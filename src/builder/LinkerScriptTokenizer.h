// Splits a GNU ld script into tokens: words made of the characters that ld
// scripts use in names, numbers, file patterns and operators, and single
// punctuation characters (braces, parentheses, ";", ",", ">" ...). Comments
// are dropped; a quoted string is one word. Inside a word, ":" and "="
// (with its compound forms "+=" ...) stand alone, so that "ORIGIN=0x0" and
// ".text:" read like their spaced forms.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orrin {

struct LinkerScriptToken {
    enum Kind { Word, Punct };
    Kind kind = Word;
    std::string_view text;  // points into the script text
    int line = 1;

    bool is(std::string_view s) const { return text == s; }
    bool isPunct(char c) const { return kind == Punct && text.size() == 1 && text[0] == c; }
    bool isWord() const { return kind == Word; }
};

class LinkerScriptTokenizer {
public:
    static bool isWordCharacter(char c);

    // The tokens of `text`, which must outlive them.
    static std::vector<LinkerScriptToken> tokenize(std::string_view text);

private:
    static void splitWord(std::string_view word, int line, std::vector<LinkerScriptToken>& out);
};

}  // namespace orrin
