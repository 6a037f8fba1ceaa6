/*
 * Gives each uploaded range its own zero-filled buffer, which the base section's data pointer aims
 * at, and marks the load file as loaded from the start. addRange rejects a range ending past 2^32,
 * keeps each section it creates, and returns a reference to it.
 */
#include "debug/target/UploadLoadFileSection.h"

#include "base/HException.h"

namespace orrin {

UploadLoadFileSection::UploadLoadFileSection(std::string name, uint32_t address, uint32_t size)
    : StandardLoadFileSection(std::move(name), address, size, nullptr), buffer_(size) {
    data_ = buffer_.data();
}

UploadLoadFile::UploadLoadFile() {
    loaded_ = true;
}

UploadLoadFileSection& UploadLoadFile::addRange(uint32_t address, uint32_t size, std::string name) {
    if (uint64_t(address) + size > (uint64_t(1) << 32))
        throw HException("upload range runs past the end of the address space");
    auto section = std::make_unique<UploadLoadFileSection>(std::move(name), address, size);
    UploadLoadFileSection& ref = *section;
    sections_.push_back(std::move(section));
    return ref;
}

}  // namespace orrin
