// Encoding Unicode code points as UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace orrin {

// The most bytes one code point takes.
constexpr size_t kMaxUtf8Length = 4;

// Writes the UTF-8 form of `cp` (at most U+10FFFF) at `out`, which has room
// for kMaxUtf8Length bytes, and returns its length. Inline: the text
// converters call it once per character.
inline size_t encodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    size_t length;
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        length = 2;
    } else if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        length = 3;
    } else {
        out[0] = char(0xF0 | (cp >> 18));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        length = 4;
    }
    out[length - 1] = char(0x80 | (cp & 0x3F));
    return length;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    char bytes[kMaxUtf8Length];
    out.append(bytes, encodeUtf8(cp, bytes));
}

}  // namespace orrin
