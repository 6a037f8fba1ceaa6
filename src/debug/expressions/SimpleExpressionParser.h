// The context-free expression parser: constants and arithmetic only; every
// lookup fails with a message. Used wherever no program is at hand (template
// conditions, the command line).
#pragma once

#include "debug/expressions/ExpressionParser.h"

namespace orrin {

class SimpleExpressionParser : public ExpressionParser {
public:
    // The shared instance, created on first use.
    static SimpleExpressionParser& shared();
};

}  // namespace orrin
