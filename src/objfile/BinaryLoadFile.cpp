/*
 * Holds the whole file in memory and presents it as one section named "data" at the load address.
 * Changing the address drops the section and clears loaded_, so the section is rebuilt at the new
 * address.
 */
#include "objfile/BinaryLoadFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"

namespace orrin {

BinaryLoadFile::BinaryLoadFile(const std::string& path) : bytes_(readFileBytes(path)) {
    // The section length is a uint32_t, so any larger file is refused rather than having its size
    // truncated.
    if (bytes_.size() > UINT32_MAX) throw HException("cannot read " + path);
}

void BinaryLoadFile::setLoadAddress(uint32_t address) {
    if (address == loadAddress_) return;
    sections_.clear();
    loaded_ = false;
    loadAddress_ = address;
}

bool BinaryLoadFile::readSections() {
    sections_.clear();
    sections_.push_back(std::make_unique<StandardLoadFileSection>("data", loadAddress_,
                                                                  uint32_t(bytes_.size()), bytes_.data()));
    return true;
}

}  // namespace orrin
