// Every symbol name of a run, each with the first entry of every list that
// holds the name. Lists only grow, so "the first entry in list order with this
// name" never changes once set, and a symbol that carries its name's entry
// answers every lookup of the passes without a search.
#pragma once

#include "resolution/PageArena.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orrin::mkres {

// What the run knows about one name. The first symbol of each list is noted
// by the number of the file it came from (0: none), which is all that a
// lookup reports besides the name itself.
struct NameEntry {
    const char* nameData;  // not owned: names live as long as the run's inputs
    uint32_t nameSize;
    uint32_t irDefinition;
    uint32_t irWeakDefinition;
    uint32_t regularDefinition;
    uint32_t regularWeakSymbol;  // defined or not
    uint32_t regularReference;
    bool regularWeakDefined;
    bool kept;  // named in the keep list

    std::string_view name() const { return {nameData, nameSize}; }
};

// Open addressing over a power-of-two slot array (linear probing, at most
// three quarters full), each slot holding a name's hash and the number of its entry.
// Names are not copied: the table refers to the caller's bytes, which must
// outlive it. Slots and entries live in large zero-filled blocks; entries
// never move.
class SymbolTable {
public:
    SymbolTable() = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The number (from 1) of the entry of `name`, created empty on first use.
    uint32_t intern(std::string_view name);
    // intern() for each of `names` into `numbers`; hashes a batch of names and
    // fetches their slots ahead, so that a large table's cache misses overlap.
    void intern(std::span<const std::string_view> names, uint32_t* numbers);
    NameEntry& at(uint32_t number) const {
        const size_t position = number - 1 + kFirstBlockEntries;
        const size_t block = blockOf(position);
        return static_cast<NameEntry*>(entryBlocks_[block].data())[position - (kFirstBlockEntries << block)];
    }
    NameEntry& entry(std::string_view name) { return at(intern(name)); }
    const NameEntry* find(std::string_view name) const;
    size_t size() const { return count_; }
    // Makes room for `names` names in all without passing three quarters full.
    void reserve(size_t names);

private:
    // Eight bytes a slot: 32 bits of the name's hash (whose low bits also
    // place it) and its entry's number (0: free).
    struct Slot {
        uint32_t hash;
        uint32_t entry;
    };
    static uint32_t hash(std::string_view name);
    Slot* slots() const { return static_cast<Slot*>(slotBlock_.data()); }
    size_t slotIndex(std::string_view name, uint32_t nameHash) const;
    uint32_t insert(std::string_view name, uint32_t nameHash);
    uint32_t newEntry(std::string_view name);

    PageBlock slotBlock_;
    size_t slotCount_ = 0;
    size_t count_ = 0;

    // Entry blocks double in size, from 4096 entries, so that a small run maps little.
    static constexpr size_t kFirstBlockBits = 12;
    static constexpr size_t kFirstBlockEntries = size_t(1) << kFirstBlockBits;
    // The block of the entry at `position` (its index plus kFirstBlockEntries).
    static size_t blockOf(size_t position) { return size_t(std::bit_width(position)) - 1 - kFirstBlockBits; }
    std::vector<PageBlock> entryBlocks_;
    static constexpr size_t kPopulateEntries = 1024;
};

// Notes `source` as the first of a list unless an earlier one holds it;
// true when it does so.
inline bool keepFirst(uint32_t& first, uint32_t source) {
    if (first != 0) return false;
    first = source;
    return true;
}

// The names whose entries changed in the current pass of a run or in the one
// before it. A symbol decided in one pass sees the same entry in the next
// unless its name is marked here, so later passes decide only those again.
// Two bits a name, in arrays small enough to stay in cache.
class NameChanges {
public:
    void mark(uint32_t number) {
        const size_t word = number / 64;
        if (word >= current_.size()) current_.resize(word + 1 + current_.size() / 2);
        current_[word] |= uint64_t(1) << (number % 64);
    }
    bool changedLately(uint32_t number) const { return isSet(current_, number) || isSet(previous_, number); }
    // The current pass ends: its marks become the previous pass's.
    void startPass() {
        previous_.swap(current_);
        std::fill(current_.begin(), current_.end(), 0);
    }

private:
    static bool isSet(const std::vector<uint64_t>& bits, uint32_t number) {
        const size_t word = number / 64;
        return word < bits.size() && (bits[word] >> (number % 64) & 1) != 0;
    }
    std::vector<uint64_t> current_;
    std::vector<uint64_t> previous_;
};

}  // namespace orrin::mkres
