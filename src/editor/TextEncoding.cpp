#include "editor/TextEncoding.h"

#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace orrin {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    // Never more units than bytes: size once, write in place, trim at the end.
    std::u16string out(text.size(), u'\0');
    out.resize(utf8ToUtf16(text, out.data()));
    return out;
}

size_t utf8ToUtf16(std::string_view text, char16_t* out) {
    char16_t* o = out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time, the common case of source text.
        uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
            for (int i = 0; i < 8; ++i) o[i] = p[i];
            p += 8;
            o += 8;
            continue;
        }
        uint8_t b = *p;
        if (b < 0x80) {
            *o++ = b;
            ++p;
            continue;
        }
        int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        if (b >= 0xF5) extra = -1;
        if (extra < 0 || end - p <= extra) {
            *o++ = static_cast<char16_t>(kReplacement);
            ++p;
            continue;
        }
        char32_t cp = b & (0x3F >> extra);
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond U+10FFFF.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *o++ = static_cast<char16_t>(kReplacement);
            ++p;
            continue;
        }
        // A sequence of two or more bytes gives at most two units.
        if (cp < 0x10000) {
            *o++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        p += extra + 1;
    }
    return size_t(o - out);
}

size_t utf8Length(std::u16string_view text) {
    size_t length = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) continue;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            length += 2;  // four bytes for two units
            ++i;
        } else {
            length += c < 0x800 ? 1 : 2;  // an unpaired surrogate becomes U+FFFD: three bytes
        }
    }
    return length;
}

char* writeUtf8(char* out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        out += encodeUtf8(c, out);
    }
    return out;
}

void appendUtf8(std::string& out, std::u16string_view text) {
    // Sized once and written in place: no growth check per byte.
    size_t at = out.size();
    out.resize(at + utf8Length(text));
    writeUtf8(out.data() + at, text);
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf8(out, text);
    return out;
}

}  // namespace orrin
