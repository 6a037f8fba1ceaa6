// Maps words to styles. Lookups take a view of the line, so colouring a word
// allocates nothing.
#pragma once

#include <algorithm>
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
    // Inline: it runs for every word of a document.
    int find(const char16_t* begin, const char16_t* end) const {
        size_t length = static_cast<size_t>(end - begin);
        if (length == 0 || length > longest_) return -1;
        if (length < 64 && !(lengths_ >> length & 1)) return -1;
        if (caseSensitive_) return slots_[slotOf(begin, length)].style;
        return findLowered(begin, length);
    }
    bool contains(const char16_t* begin, const char16_t* end) const { return find(begin, end) >= 0; }

private:
    // Open addressing over a power-of-two array kept at most half full: a
    // word that is no keyword (most words of a program) costs a hash of a
    // few units and usually one probe of an empty slot.
    struct Slot {
        const char16_t* word = nullptr;  // null: free
        uint32_t length = 0;
        int style = -1;
    };
    // From the length and three units, not every unit: keywords are short
    // and few, and most lookups are of identifiers that miss.
    static uint32_t hash(const char16_t* word, size_t length) {
        uint32_t h = uint32_t(length) * 0x9E3779B1u;
        h ^= word[0] * 0x85EBCA77u;
        h ^= word[length / 2] * 0x27D4EB2Fu;
        h ^= word[length - 1] * 0xC2B2AE3Du;
        return h ^ (h >> 15);
    }
    // The slot holding the word, or the free slot where it would go.
    size_t slotOf(const char16_t* word, size_t length) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(word, length) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.word) return i;
            if (slot.length == length && std::equal(word, word + length, slot.word)) return i;
        }
    }
    int findLowered(const char16_t* begin, size_t length) const;
    void insert(const char16_t* word, size_t length, int style);

    bool caseSensitive_;
    size_t longest_ = 0;
    size_t count_ = 0;
    // Bit n set when some word has n units (n < 64): most misses end here.
    uint64_t lengths_ = 0;
    std::deque<std::u16string> storage_;
    std::vector<Slot> slots_;
};

}  // namespace orrin
