// Conversions between UTF-8 bytes and 16-bit code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orrin {

// Decodes UTF-8; each malformed byte becomes U+FFFD, so any input converts.
std::u16string utf8ToUtf16(std::string_view text);
// The same into `out`, which has room for text.size() units; returns the
// number of units written.
size_t utf8ToUtf16(std::string_view text, char16_t* out);
// Encodes code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
void appendUtf8(std::string& out, std::u16string_view text);
// The number of bytes utf16ToUtf8 gives for `text`.
size_t utf8Length(std::u16string_view text);
// Writes the UTF-8 of `text` at `out`, which has room for utf8Length(text)
// bytes, and returns the position after it.
char* writeUtf8(char* out, std::u16string_view text);

}  // namespace orrin
