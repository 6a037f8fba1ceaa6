/*
 * Supplies the settings the parsers read: a reader over host settings, the comment tag lists built
 * from it, and the spelling-check switch. settingsFromText parses "key = value" text into a map
 * shared by the reader it returns, and setting forwards a key to whatever reader was given.
 * commentTags and spellingDictionary each read their settings on first use and cache the answer,
 * so the same environment does not see later changes to the settings.
 */
#include "editor/CodeEditEnvironment.h"

#include "editor/CodeEditStyles.h"
#include "editor/TextEncoding.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace orrin {

namespace {

std::vector<std::u16string> splitWords(const std::string& value) {
    std::vector<std::u16string> words;
    std::u16string text = utf8ToUtf16(value);
    std::u16string word;
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u',' || c == u';' || c == u'\n' || c == u'\r') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool contains(const std::vector<std::u16string>& list, std::u16string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

int CommentTags::styleOf(std::u16string_view word) const {
    if (contains(fixme, word)) return style::Fixme;
    if (contains(attention, word)) return style::Attention;
    if (contains(lint, word)) return style::Lint;
    return -1;
}

CommentTags CodeEditEnvironment::defaultCommentTags() {
    return {{u"FIXME", u"TODO", u"XXX", u"BUG"},
            {u"NOTE", u"ATTENTION", u"WARNING", u"HACK", u"IMPORTANT"},
            {u"lint", u"NOLINT", u"NOLINTNEXTLINE"}};
}

CodeEditEnvironment::SettingReader CodeEditEnvironment::settingsFromText(std::string_view text) {
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
        return s;
    };
    auto settings = std::make_shared<std::map<std::string, std::string>>();
    int lineNumber = 0;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        // A trailing "\r" is trimmed, so CRLF text parses the same way.
        std::string_view line = trimmed(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Every line is counted, blank and "#" lines included, so the error names the line as it
        // is numbered in the text.
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;
        // The line is split at the first "=": "a = b = c" stores key "a" with value "b = c". A
        // repeated key keeps its last value.
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": expected \"key = value\"");
        (*settings)[std::string(trimmed(line.substr(0, equals)))] =
            std::string(trimmed(line.substr(equals + 1)));
    }
    // The map is held by a shared pointer so every copy of the reader shares it; keys and values
    // were copied out, so the text need not outlive the reader.
    return [settings](const std::string& key) -> std::optional<std::string> {
        auto found = settings->find(key);
        if (found == settings->end()) return std::nullopt;
        return found->second;
    };
}

std::optional<std::string> CodeEditEnvironment::setting(const char* key) const {
    if (!reader_) return std::nullopt;
    return reader_(key);
}

const CommentTags& CodeEditEnvironment::commentTags() {
    if (!tags_) {
        CommentTags tags = defaultCommentTags();
        // A list is replaced only when its setting exists; a value that is set but empty leaves
        // that list empty.
        if (auto v = setting(kFixmeTagsKey)) tags.fixme = splitWords(*v);
        if (auto v = setting(kAttentionTagsKey)) tags.attention = splitWords(*v);
        if (auto v = setting(kLintTagsKey)) tags.lint = splitWords(*v);
        tags_ = std::move(tags);
    }
    return *tags_;
}

const SpellingDictionary* CodeEditEnvironment::spellingDictionary() {
    // Without a dictionary, the spelling setting is never read.
    if (!dictionary_) return nullptr;
    // Read once. An unset value means on, and only the exact words true, 1, yes and on count, so
    // "True" turns checking off.
    if (!spellChecking_) {
        auto v = setting(kSpellCheckingKey);
        spellChecking_ = !v || *v == "true" || *v == "1" || *v == "yes" || *v == "on";
    }
    return *spellChecking_ ? dictionary_.get() : nullptr;
}

}  // namespace orrin
