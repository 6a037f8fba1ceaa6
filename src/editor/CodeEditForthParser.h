// Forth source: words are separated by blanks; "\" and "( ... )" comments
// (the latter carried across lines), string words (." s" c" abort"),
// numbers in any of the base prefixes, control and defining words, and the
// names that defining words introduce (in the function style).
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditForthParser : public CodeEditParser {
public:
    enum LineState { Code = 0, ParenComment = 1 };

    explicit CodeEditForthParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    const char16_t* colourParenComment(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                       bool atOpening);

    KeywordTable keywords_{false};
    KeywordTable definingWords_{false};
    KeywordTable stringWords_{false};
};

}  // namespace orrin
