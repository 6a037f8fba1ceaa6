// What expression evaluation needs of a target's memory: reads and writes
// either as bytes or as 32-bit words (for memory that only answers to word
// accesses, such as peripheral registers). The target interface implements it.
#pragma once

#include <cstdint>

namespace orrin {

class TargetMemoryAccessInterface {
public:
    virtual ~TargetMemoryAccessInterface() = default;
    // Each returns false when the target refuses the access.
    virtual bool writeBytes(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) = 0;
    virtual bool readBytes(std::uint32_t address, std::uint32_t length, std::uint8_t* data) = 0;
    // Words are host-order values; the target converts to its byte order.
    virtual bool writeUint32s(std::uint32_t address, std::uint32_t count, const std::uint32_t* values) = 0;
    virtual bool readUint32s(std::uint32_t address, std::uint32_t count, std::uint32_t* values) = 0;
};

}  // namespace orrin
