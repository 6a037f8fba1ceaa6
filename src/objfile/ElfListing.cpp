/*
 * Builds the listings beyond the reader's own reports. It filters and orders named symbols, sums
 * allocated section bytes into text, data and bss, lays out the loadable segments, spells out the
 * Arm and RISC-V header flags, and gathers and prints relocation sections and LTO symbol tables.
 * relocationSections collects the records into structures that relocationReport then formats, and
 * selectLtoSymbols feeds ltoSymbolLines in the same way. The text is built up with appendf, which
 * cuts each formatted piece at 255 characters.
 */
#include "objfile/ElfListing.h"

#include "objfile/ElfFileRelocations.h"
#include "objfile/LtoSymbolTable.h"

#include <fnmatch.h>
#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace orrin {
namespace {

// These are the standard ELF values of SHF_WRITE and SHF_EXECINSTR, which sit beside the SHF_ALLOC
// constant that ElfFile provides.
constexpr uint32_t kShfWrite = 1;
constexpr uint32_t kShfExecute = 4;

// snprintf returns the full length it wanted to write, so a longer piece is clipped to the 255
// characters that fit in the buffer; a negative or zero return appends nothing.
template <class... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char line[256];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0) out.append(line, std::min(size_t(n), sizeof line - 1));
}

// An empty pattern matches every name. The name is copied into a std::string because a string_view
// need not end in a null. With flags 0, '*' also matches '/' and leading dots.
bool nameMatches(const std::string& pattern, std::string_view name) {
    return pattern.empty() || ::fnmatch(pattern.c_str(), std::string(name).c_str(), 0) == 0;
}

}  // namespace

// Out-of-range kinds and visibilities print as "?" rather than indexing past the table.
const char* ltoKindName(int kind) {
    static const char* const names[] = {"DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON"};
    return kind >= 0 && kind <= 4 ? names[kind] : "?";
}

const char* ltoVisibilityName(int visibility) {
    static const char* const names[] = {"DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN"};
    return visibility >= 0 && visibility <= 3 ? names[visibility] : "?";
}

std::vector<const ElfSymbol*> selectSymbols(const ElfFile& elf, const ElfSymbolSelection& selection) {
    std::vector<const ElfSymbol*> out;
    out.reserve(elf.namedSymbols().size());
    for (const ElfSymbol* symbol : elf.namedSymbols()) {
        // Section index 0 is SHN_UNDEF, so any other index counts as defined, including the
        // special absolute and common indices.
        bool defined = symbol->sectionIndex() != 0;
        uint8_t binding = symbol->record().binding();
        // Setting both definedOnly and undefinedOnly drops every symbol.
        if (selection.definedOnly && !defined) continue;
        if (selection.undefinedOnly && defined) continue;
        if (selection.globalOnly && binding != ElfFile::STB_GLOBAL && binding != ElfFile::STB_WEAK) continue;
        if (!nameMatches(selection.namePattern, symbol->name())) continue;
        out.push_back(symbol);
    }
    // The list comes sorted by name, so stable sorts keep names in order among equals.
    if (selection.order == ElfSymbolOrder::Address)
        std::stable_sort(out.begin(), out.end(),
                         [](const ElfSymbol* a, const ElfSymbol* b) { return a->value() < b->value(); });
    else if (selection.order == ElfSymbolOrder::Size)
        std::stable_sort(out.begin(), out.end(), [](const ElfSymbol* a, const ElfSymbol* b) {
            // Compares the size field of the symbol record, so ties keep their name order.
            return a->record().size < b->record().size;
        });
    return out;
}

// Only SHF_ALLOC sections count. An executable or read-only section goes to text even if it is
// NOBITS. A writable section goes to data, unless it is NOBITS, in which case it goes to bss. So a
// read-only .rodata adds to text, and a writable NOBITS .bss of 0x100 adds 256 to bss.
ElfSizes sectionSizes(const ElfFile& elf) {
    ElfSizes sizes;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection& s = *elf.section(i);
        if ((s.flags & ElfFile::SHF_ALLOC) == 0) continue;
        if ((s.flags & kShfExecute) != 0 || (s.flags & kShfWrite) == 0)
            sizes.text += s.size;
        else if (s.type != ElfFile::SHT_NOBITS)
            sizes.data += s.size;
        else
            sizes.bss += s.size;
    }
    return sizes;
}

std::string sizeHeaderLine() {
    return "   text\t   data\t    bss\t    dec\t    hex\tfilename\n";
}

// With text 100, data 20 and bss 8, the total prints as 128 in the dec column and 80 in the hex
// column, each right-aligned in seven places under the header columns.
std::string sizeLine(const ElfSizes& sizes, std::string_view name) {
    uint64_t total = sizes.text + sizes.data + sizes.bss;
    std::string out;
    appendf(out, "%7" PRIu64 "\t%7" PRIu64 "\t%7" PRIu64 "\t%7" PRIu64 "\t%7" PRIx64 "\t", sizes.text,
            sizes.data, sizes.bss, total, total);
    out.append(name);
    out += '\n';
    return out;
}

// The column line is written just before the first PT_LOAD row, so a file without loadable
// segments gives an empty string. Flag bits 4, 2 and 1 are the ELF PF_R, PF_W and PF_X.
std::string segmentReport(const ElfFile& elf) {
    std::string out;
    for (const ElfProgram& p : elf.programs()) {
        if (p.type != ElfFile::PT_LOAD) continue;
        if (out.empty()) out = "Segment  Load       Run        FileSiz    MemSiz     Flg\n";
        appendf(out, "LOAD     0x%08X 0x%08X 0x%08X 0x%08X %c%c%c\n", p.paddr, p.vaddr, p.filesz, p.memsz,
                (p.flags & 4) ? 'R' : ' ', (p.flags & 2) ? 'W' : ' ', (p.flags & 1) ? 'E' : ' ');
    }
    return out;
}

// The top byte holds the EABI version, and any version other than 5 returns that text alone. For
// example, 0x05000200 gives "Version5 EABI, soft-float ABI".
std::string armFlagsText(uint32_t flags) {
    uint32_t version = flags >> 24;
    std::string out = version == 0 ? "no EABI version" : "Version" + std::to_string(version) + " EABI";
    if (version != 5) return out;
    // The flags the current ABI defines, lowest bit first, as the GNU tools list them.
    struct Flag {
        uint32_t bit;
        const char* text;
    };
    static constexpr Flag known[] = {
        {0x200, ", soft-float ABI"}, {0x400, ", hard-float ABI"}, {0x400000, ", LE8"}, {0x800000, ", BE8"}};
    uint32_t rest = flags & 0x00FFFFFF;
    for (const Flag& f : known) {
        if (rest & f.bit) out += f.text;
        // Each known bit is cleared whether it was set or not, so whatever is left afterwards is
        // unnamed. For example, 0x05000001 adds ", <unknown>".
        rest &= ~f.bit;
    }
    if (rest != 0) out += ", <unknown>";
    return out;
}

// Bit 0 is RVC, bits 1 and 2 index the four float ABIs (always in range), bit 3 is RVE and bit 4
// is TSO. Any higher bit adds ", <unknown>". For example, 0x5 gives "RVC, double-float ABI".
std::string riscvFlagsText(uint32_t flags) {
    static constexpr const char* kFloatAbi[] = {"soft-float ABI", "single-float ABI", "double-float ABI",
                                                "quad-float ABI"};
    std::string out = (flags & 1) ? "RVC, " : "";
    out += kFloatAbi[(flags >> 1) & 3];
    if (flags & 0x8) out += ", RVE";
    if (flags & 0x10) out += ", TSO";
    if (flags & ~uint32_t(0x1F)) out += ", <unknown>";
    return out;
}

std::vector<ElfRelocationSection> relocationSections(const ElfFile& elf) {
    std::vector<ElfRelocationSection> list;
    const ElfSection* strings = elf.stringTable();
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection& section = *elf.section(i);
        if (section.type != kSectionRel && section.type != kSectionRela) continue;
        ElfRelocationSection out;
        out.name = elf.sectionName(section);
        // The info field of a relocation section names the section it applies to; when no such
        // section is found, appliesTo stays empty.
        const ElfSection* target = elf.section(section.info);
        if (target) out.appliesTo = elf.sectionName(*target);
        out.offset = section.offset;
        out.withAddends = section.type == kSectionRela;
        for (const ElfRelocation& r : readRelocations(elf, section)) {
            ElfRelocationEntry e;
            e.offset = r.offset;
            e.type = r.type;
            e.typeName = relocationTypeName(elf.header().machine, r.type);
            e.symbolIndex = r.symbol;
            e.addend = r.addend;
            // Symbol index 0, or an index past the symbol records, leaves the symbol name empty
            // and its value at 0.
            if (r.symbol != 0 && r.symbol < elf.symbolRecordCount()) {
                ElfSymbolRecord record = elf.symbolRecord(r.symbol);
                e.symbolValue = record.value;
                constexpr uint8_t kSectionSymbol = 3;  // STT_SECTION
                const ElfSection* named =
                    record.type() == kSectionSymbol ? elf.section(record.sectionIndex) : nullptr;
                // A section symbol is named after its section. Other symbols, or a section symbol
                // whose section is not found, take their name from the string table when there is
                // one.
                if (named)
                    e.symbol = elf.sectionName(*named);
                else if (strings)
                    e.symbol = elf.stringAt(*strings, record.nameOffset);
            }
            out.entries.push_back(std::move(e));
        }
        list.push_back(std::move(out));
    }
    return list;
}

// Each section gets a heading with its entry count (singular for one) and a column line. RELA
// sections get an extra Addend column.
std::string relocationReport(const std::vector<ElfRelocationSection>& sections) {
    std::string out;
    if (sections.empty()) return "There are no relocations in this file.\n";
    for (const ElfRelocationSection& s : sections) {
        appendf(out, "\nRelocation section '%s' at offset 0x%x contains %zu %s:\n", s.name.c_str(), s.offset,
                s.entries.size(), s.entries.size() == 1 ? "entry" : "entries");
        out += s.withAddends ? " Offset     Info    Type                Sym.Value  Sym. Name + Addend\n"
                             : " Offset     Info    Type                Sym.Value  Sym. Name\n";
        for (const ElfRelocationEntry& e : s.entries) {
            std::string type = e.typeName.empty() ? "<unknown>: " + std::to_string(e.type) : e.typeName;
            // The Info column rebuilds the ELF32 r_info word as symbol index shifted left 8 or'd
            // with the type.
            appendf(out, "%08x  %08x %-19s", e.offset, (e.symbolIndex << 8) | e.type, type.c_str());
            // Negating as unsigned avoids signed overflow, so INT32_MIN prints as 80000000. An
            // addend of -8 prints as "- 8".
            uint32_t magnitude = e.addend < 0 ? -uint32_t(e.addend) : uint32_t(e.addend);
            if (e.symbolIndex != 0) {
                appendf(out, " %08x   %s", e.symbolValue, e.symbol.c_str());
                if (s.withAddends) appendf(out, " %c %x", e.addend < 0 ? '-' : '+', magnitude);
            } else if (s.withAddends) {
                // With no symbol, the addend is padded past the empty value and name columns and
                // gets a "-" only when negative.
                appendf(out, " %21s%s%x", "", e.addend < 0 ? "-" : "", magnitude);
            }
            out += '\n';
        }
    }
    return out;
}

LtoSymbolList selectLtoSymbols(std::span<const uint8_t> table, const ElfSymbolSelection& selection) {
    LtoSymbolList list;
    LtoSymbolReader reader(table);
    for (LtoSymbol s; reader.next(s);) {
        // Only the two undefined kinds count as undefined, so COMMON symbols count as defined.
        // There is no globalOnly filter for these records.
        bool defined = s.kind != kLtoUndefined && s.kind != kLtoWeakUndefined;
        if (selection.definedOnly && !defined) continue;
        if (selection.undefinedOnly && defined) continue;
        if (!nameMatches(selection.namePattern, s.name)) continue;
        list.symbols.push_back(s);
    }
    // This is read after the loop has ended, so it reports whether the table stopped inside a
    // record.
    list.cutShort = reader.cutShort();
    auto& symbols = list.symbols;
    // Name order must be sorted here because the table's own order is kept for Address.
    if (selection.order == ElfSymbolOrder::Name)
        std::stable_sort(symbols.begin(), symbols.end(),
                         [](const LtoSymbol& a, const LtoSymbol& b) { return a.name < b.name; });
    else if (selection.order == ElfSymbolOrder::Size)
        std::stable_sort(symbols.begin(), symbols.end(),
                         [](const LtoSymbol& a, const LtoSymbol& b) { return a.size < b.size; });
    return list;
}

std::string ltoSymbolLines(std::span<const LtoSymbol> symbols) {
    std::string out;
    // The column line is written even when there are no symbols.
    appendf(out, "%-9s %-10s %10s %6s %s\n", "Kind", "Visibility", "Size", "Slot", "Name");
    for (const LtoSymbol& s : symbols) {
        appendf(out, "%-9s %-10s %10" PRIu64 " %6u ", ltoKindName(s.kind), ltoVisibilityName(s.visibility),
                s.size, s.slot);
        out.append(s.name);
        // A non-empty comdat name follows the symbol name in brackets.
        if (!s.comdat.empty()) out.append(" [").append(s.comdat).append("]");
        out += '\n';
    }
    return out;
}

}  // namespace orrin
