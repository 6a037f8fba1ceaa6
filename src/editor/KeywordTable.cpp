/*
 * Fills and queries the hash slots of KeywordTable. add keeps each new word in a deque, whose
 * elements stay in place as more are pushed, so slots can point into them; the slot array grows
 * before it would pass half full, and every stored word is reinserted into the new array.
 */
#include "editor/KeywordTable.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

void KeywordTable::add(std::initializer_list<const char*> words, int style) {
    for (const char* word : words) {
        std::u16string text;
        // Each byte is widened without sign extension, so a byte of 0x80 or above becomes the unit
        // of that same value.
        for (const char* p = word; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
        add(text, style);
    }
}

void KeywordTable::add(std::u16string_view word, int style) {
    std::u16string text(word);
    if (!caseSensitive_) {
        for (char16_t& c : text) c = chars::toLowerAscii(c);
    }
    if (text.empty() || (!slots_.empty() && slots_[slotOf(text.data(), text.size())].style >= 0)) return;
    storage_.push_back(std::move(text));
    const std::u16string& stored = storage_.back();
    // With 32 words in 64 slots, adding the 33rd word grows the array to 128.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        for (const Slot& slot : old) {
            if (slot.word) insert(slot.word, slot.length, slot.style);
        }
    }
    insert(stored.data(), stored.size(), style);
    ++count_;
    if (stored.size() > longest_) longest_ = stored.size();
    lengths_ |= stored.size() < 64 ? uint64_t(1) << stored.size() : 0;
}

void KeywordTable::insert(const char16_t* word, size_t length, int style) {
    slots_[slotOf(word, length)] = Slot{word, uint32_t(length), style};
}

// Words longer than the buffer are looked up as written.
int KeywordTable::findLowered(const char16_t* begin, size_t length) const {
    char16_t lowered[64];
    if (length > sizeof lowered / sizeof lowered[0]) return slots_[slotOf(begin, length)].style;
    for (size_t i = 0; i < length; ++i) lowered[i] = chars::toLowerAscii(begin[i]);
    return slots_[slotOf(lowered, length)].style;
}

}  // namespace orrin
