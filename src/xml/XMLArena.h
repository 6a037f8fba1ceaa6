// Storage for the nodes, attribute lists and names of one parsed document.
// Memory is carved out of large blocks instead of being allocated piece by
// piece, and names are stored once per document. Every node placed here
// holds a reference, so a subtree may outlive its document (for example a
// solution root moved into another tree); the blocks go when the last
// reference does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class XMLArena {
public:
    // A new arena holding one reference for its creator.
    static XMLArena* create() { return new XMLArena; }
    XMLArena(const XMLArena&) = delete;
    XMLArena& operator=(const XMLArena&) = delete;

    void retain() { users_.fetch_add(1, std::memory_order_relaxed); }
    // The reference of a node just placed here. An arena is filled by one
    // thread before any of its nodes is handed out, so no other thread can
    // be changing the count: a plain increment is enough.
    void retainForNewNode() {
        users_.store(users_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void release(size_t count = 1) {
        if (users_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }

    // Raw memory aligned to 16 bytes (the caller constructs in it); freed
    // only with the arena.
    void* allocate(size_t size) { return carve(size, 0, 16); }
    // Memory for an object with an 8-byte header before it (see XMLNode),
    // both aligned to 8 bytes (nodes hold nothing that needs more).
    void* allocateWithHeader(size_t size) { return carve(size, 8, 8); }

    // A copy of `text` stored here (no alignment; empty text stores nothing).
    std::string_view copyText(std::string_view text) {
        if (text.empty()) return {};
        char* p = static_cast<char*>(carve(text.size(), 0, 1));
        std::memcpy(p, text.data(), text.size());
        return {p, text.size()};
    }

    // The stored copy of `name`: equal names give the same string.
    const std::string& intern(std::string_view name);
    // The stored copy of `name`, or null when it was never stored.
    const std::string* findName(std::string_view name) const;

    // Bytes taken from the system (blocks and the name table), for tests
    // and measurements.
    size_t bytesReserved() const { return reserved_; }

private:
    XMLArena() = default;
    ~XMLArena();
    // `size` bytes at an address aligned to `align` (8 or 16) with
    // `before` bytes free in front of it.
    void* carve(size_t size, size_t before, uintptr_t align) {
        uintptr_t start = reinterpret_cast<uintptr_t>(next_);
        uintptr_t object = (start + before + align - 1) & ~(align - 1);
        if (!next_ || object > reinterpret_cast<uintptr_t>(end_) ||
            size > reinterpret_cast<uintptr_t>(end_) - object) {
            start = reinterpret_cast<uintptr_t>(newBlock(size + before + 16));
            object = (start + before + align - 1) & ~(align - 1);
        }
        char* p = next_ + (object - start);
        next_ = p + ((size + 7) & ~size_t(7));
        return p;
    }
    // Starts a block of at least `size` bytes and returns its start.
    char* newBlock(size_t size);
    void growNameTable();

    struct NameSlot {
        const std::string* name = nullptr;
        uint64_t hash = 0;
    };

    std::atomic<size_t> users_{1};
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlockSize_ = 16 * 1024;
    size_t reserved_ = 0;
    std::vector<char*> blocks_;
    std::vector<NameSlot> names_;  // open addressing, size a power of two
    size_t nameCount_ = 0;
};

}  // namespace orrin
