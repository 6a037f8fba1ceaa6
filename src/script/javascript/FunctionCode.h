// The compiler's output: one FunctionCode per function and one for the
// script's own top-level code, gathered in a CompiledScript.
#pragma once

#include "script/javascript/NameTable.h"
#include "script/javascript/Opcode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orrin::js {

struct FunctionCode;

struct Constant {
    enum class Kind : uint8_t { Number, String, Name, Function };
    Kind kind = Kind::Number;
    // Strings short enough to be likely property keys are interned too, so
    // that STR can push them as names and o["key"] needs no hashing.
    bool interned = false;
    double number = 0;
    NameId name = 0;      // Name constants, and interned String constants
    std::u16string text;  // String constants
    std::shared_ptr<const FunctionCode> function;
};

struct FunctionCode {
    std::u16string name;  // "anonymous" for unnamed function expressions
    bool isScript = false;
    int firstLine = 0;

    // Arguments are addressed by index (A forms). Locals (L forms) are the
    // `var`s and function declarations first, then hidden slots the compiler
    // uses (catch variables, `arguments`, temporaries). Global code keeps its
    // `var`s on the global object and has hidden slots only.
    std::vector<NameId> parameterNames;
    std::vector<NameId> localNames;  // hidden temporaries are named " temp"
    uint16_t parameterCount() const { return uint16_t(parameterNames.size()); }
    uint16_t localCount() const { return uint16_t(localNames.size()); }

    // Script code only: the names its `var` statements and function
    // declarations create on the global object (undefined until assigned).
    std::vector<NameId> globalVariableNames;

    // Set when the function's own `arguments` object is used: the machine
    // stores it in this local on entry.
    int argumentsLocal = -1;
    // Inner functions refer to this function's variables (AM/LM forms), so
    // its activation must outlive the call.
    bool hasCapturedVariables = false;
    // The function uses `with`, or calls something named eval: names may be
    // looked up through the scope chain at run time.
    bool usesDynamicScope = false;

    std::vector<uint8_t> code;
    std::vector<uint32_t> lines;  // source line of every code byte
    std::vector<Constant> constants;
    // The greatest depth the value stack reaches in this function.
    int maxStack = 0;
};

struct CompiledScript {
    std::string name;
    // The names that instructions and constants refer to; shared with the
    // context that runs the script.
    std::shared_ptr<NameTable> names;
    std::shared_ptr<const FunctionCode> main;
};

}  // namespace orrin::js
