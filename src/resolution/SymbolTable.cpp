#include "resolution/SymbolTable.h"

#include <algorithm>
#include <cstring>

namespace orrin::mkres {

namespace {

template <class Word>
Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

}  // namespace

uint32_t SymbolTable::hash(std::string_view name) {
    // Eight bytes per step, then a final mix so that the low bits used as the
    // slot index depend on every byte (names often differ only in their last
    // digits). The last one to eight bytes are read in fixed-size loads, which
    // may overlap bytes already mixed in, rather than byte by byte.
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const size_t size = name.size();
    const char* p = name.data();
    const char* end = p + size;
    uint64_t h = size * kMultiplier;
    for (; end - p > 8; p += 8) {
        h = (h ^ load<uint64_t>(p)) * kMultiplier;
        h ^= h >> 29;
    }
    const size_t left = size_t(end - p);
    uint64_t tail = 0;
    if (size >= 8) {
        tail = load<uint64_t>(end - 8);
    } else if (left >= 4) {
        tail = load<uint32_t>(p) | uint64_t(load<uint32_t>(end - 4)) << 32;
    } else if (left > 0) {
        tail =
            uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[left / 2])) << 8 | uint64_t(uint8_t(end[-1])) << 16;
    }
    h = (h ^ tail) * kMultiplier;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return uint32_t(h >> 32);
}

size_t SymbolTable::slotIndex(std::string_view name, uint32_t nameHash) const {
    const size_t mask = slotCount_ - 1;
    const Slot* table = slots();
    for (size_t i = nameHash & mask;; i = (i + 1) & mask) {
        const Slot& slot = table[i];
        if (slot.entry == 0 || (slot.hash == nameHash && at(slot.entry).name() == name)) return i;
    }
}

uint32_t SymbolTable::insert(std::string_view name, uint32_t nameHash) {
    Slot& slot = slots()[slotIndex(name, nameHash)];
    if (slot.entry == 0) {
        slot.hash = nameHash;
        slot.entry = newEntry(name);
    }
    return slot.entry;
}

uint32_t SymbolTable::intern(std::string_view name) {
    reserve(count_ + 1);
    return insert(name, hash(name));
}

void SymbolTable::intern(std::span<const std::string_view> names, uint32_t* numbers) {
    reserve(count_ + names.size());
    // A name already known costs three dependent cache misses (its slot, its
    // entry, the entry's name bytes). Each is fetched for a whole batch before
    // the next is needed, so that a batch's misses overlap.
    constexpr size_t kBatch = 32;
    uint32_t hashes[kBatch];
    const Slot* table = slots();
    const size_t mask = slotCount_ - 1;
    auto likelyEntry = [&](size_t i) -> const NameEntry* {
        const Slot& slot = table[hashes[i] & mask];
        return slot.entry != 0 && slot.hash == hashes[i] ? &at(slot.entry) : nullptr;
    };
    for (size_t start = 0; start < names.size(); start += kBatch) {
        const size_t n = std::min(kBatch, names.size() - start);
        for (size_t i = 0; i < n; ++i) {
            hashes[i] = hash(names[start + i]);
            __builtin_prefetch(&table[hashes[i] & mask]);
        }
        for (size_t i = 0; i < n; ++i) {
            if (const NameEntry* entry = likelyEntry(i)) __builtin_prefetch(entry);
        }
        for (size_t i = 0; i < n; ++i) {
            if (const NameEntry* entry = likelyEntry(i)) __builtin_prefetch(entry->nameData);
        }
        for (size_t i = 0; i < n; ++i) numbers[start + i] = insert(names[start + i], hashes[i]);
    }
}

const NameEntry* SymbolTable::find(std::string_view name) const {
    if (count_ == 0) return nullptr;
    const Slot& slot = slots()[slotIndex(name, hash(name))];
    return slot.entry == 0 ? nullptr : &at(slot.entry);
}

void SymbolTable::reserve(size_t names) {
    // Room is made for every name a batch may add, but many of a link's names
    // are met again: a table filled up to three quarters on that estimate is
    // far less full in fact, and half the size of one kept half empty.
    auto fits = [&](size_t count) { return 4 * names <= 3 * count; };
    if (fits(slotCount_)) return;
    size_t count = std::max<size_t>(slotCount_, 1024);
    while (!fits(count)) count *= 2;
    PageBlock block(count * sizeof(Slot));
    // Names land all over the table: every page is written before long.
    block.populate(0, block.size());
    Slot* table = static_cast<Slot*>(block.data());
    const size_t mask = count - 1;
    for (size_t j = 0; j < slotCount_; ++j) {
        const Slot& slot = slots()[j];
        if (slot.entry == 0) continue;
        size_t i = slot.hash & mask;
        while (table[i].entry != 0) i = (i + 1) & mask;
        table[i] = slot;
    }
    slotBlock_ = std::move(block);
    slotCount_ = count;
}

uint32_t SymbolTable::newEntry(std::string_view name) {
    const size_t block = blockOf(count_ + kFirstBlockEntries);
    if (block == entryBlocks_.size())
        entryBlocks_.emplace_back((kFirstBlockEntries << block) * sizeof(NameEntry));
    // Entries are written in order: their pages are given memory a stretch
    // at a time, ahead of the writes.
    const size_t index = count_ + kFirstBlockEntries - (kFirstBlockEntries << block);
    if (index % kPopulateEntries == 0)
        entryBlocks_[block].populate(index * sizeof(NameEntry), kPopulateEntries * sizeof(NameEntry));
    NameEntry& entry = at(uint32_t(count_ + 1));
    entry.nameData = name.data();
    entry.nameSize = uint32_t(name.size());
    return uint32_t(++count_);
}

}  // namespace orrin::mkres
