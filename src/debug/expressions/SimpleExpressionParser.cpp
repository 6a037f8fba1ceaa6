/*
 * Keeps one function-local static parser, constructed on the first call.
 */
#include "debug/expressions/SimpleExpressionParser.h"

namespace orrin {

SimpleExpressionParser& SimpleExpressionParser::shared() {
    static SimpleExpressionParser parser;
    return parser;
}

}  // namespace orrin
