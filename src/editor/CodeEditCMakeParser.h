// CMake scripts: commands, control flow, variable references, generator
// expressions, quoted and bracket arguments and comments, with quoted and
// bracket arguments and bracket comments carried across lines.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditCMakeParser : public CodeEditParser {
public:
    // The low byte of the line state is the construct left open; for bracket
    // forms the number of "=" in the bracket is kept above it.
    enum LineState { Code = 0, BracketComment = 1, BracketArgument = 2, QuotedArgument = 3 };

    explicit CodeEditCMakeParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    const char16_t* colourBracket(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourQuoted(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourVariable(const char16_t* p, const char16_t* end, StyledTextWriter& out);

    KeywordTable controlCommands_{false};
    KeywordTable argumentKeywords_;
    int genexDepth_ = 0;
};

}  // namespace orrin
