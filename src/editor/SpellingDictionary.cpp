/*
 * Builds a set of words from a text file and says whether a word is in it. fromFile trims each
 * line and adds every non-empty line not starting with '#'. accepts tries the word as written,
 * then with ASCII capitals lowered.
 */
#include "editor/SpellingDictionary.h"

#include "base/FileUtil.h"
#include "editor/TextEncoding.h"

namespace orrin {

WordListDictionary WordListDictionary::fromFile(const std::string& path) {
    WordListDictionary dictionary;
    std::u16string text = utf8ToUtf16(readFileText(path));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string_view line(text.data() + start, end - start);
        // Trailing CR, spaces and tabs are dropped, so "word \r" from a CRLF file is stored as
        // "word".
        while (!line.empty() && (line.back() == u'\r' || line.back() == u' ' || line.back() == u'\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == u' ' || line.front() == u'\t')) line.remove_prefix(1);
        if (!line.empty() && line.front() != u'#') dictionary.addWord(line);
        // On the last line `end` equals the size, so `start` passes it and the loop ends; a final
        // line feed adds no empty line.
        start = end + 1;
    }
    return dictionary;
}

void WordListDictionary::addWord(std::u16string_view word) {
    words_.emplace(word);
}

bool WordListDictionary::accepts(std::u16string_view word) const {
    if (words_.count(std::u16string(word))) return true;
    std::u16string lower(word);
    bool changed = false;
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z') {
            // Only ASCII A–Z is folded, e.g. 'R' (0x52) becomes 'r' (0x72); other letters keep
            // their case.
            c = static_cast<char16_t>(c + 32);
            changed = true;
        }
    }
    // A word without capitals was already looked up unchanged, so it is not looked up twice.
    return changed && words_.count(lower) != 0;
}

}  // namespace orrin
