// Every symbol name of a run, each with the first entry of every list that
// holds the name. Lists only grow, so "the first entry in list order with this
// name" never changes once set, and a symbol that carries its name's entry
// answers every lookup of the passes without a search.
#pragma once

#include "Symbols.h"

#include <string_view>
#include <unordered_map>

namespace orrin::mkres {

struct NameEntry {
    IrSymbol* irDefinition = nullptr;
    IrSymbol* irWeakDefinition = nullptr;
    RegularSymbol* regularDefinition = nullptr;
    RegularSymbol* regularWeakSymbol = nullptr;  // defined or not
    RegularSymbol* regularReference = nullptr;
    bool regularWeakDefined = false;
    bool kept = false;  // named in the keep list
};

class SymbolTable {
public:
    // The entry of `name`, created empty on first use. Entries never move.
    NameEntry& entry(std::string_view name) { return entries_[name]; }
    const NameEntry* find(std::string_view name) const {
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string_view, NameEntry> entries_;
};

// Sets a first-entry slot unless an earlier entry holds it.
template <class Symbol>
void keepFirst(Symbol*& slot, Symbol* symbol) {
    if (slot == nullptr) slot = symbol;
}

}  // namespace orrin::mkres
