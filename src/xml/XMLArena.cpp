#include "xml/XMLArena.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orrin {
namespace {

// Large documents get blocks big enough to be mapped with huge pages.
constexpr size_t kMaxBlockSize = 8 * 1024 * 1024;

inline uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return v;
}

// Names are short: hash them a word at a time.
uint64_t hashName(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0x9e3779b97f4a7c15ULL * (n + 1);
    while (n >= 8) {
        h = mix(h ^ load64(p));
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) tail |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return mix(h ^ tail ^ 0x51);
}

}  // namespace

XMLArena::~XMLArena() {
    // The last reference is gone: no node may still live here, and the
    // counts kept for whole-tree release must agree with each other.
    assert(nodesReleased_.load(std::memory_order_relaxed) == nodesPlaced_);
    assert(nodesNotPlain_ <= nodesPlaced_);
    assert(!next_ || (next_ >= blocks_.back().data() && next_ <= end_));
    for (const NameSlot& slot : names_)
        if (slot.name) slot.name->~basic_string();
}

char* XMLArena::newBlock(size_t size) {
    // Blocks grow so that small documents stay small; the rest of the
    // current block is given up.
    size_t blockSize = std::max(nextBlockSize_, (size + 15) & ~size_t(15));
    blocks_.emplace_back(blockSize);
    char* block = blocks_.back().data();
    reserved_ += blockSize;
    next_ = block;
    end_ = block + blockSize;
    if (nextBlockSize_ < kMaxBlockSize) nextBlockSize_ *= 2;
    return block;
}

const std::string& XMLArena::intern(std::string_view name) {
    if (nameCount_ * 2 >= names_.size()) growNameTable();
    const uint64_t hash = hashName(name);
    const size_t mask = names_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        NameSlot& slot = names_[i];
        if (!slot.name) {
            void* memory = allocate(sizeof(std::string));
            slot.name = new (memory) std::string(name);
            slot.hash = hash;
            ++nameCount_;
            return *slot.name;
        }
        if (slot.hash == hash && std::string_view(*slot.name) == name) return *slot.name;
    }
}

const std::string* XMLArena::findName(std::string_view name) const {
    if (names_.empty()) return nullptr;
    const uint64_t hash = hashName(name);
    const size_t mask = names_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const NameSlot& slot = names_[i];
        if (!slot.name) return nullptr;
        if (slot.hash == hash && std::string_view(*slot.name) == name) return slot.name;
    }
}

void XMLArena::growNameTable() {
    std::vector<NameSlot> old = std::move(names_);
    names_.assign(old.empty() ? 64 : old.size() * 2, NameSlot{});
    reserved_ += names_.size() * sizeof(NameSlot) - old.size() * sizeof(NameSlot);
    const size_t mask = names_.size() - 1;
    for (const NameSlot& slot : old) {
        if (!slot.name) continue;
        size_t i = size_t(slot.hash) & mask;
        while (names_[i].name) i = (i + 1) & mask;
        names_[i] = slot;
    }
}

}  // namespace orrin
