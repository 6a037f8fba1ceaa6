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
    if (styles_.count(text)) return;
    storage_.push_back(std::move(text));
    const std::u16string& stored = storage_.back();
    styles_.emplace(std::u16string_view(stored), style);
    if (stored.size() > longest_) longest_ = stored.size();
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
    auto it = styles_.find(word);
    return it == styles_.end() ? -1 : it->second;
}

}  // namespace orrin
