/*
 * Builds a raw memory image in 4 KiB pages that are created on first write, and keeps the lowest
 * and highest addresses written. finish() walks from the chosen start, or else from the lowest
 * address, up to the highest. It emits each page's bytes in chunks and puts a zero page wherever
 * no page exists. All writes and any setImageStart() call must come before finish(), because
 * finish() only reads the pages and bounds that exist at that point.
 */
#include "objfile/BinaryBuffer.h"

#include <algorithm>
#include <cstring>

namespace orrin {

BinaryBuffer::BinaryBuffer(const std::string& path, Mode mode) : CodeBuffer(path, mode) {}

// Filling a new page with 0xFF makes every gap inside a touched page read as 0xFF. For example,
// address 0x2003 selects page 2 at offset 3.
BinaryBuffer::Page& BinaryBuffer::pageFor(uint32_t address) {
    auto& page = pages_[address >> kPageBits];
    if (!page) {
        page = std::make_unique<Page>();
        page->fill(0xFF);
    }
    return *page;
}

void BinaryBuffer::noteWritten(uint32_t first, uint32_t last) {
    // On the first write both bounds are taken as given, because lowest_ starts at 0 and a min()
    // against 0 would pin the image start to address 0.
    lowest_ = written_ ? std::min(lowest_, first) : first;
    highest_ = written_ ? std::max(highest_, last) : last;
    written_ = true;
}

void BinaryBuffer::writeByte(uint8_t value) {
    pageFor(address_)[address_ & (kPageSize - 1)] = value;
    noteWritten(address_, address_);
    ++address_;
}

void BinaryBuffer::writeBytes(const uint8_t* data, size_t length) {
    while (length > 0) {
        uint32_t offset = address_ & (kPageSize - 1);
        // Each chunk stops at the page end. For example, 10 bytes from 0xFFE go out as 2 bytes
        // into page 0, then 8 bytes into page 1.
        uint32_t chunk = uint32_t(std::min<size_t>(length, kPageSize - offset));
        std::memcpy(pageFor(address_).data() + offset, data, chunk);
        noteWritten(address_, address_ + chunk - 1);
        address_ += chunk;  // wraps at the top of the address space, as writeByte does
        data += chunk;
        length -= chunk;
    }
}

void BinaryBuffer::finish(uint32_t) {
    static const Page kUnwritten{};  // pages that received no byte read as 0x00
    // With nothing written the image is one 0x00 byte at the start.
    uint64_t address = imageStart_ ? *imageStart_ : written_ ? lowest_ : 0;
    // The end is computed in 64 bits so that a write at 0xFFFFFFFF gives an end of 0x100000000
    // instead of wrapping to 0 and emitting nothing.
    const uint64_t end = written_ ? uint64_t(highest_) + 1 : address + 1;
    while (address < end) {
        uint32_t pageNumber = uint32_t(address >> kPageBits);
        uint32_t offset = uint32_t(address & (kPageSize - 1));
        uint64_t chunk = std::min<uint64_t>(kPageSize - offset, end - address);
        auto found = pages_.find(pageNumber);
        const Page& page = found != pages_.end() ? *found->second : kUnwritten;
        emit(std::string_view(reinterpret_cast<const char*>(page.data()) + offset, size_t(chunk)));
        address += chunk;
    }
}

}  // namespace orrin
