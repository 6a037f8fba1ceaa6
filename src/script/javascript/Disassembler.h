// Listings of compiled code, one line per instruction: the code offset, the
// mnemonic and the operands, with names and constants spelt out.
#pragma once

#include "script/javascript/FunctionCode.h"

#include <string>
#include <vector>

namespace orrin::js {

class Disassembler {
public:
    explicit Disassembler(const NameTable& names) : names_(names) {}

    // One function's listing, without the functions nested in it.
    // `enclosing` lists the functions around it, innermost last, so that
    // variables of enclosing functions can be shown by name.
    std::string function(const FunctionCode& function,
                         const std::vector<const FunctionCode*>& enclosing = {}) const;
    // A whole script: the top-level code, then every nested function in the
    // order they appear in the constant tables.
    std::string script(const CompiledScript& script) const;
    // One instruction at `pc`, without the offset; `size` receives its length.
    std::string instruction(const FunctionCode& function, size_t pc, size_t& size,
                            const std::vector<const FunctionCode*>& enclosing = {}) const;

private:
    std::string nameText(NameId id) const;
    std::string constantText(const FunctionCode& function, int index) const;
    std::string slotName(const FunctionCode& function, Op op, int slot) const;

    const NameTable& names_;
};

// The text of a string constant as a quoted literal, escapes included.
std::string quoteString(std::u16string_view text);

}  // namespace orrin::js
