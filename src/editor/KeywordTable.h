// Maps words to styles. Lookups take a view of the line, so colouring a word
// allocates nothing.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orrin {

class KeywordTable {
public:
    explicit KeywordTable(bool caseSensitive = true) : caseSensitive_(caseSensitive) {}

    // Adds words with a style; a word already present keeps its first style.
    void add(std::initializer_list<const char*> words, int style);
    void add(std::u16string_view word, int style);

    // The style of a word, or -1. A case-insensitive table lower-cases the
    // word before looking it up (its own words are stored lower-cased).
    int find(const char16_t* begin, const char16_t* end) const;
    bool contains(const char16_t* begin, const char16_t* end) const { return find(begin, end) >= 0; }

private:
    bool caseSensitive_;
    size_t longest_ = 0;
    std::deque<std::u16string> storage_;
    std::unordered_map<std::u16string_view, int> styles_;
};

}  // namespace orrin
