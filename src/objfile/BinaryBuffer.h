// Writes a raw binary image from the lowest address written (or a chosen
// start) to the highest address written.
#pragma once

#include "objfile/CodeBuffer.h"

#include <array>
#include <map>
#include <memory>
#include <optional>

namespace orrin {

class BinaryBuffer : public CodeBuffer {
public:
    explicit BinaryBuffer(const std::string& path, Mode mode = Mode::Direct);

    void setAddress(uint32_t address) override { address_ = address; }
    void writeByte(uint8_t value) override;
    void writeBytes(const uint8_t* data, size_t length) override;
    // The image begins at `address` rather than at the lowest address
    // written; bytes below it are left out, so callers check that first.
    void setImageStart(uint32_t address) { imageStart_ = address; }
    // Writes the image: bytes never written are 0xFF in a page that received
    // data and 0x00 in a page that received none.
    void finish(uint32_t entryPoint) override;

private:
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    using Page = std::array<uint8_t, kPageSize>;

    Page& pageFor(uint32_t address);
    void noteWritten(uint32_t first, uint32_t last);

    // Only pages that were written hold memory, so sparse images stay cheap.
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
    std::optional<uint32_t> imageStart_;
    bool written_ = false;
    uint32_t lowest_ = 0;
    uint32_t highest_ = 0;
};

}  // namespace orrin
