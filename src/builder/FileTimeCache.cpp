#include "builder/FileTimeCache.h"

#include <functional>

namespace orrin {

uint64_t FileTimeCache::hashOf(std::string_view path) {
    // The library's hash takes eight bytes a step; a byte-wise hash of a
    // long path costs more than the probe.
    return std::hash<std::string_view>{}(path);
}

size_t FileTimeCache::slotOf(std::string_view path, uint64_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.length == 0) return i;
        if (slot.hash == hash && std::string_view(names_).substr(slot.offset, slot.length) == path) return i;
    }
}

std::pair<int64_t*, bool> FileTimeCache::emplace(std::string_view path) {
    // Offsets are 32 bits: past 4 GiB of names the cache starts again.
    if (path.empty() || path.size() > UINT32_MAX) return {nullptr, false};
    if (names_.size() + path.size() > UINT32_MAX) clear();
    if ((count_ + 1) * 2 > slots_.size()) grow();
    uint64_t hash = hashOf(path);
    Slot& slot = slots_[slotOf(path, hash)];
    if (slot.length != 0) return {&slot.time, false};
    slot = Slot{hash, uint32_t(names_.size()), uint32_t(path.size()), 0};
    names_.append(path);
    ++count_;
    return {&slot.time, true};
}

void FileTimeCache::clear() {
    slots_.clear();
    names_.clear();
    count_ = 0;
}

// Enough for a small folder; a folder of a hundred sources grows it four times.
constexpr size_t kFirstSize = 16;

void FileTimeCache::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSize : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.length == 0) continue;
        size_t i = size_t(slot.hash) & mask;
        while (slots_[i].length != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace orrin
