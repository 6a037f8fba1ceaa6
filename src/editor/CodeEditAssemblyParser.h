// GNU assembler source for Arm and RISC-V: comments ("@", "//", "#", "/* */"),
// labels, directives, mnemonics, registers, numbers and preprocessor lines of
// ".S" files.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditAssemblyParser : public CodeEditParser {
public:
    enum LineState { Code = 0, BlockComment = 1 };

    explicit CodeEditAssemblyParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

    // Adds the Arm and RISC-V register names (core, floating point, system)
    // to a case-insensitive table in the register style.
    static void addRegisterNames(KeywordTable& table);

private:
    const char16_t* colourBlockComment(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                       bool atOpening);
    const char16_t* colourHash(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                               bool statementStart);

    KeywordTable registers_{false};
    KeywordTable preprocessor_;
};

}  // namespace orrin
