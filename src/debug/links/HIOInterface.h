// Abstract byte input and output: what message buffers read from and write to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrin {

class HIOInterface {
public:
    virtual ~HIOInterface() = default;
    // Both return the number of bytes transferred; links throw HException on
    // failures that are not a plain time-out.
    virtual size_t read(uint8_t* buffer, size_t count) = 0;
    virtual size_t write(const uint8_t* buffer, size_t count) = 0;
};

}  // namespace orrin
