// The editor settings the parsers consult: the comment tag lists and spelling.
//
// The host supplies a reader for its environment settings; the tag lists are
// read once, the first time a comment is coloured, so a parser that never
// meets a comment never touches the settings.
#pragma once

#include "editor/SpellingDictionary.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct CommentTags {
    std::vector<std::u16string> fixme;
    std::vector<std::u16string> attention;
    std::vector<std::u16string> lint;

    // The style of a tag word (FIXME, ATTENTION, Lint, tried in that order),
    // or -1 when the word is in no list.
    int styleOf(std::u16string_view word) const;
};

class CodeEditEnvironment {
public:
    static constexpr const char* kFixmeTagsKey = "Text Editor/FIXME Tags";
    static constexpr const char* kAttentionTagsKey = "Text Editor/ATTENTION Tags";
    static constexpr const char* kLintTagsKey = "Text Editor/LINT Tags";
    static constexpr const char* kSpellCheckingKey = "Text Editor/Spell Checking";

    // Returns the value of a setting, or nothing when it is not set. A tag
    // list is a string of words separated by blanks, commas or semicolons.
    using SettingReader = std::function<std::optional<std::string>(const std::string& key)>;

    // Built-in defaults for every setting.
    CodeEditEnvironment() = default;
    explicit CodeEditEnvironment(SettingReader reader) : reader_(std::move(reader)) {}

    static CommentTags defaultCommentTags();

    // A reader over settings text: one "key = value" per line, blank lines
    // and lines starting with "#" ignored ("Text Editor/FIXME Tags = FIXME TODO").
    // Throws std::invalid_argument naming the line of a line without "=".
    static SettingReader settingsFromText(std::string_view text);

    const CommentTags& commentTags();
    // The dictionary to check comment words against, or null when spelling
    // checking is switched off or no dictionary is loaded.
    const SpellingDictionary* spellingDictionary();
    void setDictionary(std::shared_ptr<const SpellingDictionary> dictionary) {
        dictionary_ = std::move(dictionary);
    }

private:
    std::optional<std::string> setting(const char* key) const;

    SettingReader reader_;
    std::optional<CommentTags> tags_;
    std::optional<bool> spellChecking_;
    std::shared_ptr<const SpellingDictionary> dictionary_;
};

}  // namespace orrin
