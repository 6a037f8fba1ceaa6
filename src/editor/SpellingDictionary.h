// The dictionary the spelling checker consults for words in comments.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace orrin {

class SpellingDictionary {
public:
    virtual ~SpellingDictionary() = default;
    virtual bool accepts(std::u16string_view word) const = 0;
};

// A dictionary from a plain word list, one word per line ('#' starts a comment
// line). A word is accepted as written or, when it has capitals, in lower case
// ("Reset" at the start of a sentence matches "reset").
class WordListDictionary : public SpellingDictionary {
public:
    WordListDictionary() = default;
    // Throws HException "cannot open <path>" when the file cannot be read.
    static WordListDictionary fromFile(const std::string& path);

    void addWord(std::u16string_view word);
    size_t size() const { return words_.size(); }
    bool accepts(std::u16string_view word) const override;

private:
    std::unordered_set<std::u16string> words_;
};

}  // namespace orrin
