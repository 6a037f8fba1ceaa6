/*
 * Maps token codes to the text used in messages and picks out the words reserved for future use.
 * Codes below 128 are single characters, 128 is end of input, and codes from 129 index a name
 * table whose null entries are codes with no name.
 */
#include "script/javascript/Token.h"

namespace orrin::js {

namespace {

const char* const kTextFrom129[] = {
    "&=",
    "|=",
    "^=",
    "<<=",
    ">>=",
    ">>>=",
    "+=",
    "-=",
    "*=",
    "/=",
    "%=",  // 129-139
    "||",
    "&&",  // 140-141
    "===",
    "!==",
    "==",
    "!=",
    "<=",
    ">=",  // 142-147
    "<<",
    ">>",
    ">>>",
    "++",
    "--",  // 148-152
    "a number",
    "0",
    "1",
    "2",
    "3",
    nullptr,  // 153-158
    "an identifier",
    nullptr,
    "a string",  // 159-161
    "this",
    "typeof",
    "delete",
    "void",
    "while",
    "for",
    "break",
    "continue",
    "with",
    "return",
    "function",
    "var",
    "if",
    "else",
    "in",
    "new",
    "case",
    "default",
    "switch",  // 162-180
    "true",
    "false",
    "null",  // 181-183
    "#line",
    "#col",
    "++",
    "--",
    "-",
    "+",
    "call",
    "newcall",  // 184-191
    "forin",
    "forvar",
    "forvarin",
    "arrayinit",
    "objectinit",
    nullptr,
    nullptr,  // 192-198
    "catch",
    "class",
    "const",
    "debugger",
    "do",
    "enum",
    "export",
    "extends",
    "finally",
    "import",
    "super",
    "throw",
    "try",  // 199-211
    "try-catch",
    "try-finally",
    "try-catch-finally",  // 212-214
};
// The table's size fixes the last named code: 86 entries from 129 end at 214, and the
// static_assert stops the build if that no longer equals tok::TryCatchFinally.
constexpr int kLastNamedCode = 129 + int(sizeof(kTextFrom129) / sizeof(kTextFrom129[0])) - 1;
static_assert(kLastNamedCode == tok::TryCatchFinally);

}  // namespace

std::string tokenText(int code) {
    if (code >= 0 && code < 128) return std::string(1, char(code));
    if (code == tok::EndOfInput) return "end of input";
    // The null check sends the table's gaps to the generic token<N> form.
    if (code > tok::EndOfInput && code <= kLastNamedCode && kTextFrom129[code - 129])
        return kTextFrom129[code - 129];
    return "token<" + std::to_string(code) + ">";
}

bool isReservedWord(int code) {
    // Only these eight codes count; other keywords such as catch or try are not reserved words
    // here.
    switch (code) {
        case tok::Class:
        case tok::Const:
        case tok::Debugger:
        case tok::Enum:
        case tok::Export:
        case tok::Extends:
        case tok::Import:
        case tok::Super:
            return true;
        default:
            return false;
    }
}

}  // namespace orrin::js
