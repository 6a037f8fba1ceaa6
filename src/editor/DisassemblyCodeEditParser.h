// Disassembly listings as the GNU disassembler and the debugger's view print
// them: "8000004:\t4b02      \tldr\tr3, [pc, #8]\t@ (8000010 <main+0x10>)".
// Addresses and instruction bytes are in the disassembly style, mnemonics are
// keywords, registers, immediates and "<symbol+offset>" references have their
// styles, and comments ("@", ";", "//", "# ") run to the line end. Label lines
// ("08000000 <main>:") colour the symbol as a function; section headings are
// in the preprocessor style; any other line (interleaved source) is text.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class DisassemblyCodeEditParser : public CodeEditParser {
public:
    explicit DisassemblyCodeEditParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    // The instruction after "address:": bytes, mnemonic, operands, comment.
    void colourInstruction(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    void colourOperands(const char16_t* p, const char16_t* end, StyledTextWriter& out);

    KeywordTable registers_{false};
};

}  // namespace orrin
