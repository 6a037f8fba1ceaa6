/*
 * Maps a style number to its colour-scheme name. The table is indexed by the style constants, so
 * its order must follow them one for one, with exactly style::Count entries.
 */
#include "editor/CodeEditStyles.h"

namespace orrin {

const char* codeEditStyleName(int styleNumber) {
    static const char* const names[style::Count] = {"Text",
                                                    "Literal",
                                                    "Comment",
                                                    "Keyword",
                                                    "Disassembly",
                                                    "XML Markup",
                                                    "Preprocessor Control",
                                                    "Operator",
                                                    "Register",
                                                    "Function",
                                                    "FIXME",
                                                    "ATTENTION",
                                                    "Lint",
                                                    "DocGen Keyword",
                                                    "DocGen Argument",
                                                    "DocGen Code/Verbatim",
                                                    "XML Attribute"};
    // Negative numbers and numbers from style::Count upward give "", so callers need no separate
    // range check.
    if (styleNumber < 0 || styleNumber >= style::Count) return "";
    return names[styleNumber];
}

}  // namespace orrin
