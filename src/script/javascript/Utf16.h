// Conversions between the UTF-8 text of files and terminals and the 16-bit
// code units that scripts see.
#pragma once

#include <string>
#include <string_view>

namespace orrin::js {

// Malformed UTF-8 sequences become U+FFFD, one per bad byte.
std::u16string utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace orrin::js
