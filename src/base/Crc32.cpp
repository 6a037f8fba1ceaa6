/*
 * Computes CRC-32/BZIP2 byte by byte from a 256-entry table built at compile time. update() may be
 * called repeatedly on consecutive pieces, and value() inverts the running state.
 */
#include "base/Crc32.h"

#include <array>

namespace orrin {
namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        // Most significant bit first: the top bit decides whether the polynomial is XORed in after
        // the shift.
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

void Crc32Bzip2::update(const uint8_t* data, size_t length) {
    uint32_t c = state_;
    for (size_t i = 0; i < length; ++i) c = (c << 8) ^ kTable[((c >> 24) ^ data[i]) & 0xFF];
    state_ = c;
}

uint32_t Crc32Bzip2::compute(const uint8_t* data, size_t length) {
    Crc32Bzip2 crc;
    crc.update(data, length);
    return crc.value();
}

}  // namespace orrin
