// What `orrin elf` lists beyond the reader's own reports: symbols chosen and
// ordered, section sizes summed as the GNU size tool sums them, the fill of
// the loaded segments, the Arm header flags in words, and the symbols of LTO
// objects from their IR symbol table.
#pragma once

#include "objfile/ElfFile.h"
#include "objfile/LtoSymbolTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

enum class ElfSymbolOrder { Name, Address, Size };

struct ElfSymbolSelection {
    ElfSymbolOrder order = ElfSymbolOrder::Name;
    bool definedOnly = false;
    bool undefinedOnly = false;
    bool globalOnly = false;  // global or weak binding
    std::string namePattern;  // shell wildcards (*, ?, [...]); empty: every name
};

// The named symbols that pass `selection`, in its order (ties by name).
std::vector<const ElfSymbol*> selectSymbols(const ElfFile& elf, const ElfSymbolSelection& selection);

// Allocated section bytes: code and read-only data, initialised writable
// data, and zero-initialised data.
struct ElfSizes {
    uint64_t text = 0;
    uint64_t data = 0;
    uint64_t bss = 0;
};
ElfSizes sectionSizes(const ElfFile& elf);
// The column line and one row of the Berkeley size layout.
std::string sizeHeaderLine();
std::string sizeLine(const ElfSizes& sizes, std::string_view name);
// One line per PT_LOAD header: where it loads and runs, its file and memory
// sizes.
std::string segmentReport(const ElfFile& elf);

// e_flags of an Arm file in words ("Version5 EABI, soft-float ABI").
std::string armFlagsText(uint32_t flags);

// e_flags of a RISC-V file in words ("RVC, soft-float ABI").
std::string riscvFlagsText(uint32_t flags);

// One relocation section: where it applies and its records with the kind
// named for the file's machine and the symbol each refers to (a section
// symbol by its section's name).
struct ElfRelocationEntry {
    uint32_t offset = 0;
    uint32_t type = 0;
    std::string typeName;  // "R_RISCV_HI20"; empty for a kind the table does not name
    uint32_t symbolIndex = 0;
    std::string symbol;
    uint32_t symbolValue = 0;
    int32_t addend = 0;
};
struct ElfRelocationSection {
    std::string name;       // ".rela.text"
    std::string appliesTo;  // ".text"
    uint32_t offset = 0;    // of the records in the file
    bool withAddends = false;
    std::vector<ElfRelocationEntry> entries;
};
std::vector<ElfRelocationSection> relocationSections(const ElfFile& elf);
// The sections in the layout of the GNU tools' relocation listing.
std::string relocationReport(const std::vector<ElfRelocationSection>& sections);

// The records of an LTO symbol table that pass `selection`, in its order (an
// IR symbol has no address: that order keeps the table's); `cutShort` when
// the table ends inside a record.
struct LtoSymbolList {
    std::vector<LtoSymbol> symbols;
    bool cutShort = false;
};
LtoSymbolList selectLtoSymbols(std::span<const uint8_t> table, const ElfSymbolSelection& selection);
// The column line and one line per record.
std::string ltoSymbolLines(std::span<const LtoSymbol> symbols);
// "DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON", else "?".
const char* ltoKindName(int kind);
// "DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN", else "?".
const char* ltoVisibilityName(int visibility);

}  // namespace orrin
