// A syntax-colouring parser: turns one line of a document into styled text
// (see CodeEditStyles.h for the encoding).
//
// A parser carries state from one line to the next (an open block comment, an
// open tag), so a document is coloured line by line in order, each line
// starting from the state in which the previous one ended.
#pragma once

#include "editor/CodeEditEnvironment.h"
#include "editor/StyledTextWriter.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orrin {

class CodeEditParser {
public:
    // Parsers without an environment use the built-in settings.
    explicit CodeEditParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    virtual ~CodeEditParser();
    CodeEditParser(const CodeEditParser&) = delete;
    CodeEditParser& operator=(const CodeEditParser&) = delete;

    // Colours the 0-terminated `line` into `output` and returns the position
    // just past the terminating 0 written there. `output` must hold at least
    // outputCapacity(length of line) code units. A null line writes only the
    // terminating 0. `braceDepth` is the caller's counter, which C-family
    // parsers raise at "{" and lower at "}".
    virtual char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) = 0;

    // The bracket characters, escaped for a regular expression.
    virtual std::u16string brackets() const;

    // The most code units any parser writes for a line of `lineLength` units.
    static constexpr size_t outputCapacity(size_t lineLength) { return 6 * lineLength + 4; }

    // Colours a line given as a view (up to its first 0 unit, if any) and
    // returns the styled text without its terminating 0.
    std::u16string parseLine(std::u16string_view line, int& braceDepth);
    std::u16string parseLine(std::u16string_view line);

    // The state carried to the next line (0: nothing open). An editor keeps
    // it per line to recolour from the middle of a document.
    int lineState() const { return state_; }
    void setLineState(int state) { state_ = state; }

protected:
    static const char16_t* lineEnd(const char16_t* line);

    // Colours comment text [p, end) in the comment style. Directly after a
    // comment opening (`atOpening`) the first word is looked up in the comment
    // tag lists; words the spelling dictionary rejects are marked.
    void colourCommentText(StyledTextWriter& out, const char16_t* p, const char16_t* end, bool atOpening);

    CodeEditEnvironment& environment() { return *environment_; }

    int state_ = 0;

private:
    void colourSpelling(StyledTextWriter& out, const char16_t* p, const char16_t* end,
                        const SpellingDictionary& dictionary);

    std::shared_ptr<CodeEditEnvironment> environment_;
};

// Colours every line in the text style: for files of no known language.
class CodeEditPlainTextParser : public CodeEditParser {
public:
    using CodeEditParser::CodeEditParser;
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;
};

}  // namespace orrin
