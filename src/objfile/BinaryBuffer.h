// Writes a raw binary image from address 0 to the highest address written.
#pragma once

#include "objfile/CodeBuffer.h"

#include <array>
#include <map>
#include <memory>

namespace orrin {

class BinaryBuffer : public CodeBuffer {
public:
    explicit BinaryBuffer(const std::string& path, Mode mode = Mode::Direct);

    void setAddress(uint32_t address) override { address_ = address; }
    void writeByte(uint8_t value) override;
    void writeBytes(const uint8_t* data, size_t length) override;
    // Writes the image: bytes never written are 0xFF in a page that received
    // data and 0x00 in a page that received none.
    void finish(uint32_t entryPoint) override;

private:
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    using Page = std::array<uint8_t, kPageSize>;

    Page& pageFor(uint32_t address);

    // Only pages that were written hold memory, so sparse images stay cheap.
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
    uint32_t lowest_ = 0;
    uint32_t highest_ = 0;
};

}  // namespace orrin
