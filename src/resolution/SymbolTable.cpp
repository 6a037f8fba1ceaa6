#include "resolution/SymbolTable.h"

#include <algorithm>
#include <cstring>

namespace orrin::mkres {

uint32_t SymbolTable::hash(std::string_view name) {
    // Eight bytes per step, then a final mix so that the low bits used as the
    // slot index depend on every byte (names often differ only in their last digits).
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t h = name.size() * kMultiplier;
    const char* p = name.data();
    size_t left = name.size();
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ word) * kMultiplier;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return uint32_t(h >> 32);
}

size_t SymbolTable::slotIndex(std::string_view name, uint32_t nameHash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = nameHash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0 || (slot.hash == nameHash && entryAt(slot.entry).name == name)) return i;
    }
}

NameEntry& SymbolTable::entry(std::string_view name) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const uint32_t nameHash = hash(name);
    Slot& slot = slots_[slotIndex(name, nameHash)];
    if (slot.entry == 0) {
        slot.hash = nameHash;
        slot.entry = newEntry(name);
        ++count_;
    }
    return entryAt(slot.entry);
}

const NameEntry* SymbolTable::find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slotIndex(name, hash(name))];
    return slot.entry == 0 ? nullptr : &entryAt(slot.entry);
}

void SymbolTable::grow() {
    std::vector<Slot> old(slots_.empty() ? 1024 : 2 * slots_.size());
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0) continue;
        size_t i = slot.hash & mask;
        while (slots_[i].entry != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

uint32_t SymbolTable::newEntry(std::string_view name) {
    if (count_ % kEntriesPerBlock == 0)
        entryBlocks_.push_back(std::make_unique<NameEntry[]>(kEntriesPerBlock));
    NameEntry& entry = entryBlocks_.back()[count_ % kEntriesPerBlock];
    entry.name = intern(name);
    return uint32_t(count_ + 1);
}

std::string_view SymbolTable::intern(std::string_view name) {
    if (name.size() > arenaLeft_) {
        // A name longer than a block gets a block of its own.
        const size_t size = std::max(kArenaBlockSize, name.size());
        nameBlocks_.push_back(std::make_unique_for_overwrite<char[]>(size));  // written before read
        arenaNext_ = nameBlocks_.back().get();
        arenaLeft_ = size;
    }
    if (!name.empty()) std::memcpy(arenaNext_, name.data(), name.size());
    std::string_view interned(arenaNext_, name.size());
    arenaNext_ += name.size();
    arenaLeft_ -= name.size();
    return interned;
}

}  // namespace orrin::mkres
