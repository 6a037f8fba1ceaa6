/*
 * Escapes text for HTML and XML in one pass. appendHtmlEscaped asks entityFor for each character's
 * named entity, copies the unescaped runs between them whole, and, when nonPrintableBytes is set,
 * writes any byte without a named entity outside ' '..'~' as a hexadecimal reference. htmlEscaped
 * does the same into a new string reserved to the input's size.
 */
#include "base/HtmlEscape.h"

namespace orrin {
namespace {

// The entity that stands for `c`, empty when `c` needs none by name.
std::string_view entityFor(char c, HtmlEscapes escapes) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return escapes.quote ? "&quot;" : "";
        case '\'':
            return escapes.apostrophe ? "&#39;" : "";
        default:
            return "";
    }
}

// The reference is lowercase and has no leading zero: byte 0x0A becomes "&#xa;" and 0x7F becomes
// "&#x7f;".
void appendByteReference(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    out += "&#x";
    if (byte >= 0x10) out += hex[byte >> 4];
    out += hex[byte & 15];
    out += ';';
}

}  // namespace

void appendHtmlEscaped(std::string& out, std::string_view text, HtmlEscapes escapes) {
    // Unescaped runs are appended whole, not byte by byte.
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::string_view entity = entityFor(text[i], escapes);
        // A named entity wins over a numeric reference. Each byte of a multibyte UTF-8 character
        // is above 0x7E, so with nonPrintableBytes set each one gets its own reference.
        bool byReference = entity.empty() && escapes.nonPrintableBytes && (byte < 0x20 || byte > 0x7E);
        if (entity.empty() && !byReference) continue;
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        if (byReference)
            appendByteReference(out, byte);
        else
            out += entity;
    }
    // This appends the tail after the last escaped byte, or the whole text when nothing was
    // escaped.
    out.append(text.data() + runStart, text.size() - runStart);
}

std::string htmlEscaped(std::string_view text, HtmlEscapes escapes) {
    std::string out;
    out.reserve(text.size());
    appendHtmlEscaped(out, text, escapes);
    return out;
}

}  // namespace orrin
