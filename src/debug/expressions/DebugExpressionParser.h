// Base of the contexts that evaluate expressions against a program being
// debugged: the names, types, registers and memory come from the program's
// debugging information and from the target, not from the expression.
#pragma once

#include "debug/expressions/ExpressionParser.h"

#include <cstdint>
#include <optional>

namespace orrin {

class DebugExpressionParser : public ExpressionParser {
public:
    // Where code-relative names are resolved (the current program counter);
    // unset means only global names are visible.
    void setProgramCounter(std::optional<std::uint64_t> pc) { programCounter_ = pc; }
    const std::optional<std::uint64_t>& programCounter() const { return programCounter_; }

private:
    std::optional<std::uint64_t> programCounter_;
};

}  // namespace orrin
