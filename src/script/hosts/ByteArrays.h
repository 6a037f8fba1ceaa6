// 32-bit values packed into and unpacked from byte arrays, as scripts use
// them to build and take apart headers, tables and checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrin::hosts {

// Stores `value` in bytes[offset..offset+3], growing the array (with zeros)
// when it is shorter; throws HException past kMaxByteImageSize.
void packU32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value, bool littleEndian);

// Reads bytes[offset..offset+3]; throws HException when they are not all there.
uint32_t unpackU32(const std::vector<uint8_t>& bytes, uint64_t offset, bool littleEndian);

}  // namespace orrin::hosts
