/*
 * Scans the script once with a line counter and emits tokens that are views into the text. Runs of
 * word characters become words, a quoted string becomes one word without its quotes, and every
 * other non-blank character becomes a one-character Punct token. Comments are skipped. Each run of
 * word characters goes through splitWord, which cuts out ":" and assignment operators so that
 * unspaced forms give the same tokens as spaced ones.
 */
#include "builder/LinkerScriptTokenizer.h"

#include <array>
#include <cstring>

namespace orrin {
namespace {

constexpr std::string_view kWordCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.$/\\~=+[]*?-!^:";

// Builds a 256-entry lookup table at compile time. Bytes not listed, such as the parentheses,
// braces, ";", ",", "<", ">", "&", "|" and the quote, are not word characters.
constexpr std::array<bool, 256> makeWordTable() {
    std::array<bool, 256> table{};
    for (char c : kWordCharacters) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> kWordTable = makeWordTable();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isCompoundAssignPrefix(char c) {
    return c == '+' || c == '-' || c == '*' || c == '/';
}

}  // namespace

bool LinkerScriptTokenizer::isWordCharacter(char c) {
    return kWordTable[static_cast<unsigned char>(c)];
}

void LinkerScriptTokenizer::splitWord(std::string_view word, int line, std::vector<LinkerScriptToken>& out) {
    size_t start = 0;
    auto emit = [&](size_t from, size_t to) {
        if (to > from) out.push_back({LinkerScriptToken::Word, word.substr(from, to - from), line});
    };
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == ':') {
            emit(start, i);
            emit(i, i + 1);
            start = i + 1;
        } else if (c == '=') {
            // "==" and "!=" are comparisons, not assignments; leave them.
            if ((i + 1 < word.size() && word[i + 1] == '=') ||
                (i > start && (word[i - 1] == '=' || word[i - 1] == '!')))
                continue;
            // "+=", "-=", "*=" and "/=" are cut out as one token: "x+=4" gives x, "+=", 4.
            size_t opStart = i;
            if (i > start && isCompoundAssignPrefix(word[i - 1])) opStart = i - 1;
            emit(start, opStart);
            emit(opStart, i + 1);
            start = i + 1;
        }
    }
    emit(start, word.size());
}

std::vector<LinkerScriptToken> LinkerScriptTokenizer::tokenize(std::string_view text) {
    std::vector<LinkerScriptToken> tokens;
    int line = 1;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (isSpace(c)) {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            // A comment; one that never ends takes the rest of the script.
            size_t end = text.find("*/", i + 2);
            size_t stop = end == std::string_view::npos ? n : end + 2;
            // Newlines inside the comment still advance line, so later tokens report the line they
            // are really on.
            for (size_t k = i; k < stop; ++k) line += text[k] == '\n';
            i = stop;
        } else if (c == '"') {
            size_t end = text.find('"', i + 1);
            size_t stop = end == std::string_view::npos ? n : end;
            // The quoted text becomes a single word with its blanks kept, as in "common file.ld".
            // An unclosed quote takes the rest of the script.
            tokens.push_back({LinkerScriptToken::Word, text.substr(i + 1, stop - i - 1), line});
            for (size_t k = i; k < stop; ++k) line += text[k] == '\n';
            i = stop == n ? n : stop + 1;
        } else if (isWordCharacter(c)) {
            size_t start = i;
            // A comment may follow a word without a blank ("_end/* x */").
            while (i < n && isWordCharacter(text[i]) && !(text[i] == '/' && i + 1 < n && text[i + 1] == '*'))
                ++i;
            splitWord(text.substr(start, i - start), line, tokens);
        } else {
            tokens.push_back({LinkerScriptToken::Punct, text.substr(i, 1), line});
            ++i;
        }
    }
    return tokens;
}

}  // namespace orrin
