/*
 * Makes JSON text whose strings are valid UTF-8. jsonText first walks the document with
 * mendStrings, which checks each string and member name with isUtf8. Only those that fail are
 * rewritten through validUtf8, and the document is then dumped. printJson adds a line feed.
 */
#include "Json.h"

#include "base/Utf8.h"

namespace orrin::cli {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, 0 when the byte
// there starts none.
size_t utf8Length(std::string_view text, size_t i) {
    unsigned char lead = text[i];
    // Leads 0x80 to 0xC1 are continuation bytes or overlong two-byte starts, and leads from 0xF5
    // up would encode past U+10FFFF, so none of them starts a sequence.
    size_t length = lead < 0x80   ? 1
                    : lead < 0xC2 ? 0
                    : lead < 0xE0 ? 2
                    : lead < 0xF0 ? 3
                    : lead < 0xF5 ? 4
                                  : 0;
    // ASCII returns 1 at once, and a multi-byte sequence cut short by the end of the text returns
    // 0.
    if (length <= 1 || i + length > text.size()) return length == 1 ? 1 : 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    unsigned char second = text[i + 1];
    // For example, E0 80 80 would be an overlong U+0000 and is rejected because its second byte is
    // below 0xA0.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;  // overlong, surrogate or past U+10FFFF
    return length;
}

bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void mendStrings(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!isUtf8(text)) text = validUtf8(text);
    } else if (value.is_array()) {
        for (Json& element : value) mendStrings(element);
    } else if (value.is_object()) {
        bool namesValid = true;
        for (auto& [name, member] : value.items()) {
            mendStrings(member);
            namesValid = namesValid && isUtf8(name);
        }
        // A key cannot be renamed in place, so the object is rebuilt in the same member order,
        // with its names mended.
        if (namesValid) return;
        Json mended = Json::object();
        for (auto& [name, member] : value.items()) mended[validUtf8(name)] = std::move(member);
        value = std::move(mended);
    }
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
    std::string text;
    // Each byte that falls back to Latin-1 grows to two bytes, so an eighth extra is reserved.
    text.reserve(bytes.size() + bytes.size() / 8);
    for (size_t i = 0; i < bytes.size();) {
        if (size_t length = utf8Length(bytes, i)) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        appendUtf8(text, static_cast<unsigned char>(bytes[i++]));  // read as Latin-1
    }
    return text;
}

std::string jsonText(Json document, int indent) {
    mendStrings(document);
    return document.dump(indent);
}

void printJson(std::ostream& out, Json document) {
    out << jsonText(std::move(document)) << '\n';
}

}  // namespace orrin::cli
