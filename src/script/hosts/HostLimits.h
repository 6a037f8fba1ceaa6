// Bounds shared by the host objects that hand bytes to scripts: every offset
// and length a script passes is checked against the data before use, and no
// script request may make a buffer larger than kMaxByteImageSize.
#pragma once

#include <cstdint>
#include <string>

namespace orrin::hosts {

// Far above any microcontroller image, far below what would exhaust memory
// once the bytes become script values.
inline constexpr uint64_t kMaxByteImageSize = uint64_t(256) << 20;

// Throws HException "<what>: <length> bytes at offset <offset> reach past the
// end of the data (<size> bytes)" unless [offset, offset + length) lies within
// `size`.
void checkRange(const char* what, uint64_t offset, uint64_t length, uint64_t size);

// Throws HException "<what>: <length> bytes exceed the limit of ... bytes".
void checkImageSize(const char* what, uint64_t length);

}  // namespace orrin::hosts
