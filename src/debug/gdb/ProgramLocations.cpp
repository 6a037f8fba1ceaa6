/*
 * Resolves a function name, as written in the source, to a code address. The exact ELF symbol is
 * tried first. Next comes a function symbol that isCloneOf accepts as a compiler clone, and the
 * last resort is the DWARF entry of a subprogram with that name. functionAddress walks the
 * name-sorted symbol list only over names that start with "name." and prefers a clone that is not
 * a cold part. The DWARF fallback tries the subprogram's own entry_pc or first range, then the
 * entries that complete it, then inlined copies found by scanning every unit.
 * functionBreakpointAddress moves the chosen address past the prologue.
 */
#include "debug/gdb/ProgramLocations.h"

#include "objfile/DwarfConstants.h"
#include "objfile/ElfDwarfFile.h"

#include <algorithm>
#include <array>

namespace orrin::gdb {
namespace {

using namespace orrin::dwarf;

// The ELF symbol type for functions; it is compared with record().type() so that data symbols with
// clone-like names are skipped.
constexpr uint8_t kFunctionSymbol = 2;  // STT_FUNC

// Removes the leading decimal digits and reports whether there was at least one: "12.cold" becomes
// ".cold" and returns true, while ".x" is left unchanged and returns false.
bool consumeNumber(std::string_view& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    text.remove_prefix(digits);
    return digits > 0;
}

// True for the forms whose value is an address, given directly or through the address table; an
// entry_pc in any other form, such as a constant, is ignored and the ranges decide.
bool addressForm(uint16_t form) {
    return form == DW_FORM_addr || form == DW_FORM_addrx ||
           (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

// Where the code of a subprogram or an inlined copy begins: its entry_pc,
// else its first range (the hot part of a function split in two comes first).
std::optional<uint64_t> entryOf(DwarfFile& dwarf, const DwarfEntry* entry) {
    const DwarfAttribute* pc = entry->find(DW_AT_entry_pc);
    // An entry_pc of 0 counts as absent, as does a first range starting at 0, so no function is
    // reported at address 0.
    if (pc && addressForm(pc->form) && pc->value != 0) return pc->value;
    std::vector<DwarfRange> ranges = dwarf.rangesOf(entry);
    if (ranges.empty() || ranges.front().start == 0) return std::nullopt;
    return ranges.front().start;
}

// Returns the first subprogram of that name that has code of its own. Named entries without code
// are gathered in `named` for the two later passes.
std::optional<uint64_t> subprogramAddress(DwarfFile& dwarf, std::string_view name) {
    std::vector<DwarfEntry*> named;
    for (DwarfEntry* e : dwarf.findNamed(name)) {
        if (e->tag != DW_TAG_subprogram) continue;
        if (auto address = entryOf(dwarf, e)) return address;
        named.push_back(e);
    }
    if (named.empty()) return std::nullopt;
    // An abstract or declared function: its code is in the entries that
    // complete it, an out-of-line instance first, else the first copy
    // inlined into a caller (inlined copies are not indexed, so they are
    // looked for in the units).
    for (const DwarfEntry* e : named)
        for (const DwarfEntry* copy : dwarf.completionsOf(e))
            if (copy->tag == DW_TAG_subprogram)
                if (auto address = entryOf(dwarf, copy)) return address;
    // True when the entry's abstract_origin or specification refers to one of the code-less named
    // entries.
    auto pointsBack = [&](const DwarfEntry* e) {
        for (uint16_t link : {DW_AT_abstract_origin, DW_AT_specification}) {
            const DwarfAttribute* a = e->find(link);
            if (a && std::find(named.begin(), named.end(), dwarf.referenced(*a)) != named.end()) return true;
        }
        return false;
    };
    // A scan over every entry of every unit, reached only when neither a named subprogram nor one
    // of its completions gave an address.
    for (const auto& unit : dwarf.units())
        for (DwarfEntry* e : unit->entries())
            if (e->tag == DW_TAG_inlined_subroutine && pointsBack(e))
                if (auto address = entryOf(dwarf, e)) return address;
    return std::nullopt;
}

}  // namespace

// Strips suffixes one at a time from what follows the name, and any leftover text that matches
// none fails. "report.part.0.cold" loses ".part.0" and then ".cold", so it returns true.
// "report.cold." keeps a lone "." that no suffix matches, so it returns false.
bool isCloneOf(std::string_view symbol, std::string_view name) {
    // An empty name, or a symbol no longer than the name, is never a clone.
    if (name.empty() || symbol.size() <= name.size() || !symbol.starts_with(name)) return false;
    std::string_view rest = symbol.substr(name.size());
    static constexpr std::array<std::string_view, 4> numbered = {".constprop.", ".isra.", ".part.",
                                                                 ".lto_priv."};
    while (!rest.empty()) {
        bool matched = false;
        for (std::string_view suffix : numbered) {
            if (!rest.starts_with(suffix)) continue;
            rest.remove_prefix(suffix.size());
            // A numbered suffix without digits, as in "report.constprop.x", rejects the whole
            // symbol.
            if (!consumeNumber(rest)) return false;
            matched = true;
            break;
        }
        if (matched) continue;
        if (rest.starts_with(".cold")) {
            // Five characters of ".cold"; a following ".N" is taken only when a digit comes right
            // after the dot.
            rest.remove_prefix(5);
            if (rest.starts_with('.') && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') {
                rest.remove_prefix(1);
                consumeNumber(rest);
            }
        } else if (rest.starts_with(".localalias")) {
            // The eleven characters of ".localalias".
            rest.remove_prefix(11);
        } else {
            return false;
        }
    }
    return true;
}

std::optional<uint64_t> functionAddress(ElfDwarfFile& file, std::string_view name) {
    const ElfFile& elf = file.elf();
    // An exact symbol always wins over any clone.
    if (const ElfSymbol* symbol = elf.symbolByName(name)) return symbol->value();
    // Named symbols are sorted by name: the clones follow "name." directly.
    const auto& symbols = elf.namedSymbols();
    std::string prefix = std::string(name) + ".";
    // Names starting with the prefix sort together right after the first one not less than it, so
    // the loop visits only the candidates.
    auto it = std::lower_bound(symbols.begin(), symbols.end(), prefix,
                               [](const ElfSymbol* s, const std::string& p) { return s->name() < p; });
    const ElfSymbol* cold = nullptr;
    for (; it != symbols.end() && (*it)->name().starts_with(prefix); ++it) {
        const ElfSymbol* s = *it;
        if (s->record().type() != kFunctionSymbol || !isCloneOf(s->name(), name)) continue;
        // A clone whose name holds ".cold" is only remembered, so a hot clone later in the list
        // still wins; the first cold one found is the fallback.
        if (s->name().find(".cold") == std::string::npos) return s->value();
        if (!cold) cold = s;
    }
    if (cold) return cold->value();
    // With no usable symbol, the debugging information decides.
    return subprogramAddress(file.dwarf(), name);
}

std::optional<uint64_t> functionBreakpointAddress(ElfDwarfFile& file, std::string_view name) {
    std::optional<uint64_t> entry = functionAddress(file, name);
    if (!entry) return std::nullopt;
    // Only a missing function gives nullopt; where the prologue ends is left to DwarfFile.
    return file.dwarf().addressAfterPrologue(*entry);
}

}  // namespace orrin::gdb
