// Zero-filled memory for the tables of a run over a million symbols. Blocks
// are mapped whole, straight from the kernel, which clears each page when it
// is first touched: pages a block never touches cost nothing, and nothing is
// cleared twice.
#pragma once

#include "base/UniqueMapping.h"

#include <cstddef>
#include <type_traits>
#include <vector>

namespace orrin::mkres {

// Gives the pages that [at, at + length) touches their memory now, in one
// call, rather than one fault at a time as they are first written: for memory
// about to be filled. Only a hint; a kernel without it faults as usual. The
// range must lie in memory of a PageBlock (or a PageArena's allocation).
void populatePages(void* at, size_t length);

// One anonymous mapping, zero-filled, unmapped on destruction.
class PageBlock {
public:
    PageBlock() = default;
    // Throws std::bad_alloc when the memory cannot be mapped.
    explicit PageBlock(size_t size);

    // Aligned to a page; null for an empty block.
    void* data() const { return mapping_.data(); }
    // populatePages() for [offset, offset + length), cut at the block's end.
    void populate(size_t offset, size_t length) const;
    size_t size() const { return mapping_.size(); }

private:
    UniqueMapping mapping_;
};

// Bump allocation from large blocks: allocations never move and live as long
// as the arena.
class PageArena {
public:
    // `size` bytes, zero-filled, aligned to `align` (a power of two, at most 4096).
    void* allocate(size_t size, size_t align);
    // Zero-filled storage for `count` objects of a type whose all-zero bytes are a valid value.
    template <class T>
    T* allocateArray(size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        return static_cast<T*>(allocate(count * sizeof(T), alignof(T)));
    }
    // Hands back the end of the latest allocation `data`, keeping its first `size` bytes.
    void shrinkLast(void* data, size_t size);

private:
    static constexpr size_t kFirstBlockSize = size_t(256) << 10;
    static constexpr size_t kMaxBlockSize = size_t(32) << 20;
    std::vector<PageBlock> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

}  // namespace orrin::mkres
