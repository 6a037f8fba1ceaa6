// Serial vector files: commands (SIR, SDR, RUNTEST...), their parameter
// names (TDI, TDO, MASK...), TAP state names, numbers, "( hex data )" that
// may run over many lines, ";" ending a statement, and "!" or "//" comments.
//
// Style choices: commands as keywords, parameter names in the preprocessor
// style, TAP states in the register style, data and numbers as literals.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditSVFParser : public CodeEditParser {
public:
    enum LineState { Code = 0, Data = 1 };

    explicit CodeEditSVFParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    // Colours data up to and including ")" (or to the line end, staying in Data).
    const char16_t* colourData(const char16_t* p, const char16_t* end, StyledTextWriter& out);

    KeywordTable words_{false};
};

}  // namespace orrin
