// Raw binary images: the bytes of the file at a load address given from outside.
#pragma once

#include "objfile/LoadFile.h"

#include <string>
#include <vector>

namespace orrin {

class BinaryLoadFile : public StandardLoadFile {
public:
    // Reads the whole file. Throws HException "cannot open <path>" or
    // "cannot read <path>".
    explicit BinaryLoadFile(const std::string& path);

    bool hasAddressInformation() const override { return false; }
    // A new address discards the section; the next sections() rebuilds it there.
    void setLoadAddress(uint32_t address) override;
    bool readSections() override;

    uint32_t loadAddress() const { return loadAddress_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t loadAddress_ = 0;
};

}  // namespace orrin
