/*
 * Sections hold a name, a target address and a pointer to bytes they may not own, plus an optional
 * modified copy made on the first writableData() call. The expanding kind owns a growing vector
 * and keeps the base class's pointer and size in step with it. Both add their bytes to one
 * process-wide counter used for download progress.
 */
#include "objfile/LoadFileSection.h"

#include <cstring>

namespace orrin {
namespace {
uint64_t sectionByteCount = 0;
}

uint64_t loadFileSectionByteCount() {
    return sectionByteCount;
}
void resetLoadFileSectionByteCount() {
    sectionByteCount = 0;
}

StandardLoadFileSection::StandardLoadFileSection(std::string name, uint32_t address, uint32_t size,
                                                 const uint8_t* data)
    : name_(std::move(name)), address_(address), size_(size), data_(data) {
    // An expanding section starts at size 0 here and counts its bytes in append().
    sectionByteCount += size;
}

const uint8_t* StandardLoadFileSection::data(bool preferModified) const {
    if (preferModified && modified_) return modified_.get();
    return data_;
}

uint8_t* StandardLoadFileSection::writableData() {
    if (!modified_) {
        // At least one byte is allocated, so even an empty section gets a non-null writable
        // pointer.
        modified_ = std::make_unique<uint8_t[]>(size_ == 0 ? 1 : size_);
        if (size_ != 0) std::memcpy(modified_.get(), data_, size_);
    }
    return modified_.get();
}

ExpandingLoadFileSection::ExpandingLoadFileSection(std::string name, uint32_t address)
    : StandardLoadFileSection(std::move(name), address, 0, nullptr) {}

uint8_t* ExpandingLoadFileSection::append(uint32_t n) {
    // Amortised growth keeps reading linear in the file size; shrinkToFit
    // returns the spare capacity when the reader is done.
    size_t oldSize = buffer_.size();
    buffer_.resize(oldSize + n);
    size_ = uint32_t(buffer_.size());
    // resize may move the buffer, so data_ is re-pointed on every append.
    data_ = buffer_.data();
    sectionByteCount += n;
    return buffer_.data() + oldSize;
}

void ExpandingLoadFileSection::shrinkToFit() {
    buffer_.shrink_to_fit();
    // shrink_to_fit may also move the buffer, so any pointer from an earlier append is no longer
    // valid.
    data_ = buffer_.data();
}

}  // namespace orrin
