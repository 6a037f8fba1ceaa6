#include "editor/KeywordTable.h"

#include "editor/CharClass.h"

namespace orrin {

void KeywordTable::add(std::initializer_list<const char*> words, int style) {
    for (const char* word : words) {
        std::u16string text;
        for (const char* p = word; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
        add(text, style);
    }
}

void KeywordTable::add(std::u16string_view word, int style) {
    std::u16string text(word);
    if (!caseSensitive_) {
        for (char16_t& c : text) c = chars::toLowerAscii(c);
    }
    if (text.empty() || (!slots_.empty() && slots_[slotOf(text, hash(text))].style >= 0)) return;
    storage_.push_back(std::move(text));
    const std::u16string& stored = storage_.back();
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        for (const Slot& slot : old) {
            if (!slot.word.empty()) insert(slot.word, slot.style);
        }
    }
    insert(stored, style);
    ++count_;
    if (stored.size() > longest_) longest_ = stored.size();
}

uint32_t KeywordTable::hash(std::u16string_view word) {
    uint32_t h = 2166136261u;  // FNV-1a over the code units
    for (char16_t c : word) h = (h ^ c) * 16777619u;
    return h;
}

size_t KeywordTable::slotOf(std::u16string_view word, uint32_t wordHash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = wordHash & mask;; i = (i + 1) & mask) {
        if (slots_[i].word.empty() || slots_[i].word == word) return i;
    }
}

void KeywordTable::insert(std::u16string_view word, int style) {
    slots_[slotOf(word, hash(word))] = Slot{word, style};
}

int KeywordTable::find(const char16_t* begin, const char16_t* end) const {
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0 || length > longest_) return -1;
    std::u16string_view word(begin, length);
    char16_t lowered[64];
    if (!caseSensitive_ && length <= sizeof lowered / sizeof lowered[0]) {
        for (size_t i = 0; i < length; ++i) lowered[i] = chars::toLowerAscii(begin[i]);
        word = std::u16string_view(lowered, length);
    }
    return slots_[slotOf(word, hash(word))].style;
}

}  // namespace orrin
