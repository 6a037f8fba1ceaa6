// Compiles script text to byte code: scanner and parser build the tree, then
// each function is walked once to produce its instructions, line table and
// constant table. Syntax errors are thrown as ESSyntaxError with the script
// name and line. The instruction set, the operand encodings and the G, A,
// L, AM, LM, F, X and W operand forms are described in Opcode.h.
#pragma once

#include "script/javascript/FunctionCode.h"

#include <memory>
#include <string>
#include <string_view>

namespace orrin::js {

class Compiler {
public:
    // `names` is the table the running context uses; a new one is made when
    // none is given.
    // With `completionValue` the script's code returns the value of the
    // last expression statement it ran (eval, consoles); otherwise undefined.
    static CompiledScript compile(std::u16string_view source, const std::string& scriptName,
                                  std::shared_ptr<NameTable> names = nullptr, bool completionValue = false);
    // The same for UTF-8 text as read from a file.
    static CompiledScript compileUtf8(std::string_view source, const std::string& scriptName,
                                      std::shared_ptr<NameTable> names = nullptr,
                                      bool completionValue = false);
};

}  // namespace orrin::js
