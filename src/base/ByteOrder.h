// Endian-aware field access on the original bytes. Readers never convert a
// buffer in place, so the bytes they were given stay exactly as loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orrin {

enum class Endian { Little, Big };

inline uint16_t readU16(const uint8_t* p, Endian e) {
    // Each byte is promoted to int before shifting, so the result is cast back to 16 bits. The
    // bytes {0x34, 0x12} give 0x1234 little-endian and 0x3412 big-endian.
    return e == Endian::Little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t readU32(const uint8_t* p, Endian e) {
    if (e == Endian::Little)
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t readU64(const uint8_t* p, Endian e) {
    // The first four bytes form one word and the next four another. Little-endian takes the second
    // word as the high half and big-endian the first, so bytes 01..08 read big-endian give
    // 0x0102030405060708.
    uint64_t lo = readU32(p, e);
    uint64_t hi = readU32(p + 4, e);
    return e == Endian::Little ? (hi << 32) | lo : (lo << 32) | hi;
}

inline void writeU16(uint8_t* p, uint16_t v, Endian e) {
    if (e == Endian::Little) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    } else {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}

inline void writeU32(uint8_t* p, uint32_t v, Endian e) {
    for (int i = 0; i < 4; ++i) {
        // Little-endian puts bits 0-7 in p[0] and big-endian puts bits 24-31 there, so 0x11223344
        // is stored as 44 33 22 11 or 11 22 33 44.
        int shift = e == Endian::Little ? 8 * i : 8 * (3 - i);
        p[i] = uint8_t(v >> shift);
    }
}

inline void writeU64(uint8_t* p, uint64_t v, Endian e) {
    if (e == Endian::Little) {
        writeU32(p, uint32_t(v), e);
        writeU32(p + 4, uint32_t(v >> 32), e);
    } else {
        writeU32(p, uint32_t(v >> 32), e);
        writeU32(p + 4, uint32_t(v), e);
    }
}

}  // namespace orrin
