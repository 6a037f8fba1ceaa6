// BASIC in two dialects. The structured dialect ("basic") has SUB/FUNCTION
// blocks, labels ending in ":" and "'" comments; the classic dialect
// ("classic-basic") numbers its lines, and the number that starts a line is
// coloured as its label. Both take REM and "'" remarks, "" quoted strings
// without escapes, &H/&O/&B based numbers and type suffixes ($ % ! # &).
//
// Style choices: line numbers and labels in the function style, built-in
// functions and statements both as keywords, DATA items as literals.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditCoreBASICParser : public CodeEditParser {
public:
    enum class Dialect { Structured, Classic };

    explicit CodeEditCoreBASICParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr,
                                     Dialect dialect = Dialect::Structured);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    // Colours the statement label at the start of a line (a line number, or
    // "name:" in the structured dialect) and returns the position after it.
    const char16_t* colourLabel(const char16_t* p, const char16_t* end, StyledTextWriter& out) const;
    const char16_t* colourNumber(const char16_t* p, const char16_t* end, StyledTextWriter& out) const;

    Dialect dialect_;
    KeywordTable keywords_{false};
};

}  // namespace orrin
