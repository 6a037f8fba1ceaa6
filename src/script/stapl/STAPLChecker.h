// The semantic check of a parsed program: names resolved to frame and data
// block slots, undeclared names repaired with a warning, assignments and
// operand kinds checked.
#pragma once

#include "script/stapl/STAPLParser.h"

namespace orrin::stapl {

enum class ValueType : uint8_t { Int, Bool, BoolArray, IntArray, String };

void checkSTAPL(STAPLTree& tree, STAPLDiagnostics& diagnostics,
                const std::function<void(const std::string&)>& log);

}  // namespace orrin::stapl
