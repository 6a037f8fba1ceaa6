#include "resolution/PageArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace orrin::mkres {
namespace {

constexpr size_t kPage = 4096;

size_t roundUp(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

PageBlock::PageBlock(size_t size) {
    if (size == 0) return;
    if (size > SIZE_MAX / 2) throw std::bad_alloc();
    // No advice for huge pages: where they are granted only on request, a
    // request may wait for the kernel to compact memory, and a run took up
    // to three times as long as with small pages. The system's own policy holds.
    const size_t rounded = roundUp(size, kPage);
    void* address = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    mapping_ = UniqueMapping(address, rounded);
}

void populatePages(void* at, size_t length) {
    if (length == 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(at) / kPage * kPage;
    const uintptr_t last = roundUp(reinterpret_cast<uintptr_t>(at) + length, kPage);
#ifdef MADV_POPULATE_WRITE
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    static_cast<void>(first);
    static_cast<void>(last);
#endif
}

void PageBlock::populate(size_t offset, size_t length) const {
    if (offset >= size()) return;
    populatePages(static_cast<char*>(data()) + offset, std::min(length, size() - offset));
}

void* PageArena::allocate(size_t size, size_t align) {
    size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    if (next_ == nullptr || skip + size > left_) {
        // Blocks double up to their largest size, so that a small run maps
        // little; a request larger than a block gets a block of its own size.
        const size_t blockSize =
            std::min(kMaxBlockSize, kFirstBlockSize << std::min<size_t>(blocks_.size(), 16));
        blocks_.emplace_back(std::max(blockSize, size));
        next_ = static_cast<char*>(blocks_.back().data());
        left_ = blocks_.back().size();
        skip = 0;
    }
    char* out = next_ + skip;
    next_ = out + size;
    left_ -= skip + size;
    return out;
}

void PageArena::shrinkLast(void* data, size_t size) {
    char* end = static_cast<char*>(data) + size;
    left_ += size_t(next_ - end);
    next_ = end;
}

}  // namespace orrin::mkres
