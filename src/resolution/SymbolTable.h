// Every symbol name of a run, each with the first entry of every list that
// holds the name. Lists only grow, so "the first entry in list order with this
// name" never changes once set, and a symbol that carries its name's entry
// answers every lookup of the passes without a search.
#pragma once

#include "resolution/Symbols.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orrin::mkres {

struct NameEntry {
    std::string_view name;  // interned in the table's arena
    IrSymbol* irDefinition = nullptr;
    IrSymbol* irWeakDefinition = nullptr;
    RegularSymbol* regularDefinition = nullptr;
    RegularSymbol* regularWeakSymbol = nullptr;  // defined or not
    RegularSymbol* regularReference = nullptr;
    bool regularWeakDefined = false;
    bool kept = false;  // named in the keep list
};

// Open addressing over a power-of-two slot array (linear probing, at most
// half full), each slot holding a name's hash and the number of its entry.
// Entries and the name bytes live in large blocks that never move, so a run
// of a million names makes a few hundred allocations, not one or more per name.
class SymbolTable {
public:
    SymbolTable() = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The entry of `name`, created empty on first use. Entries never move.
    NameEntry& entry(std::string_view name);
    const NameEntry* find(std::string_view name) const;
    size_t size() const { return count_; }

private:
    // Eight bytes a slot: 32 bits of the name's hash (whose low bits also
    // place it) and its entry's index plus one (0: free).
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };
    static uint32_t hash(std::string_view name);
    NameEntry& entryAt(uint32_t number) const {
        return entryBlocks_[(number - 1) / kEntriesPerBlock][(number - 1) % kEntriesPerBlock];
    }
    size_t slotIndex(std::string_view name, uint32_t nameHash) const;
    void grow();
    uint32_t newEntry(std::string_view name);
    std::string_view intern(std::string_view name);

    std::vector<Slot> slots_;
    size_t count_ = 0;

    static constexpr size_t kEntriesPerBlock = 4096;
    std::vector<std::unique_ptr<NameEntry[]>> entryBlocks_;

    static constexpr size_t kArenaBlockSize = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> nameBlocks_;
    char* arenaNext_ = nullptr;
    size_t arenaLeft_ = 0;
};

// Sets a first-entry slot unless an earlier entry holds it.
template <class Symbol>
void keepFirst(Symbol*& slot, Symbol* symbol) {
    if (slot == nullptr) slot = symbol;
}

}  // namespace orrin::mkres
