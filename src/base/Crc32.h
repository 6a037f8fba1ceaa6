// CRC-32/BZIP2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
// reflection, result inverted. Used for target memory and script checksums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrin {

class Crc32Bzip2 {
public:
    void update(const uint8_t* data, size_t length);
    uint32_t value() const { return ~state_; }
    void reset() { state_ = 0xFFFFFFFFu; }

    static uint32_t compute(const uint8_t* data, size_t length);

private:
    uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace orrin
