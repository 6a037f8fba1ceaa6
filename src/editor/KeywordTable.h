// Maps words to styles. Lookups take a view of the line, so colouring a word
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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
    // Open addressing over a power-of-two array kept at most half full: a
    // word that is no keyword (most words of a program) costs one hash and
    // usually one probe of an empty slot.
    struct Slot {
        std::u16string_view word;  // empty: free
        int style = -1;
    };
    static uint32_t hash(std::u16string_view word);
    // The slot holding `word`, or the free slot where it would go.
    size_t slotOf(std::u16string_view word, uint32_t wordHash) const;
    void insert(std::u16string_view word, int style);

    bool caseSensitive_;
    size_t longest_ = 0;
    size_t count_ = 0;
    std::deque<std::u16string> storage_;
    std::vector<Slot> slots_;
};

}  // namespace orrin
