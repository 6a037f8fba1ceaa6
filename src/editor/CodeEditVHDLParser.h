// VHDL: "--" line comments and "/* */" block comments (carried over lines),
// reserved words in any case, string, character, bit-string and based
// literals, and attributes after a tick ("clk'event").
//
// Style choices: the standard packages' types and functions as keywords of
// the second list, attributes in the preprocessor style.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditVHDLParser : public CodeEditParser {
public:
    enum LineState { Code = 0, BlockComment = 1 };

    explicit CodeEditVHDLParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    const char16_t* colourNumber(const char16_t* p, const char16_t* end, StyledTextWriter& out) const;

    KeywordTable keywords_{false};
};

}  // namespace orrin
