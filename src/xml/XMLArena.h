// Storage for the nodes, attribute lists and names of one parsed document.
// Memory is carved out of large blocks instead of being allocated piece by
// piece, and names are stored once per document. Every node placed here
// holds a reference, so a subtree may outlive its document (for example a
// solution root moved into another tree); the blocks go when the last
// reference does.
#pragma once

#include "base/ByteBuffer.h"

#include <atomic>
#include <cassert>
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

    // The reference of a node just placed here. An arena is filled by one
    // thread before any of its nodes is handed out, so no other thread can
    // be changing the count: a plain increment is enough.
    void retainForNewNode() {
        users_.store(users_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        ++nodesPlaced_;
        ++nodesNotPlain_;
        if (sealedRoot_) treeChanged();
    }

    // Whole-tree release. A document's tree is usually destroyed as it was
    // read; its root's destructor may then release every other node at once
    // instead of visiting each. That holds while the tree is intact: every
    // node placed here, apart from the root, is plain (see makeInArena) and
    // still where the reader linked it, and nothing else was linked in.
    size_t nodesPlaced() const { return nodesPlaced_; }
    void nodeIsPlain() { --nodesNotPlain_; }
    // Called when the reader has finished the tree of `root`; nodes placed
    // from then on break the tree's intactness.
    void seal(const void* root) { sealedRoot_ = root; }
    const void* sealedRoot() const { return sealedRoot_; }
    // A node was linked in or out after sealing, gained resources of its
    // own, or failed to construct.
    void treeChanged() { treeIntact_.store(false, std::memory_order_relaxed); }
    // True when `root`'s destructor may release the rest of the tree at
    // once; it then does so with releaseTreeBelowRoot().
    bool canReleaseTree(const void* root) const {
        return root == sealedRoot_ && treeIntact_.load(std::memory_order_relaxed) && nodesNotPlain_ == 0;
    }
    void releaseTreeBelowRoot() {
        treeChanged();
        if (nodesPlaced_ > 1) releaseNodes(nodesPlaced_ - 1);
    }
    // Drops the references of `count` nodes placed here.
    void releaseNodes(size_t count) {
#ifndef NDEBUG
        const size_t released = nodesReleased_.fetch_add(count, std::memory_order_relaxed) + count;
        assert(released <= nodesPlaced_);
#endif
        release(count);
    }
    // Drops the creator's reference (or `count` references).
    void release(size_t count = 1) {
        if (users_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }

    // Raw memory aligned to 16 bytes (the caller constructs in it); freed
    // only with the arena.
    void* allocate(size_t size) {
        return carve(size, 0, 16);
    }
    // Memory for an object with an 8-byte header before it (see XMLNode),
    // both aligned to 8 bytes (nodes hold nothing that needs more).
    void* allocateWithHeader(size_t size) {
        return carve(size, 8, 8);
    }

    // Keeps a document's text for the arena's lifetime (values read in
    // place point into it) and returns it.
    char* adoptText(ByteBuffer text) {
        reserved_ += text.capacity();
        texts_.push_back(std::move(text));
        return texts_.back().data();
    }

    // The stored copy of `name`: equal names give the same string.
    const std::string& intern(std::string_view name);
    // The stored copy of `name`, or null when it was never stored.
    const std::string* findName(std::string_view name) const;

    // Bytes taken from the system (blocks and the name table), for tests
    // and measurements.
    size_t bytesReserved() const {
        return reserved_;
    }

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
#ifndef NDEBUG
    // Node references given back, checked against nodesPlaced_ when the
    // arena goes: every node must have been released exactly once.
    std::atomic<size_t> nodesReleased_{0};
#endif
    size_t nodesPlaced_ = 0;
    size_t nodesNotPlain_ = 0;
    const void* sealedRoot_ = nullptr;
    // Only ever goes from true to false; nodes of one arena may be changed
    // in different threads once they are in different trees.
    std::atomic<bool> treeIntact_{true};
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlockSize_ = 16 * 1024;
    size_t reserved_ = 0;
    std::vector<ByteBuffer> blocks_;  // each starts 16-aligned
    std::vector<ByteBuffer> texts_;
    std::vector<NameSlot> names_;  // open addressing, size a power of two
    size_t nameCount_ = 0;
};

}  // namespace orrin
