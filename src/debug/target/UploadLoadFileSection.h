// Load-file sections filled from target memory, and the load file that
// holds them: what an upload reads into before it is written out.
#pragma once

#include "objfile/LoadFile.h"

#include <vector>

namespace orrin {

class UploadLoadFileSection : public StandardLoadFileSection {
public:
    // Zero-filled until the upload reads the target.
    UploadLoadFileSection(std::string name, uint32_t address, uint32_t size);

    // The section's own buffer: reading the target fills it in place.
    uint8_t* writableData() override { return buffer_.data(); }
    void discardModifications() override {}

private:
    std::vector<uint8_t> buffer_;
};

class UploadLoadFile : public StandardLoadFile {
public:
    UploadLoadFile();
    // Adds a range to read; throws HException when it runs past 0xFFFFFFFF.
    UploadLoadFileSection& addRange(uint32_t address, uint32_t size, std::string name = {});

    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    bool readSections() override { return true; }
};

}  // namespace orrin
