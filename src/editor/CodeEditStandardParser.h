// The C-family parser, configured per language by its keyword lists.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

#include <cstdint>
#include <string>

namespace orrin {

class CodeEditStandardParser : public CodeEditParser {
public:
    // Line states; a literal continued over a line end carries its quote
    // character ('"' or '\'') as the state.
    enum LineState {
        Code = 0,
        BlockComment = 1,
        PreprocessorLine = 2,
        DocComment = 3,
        DocVerbatim = 4,  // inside a code or verbatim block of a documentation comment
    };

    struct Options {
        bool caseSensitive = true;
        // A further line-comment opening besides "//" (for example "'").
        std::u16string lineComment;
        // Characters besides letters, digits and "_" that belong to words.
        std::u16string extraWordChars;
    };

    explicit CodeEditStandardParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    CodeEditStandardParser(const Options& options, std::shared_ptr<CodeEditEnvironment> environment);

    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

protected:
    // The three keyword lists: the first two give the keyword style, the
    // third the preprocessor style.
    void addKeywords(std::initializer_list<const char*> words) { keywords_.add(words, style::Keyword); }
    void addKeywords2(std::initializer_list<const char*> words) { keywords_.add(words, style::Keyword); }
    void addKeywords3(std::initializer_list<const char*> words) { keywords_.add(words, style::Preprocessor); }

    void colourCode(const char16_t* p, const char16_t* end, StyledTextWriter& out, int& braceDepth);
    // Colours documentation text (state DocComment or DocVerbatim) up to the
    // line end or a closing "*/", which it writes and leaves state Code after.
    const char16_t* colourDocComment(const char16_t* p, const char16_t* end, StyledTextWriter& out);

private:
    bool isWordStart(char16_t c) const;
    bool isWordChar(char16_t c) const;
    const char16_t* colourLiteral(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                  char16_t quote);
    const char16_t* colourBlockComment(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                       bool atOpening);
    const char16_t* colourDocCommand(const char16_t* p, const char16_t* end, StyledTextWriter& out);

    Options options_;
    KeywordTable keywords_;
    // Word-start and word-character flags of the units below 256, extra word
    // characters included, so the scan of a word is one load per unit.
    static constexpr uint8_t kWordStart = 1, kWordChar = 2;
    uint8_t wordClass_[256] = {};
    char16_t lineCommentFirst_ = 0;
};

}  // namespace orrin
