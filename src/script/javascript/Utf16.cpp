/*
 * Converts between UTF-8 bytes and UTF-16 code units, decoding each multi-byte sequence by hand
 * and splitting or joining surrogate pairs for code points above U+FFFF. Whatever can't be
 * converted becomes U+FFFD.
 */
#include "script/javascript/Utf16.h"

#include "base/Utf8.h"

#include <cstdint>

namespace orrin::js {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // The result never has more units than the input has bytes: each unit comes from at least one
    // byte, and a four-byte sequence gives two units.
    out.reserve(text.size());
    size_t i = 0, n = text.size();
    while (i < n) {
        auto b0 = uint8_t(text[i]);
        if (b0 < 0x80) {
            out += char16_t(b0);
            ++i;
            continue;
        }
        // Continuation bytes and the lead bytes 0xC0 and 0xC1 get length 0, so they end up as a
        // replacement.
        int length = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
        uint32_t cp = length == 4 ? b0 & 0x07 : length == 3 ? b0 & 0x0F : b0 & 0x1F;
        bool ok = length != 0 && i + length <= n;
        for (int k = 1; ok && k < length; ++k) {
            auto b = uint8_t(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
        if (ok && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
                   (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out += kReplacement;
            // Only the lead byte is skipped, so a truncated E2 82 at the end of the text gives two
            // replacements, one per byte.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // For U+1F600, cp becomes 0xF600, which gives the pair D83D DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate is joined only with a low surrogate that follows it directly.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace orrin::js
