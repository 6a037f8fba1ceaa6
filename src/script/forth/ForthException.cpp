/*
 * Builds the two texts a ForthException carries. what() gets a report text that joins the specific
 * message with the standard text of the THROW code, and message() keeps the specific text or falls
 * back to the standard one. codeMessage looks the code up in a fixed table, gives -2 its own text,
 * and formats any other code as the number followed by "THROW undefined".
 */
#include "script/forth/ForthException.h"

namespace orrin::forth {

namespace {

// Returns nullptr for every code without an entry, -2 included, so codeMessage can supply the
// fallback texts for those codes.
const char* knownCodeMessage(int32_t code) {
    switch (code) {
        case -1:
            return "abort thrown";
        case -3:
            return "stack underflow";
        case -4:
            return "stack overflow";
        case -5:
            return "return stack overflow";
        case -6:
            return "return stack underflow";
        case -7:
            return "loop stack overflow";
        case -9:
            return "invalid address";
        case -10:
            return "divide by zero";
        case -12:
            return "argument type mismatch";
        case -13:
            return "undefined word";
        case -14:
            return "interpreting a compile-only word";
        case -17:
            return "string buffer overflow";
        case -20:
            return "write error";
        case -21:
            return "unsupported operation";
        case -22:
            return "control structure mismatch";
        case -23:
            return "misaligned address";
        case -24:
            return "invalid argument";
        case -25:
            return "return stack imbalance";
        case -26:
            return "loop parameters unavailable";
        case -27:
            return "invalid recursion";
        case -28:
            return "user interrupt";
        case -30:
            return "olsolescent feature";
        case -31:
            return ">BODY error";
        case -36:
            return "invalid file position";
        case -37:
            return "file I/O exception";
        case -38:
            return "non-existent file";
        case -39:
            return "unexpected EOF";
        case -49:
            return "search order overflow";
        case -50:
            return "search order underflow";
        case -53:
            return "exception stack overflow";
        case -57:
            return "receive/transmit exception";
        case -256:
            return "no current definition";
        case -257:
            return "LEAVE not in DO";
        case -264:
            return "no DO loop";
        case -265:
            return "host execution of this word not supported";
        case -266:
            return "invalid wordlist";
        case -267:
            return "unimplemented word";
        case -268:
            return "no store method defined";
        case -269:
            return "out of context";
        case -270:
            return "sealed definition";
        default:
            return nullptr;
    }
}

// An empty message, or one equal to the standard text, yields only the standard text. Only the
// five listed codes get the "message: standard" form: -13 with "FOO" gives "FOO: undefined word".
// Any other specific message stands alone: -9 with "invalid file id" gives just "invalid file id".
std::string reportText(int32_t code, const std::string& message) {
    std::string standard = ForthException::codeMessage(code);
    if (message.empty() || message == standard) return standard;
    // -2 carries the ABORT" text itself; the named errors read "FOO: undefined word".
    if (code == -2) return message;
    if (code == -13 || code == -268 || code == -38 || code == -265 || code == -27)
        return message + ": " + standard;
    return message;
}

}  // namespace

// what() is computed from the raw message, while message_ substitutes the code's standard text
// when it is empty, so ForthException(-4) reports "stack overflow" through both.
ForthException::ForthException(int32_t code, const std::string& message)
    : std::runtime_error(reportText(code, message)),
      code_(code),
      message_(message.empty() ? codeMessage(code) : message) {}

std::string ForthException::codeMessage(int32_t code) {
    if (const char* text = knownCodeMessage(code)) return text;
    if (code == -2) return "aborted";
    // For example, code -99 gives "-99 THROW undefined".
    return std::to_string(static_cast<long>(code)) + " THROW undefined";
}

}  // namespace orrin::forth
