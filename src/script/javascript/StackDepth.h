// Checks a compiled function's stack discipline and finds the greatest depth
// its value stack reaches, by following every path through the code once.
#pragma once

#include "script/javascript/FunctionCode.h"

#include <functional>
#include <string>

namespace orrin::js {

// Calls `fail` (which must throw) on an unknown opcode, a jump outside the
// code, a stack underflow or two paths that meet with different depths.
int computeMaxStack(const FunctionCode& function, const std::function<void(const std::string&)>& fail);

// Little-endian operand fields.
inline int readOperand16(const std::vector<uint8_t>& code, size_t at) {
    return code[at] | (code[at + 1] << 8);
}

}  // namespace orrin::js
