/*
 * Builds a GNU ld linker script from a list of memory regions and a section placement map. Regions
 * come either from a memory map's named, non-empty segments or from a text list of NAME RWX START
 * SIZE entries. writeLinkerScript writes a MEMORY block for the regions. placedSections then pairs
 * each program section of the placement with its load and run regions and checks that both exist
 * among the regions. writeSection writes each output section with start, end, load-address and
 * size symbols. Any name that comes from the placement is checked against a restricted character
 * set before it is written into the script.
 */
#include "LinkerScriptWriter.h"

#include "CcError.h"
#include "base/Process.h"
#include "builder/MemoryMap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>

namespace orrin::cc {
namespace {

std::string hex(uint32_t value) {
    char text[16];
    // Unlike the header writer, no 'u' suffix is added, because linker script expressions take
    // plain numbers.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Region names are identifiers in a script; anything else becomes "_".
std::string regionName(std::string_view name) {
    std::string out;
    // Letters, digits and '_' are kept and anything else becomes '_'; "FLASH-1" gives "FLASH_1"
    // and "0RAM" gives "_0RAM". Two different names can therefore map to the same region name.
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out.insert(0, "_");
    return out;
}

// The characters a section name or an input-section pattern may use, so that
// a placement file cannot inject script text.
bool safeSectionText(std::string_view text) {
    // An empty name is refused. The allowed set includes glob characters, and callers that need a
    // literal name reject those separately.
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("._$*?-[]").find(c) != std::string_view::npos))
            return false;
    return true;
}

// ".ARM.exidx" -> "ARM_exidx": the stem of the symbols written for a section.
std::string symbolStem(std::string_view section) {
    while (!section.empty() && section.front() == '.') section.remove_prefix(1);
    std::string stem;
    // Leading dots are dropped first, then each other non-alphanumeric character becomes '_', so
    // ".init_array" gives "init_array".
    for (char c : section) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return stem;
}

// Both region names are regionName-converted. They differ only when the section has a runin, which
// makes writeSection add "AT >" with the load region.
struct Placed {
    const MemoryMapElement* section;
    std::string load;  // region it loads into
    std::string run;   // region it runs in (the load region without "runin")
};

// Input sections: the placement's list, or the section's own name and its
// numbered variants, plus what GNU tools put beside the common sections.
std::string inputPatterns(const MemoryMapElement& section, const std::string& name,
                          const std::string& where) {
    std::vector<std::string> patterns;
    if (section.hasInputSections()) {
        std::string text(section.inputSections());
        std::replace(text.begin(), text.end(), ',', ' ');
        // Commas become spaces first, so the list may be separated by commas or by spaces; each
        // word must pass safeSectionText or the placement is rejected.
        for (auto& word : splitCommandWords(text)) {
            if (!safeSectionText(word)) throw CcError(where + ": invalid input section '" + word + "'");
            patterns.push_back(word);
        }
    } else {
        // Default patterns for ".text", for example, are ".text .text.* .glue_7 .glue_7t
        // .gnu.linkonce.t.*".
        patterns = {name, name + ".*"};
        if (name == ".text") patterns.insert(patterns.end(), {".glue_7", ".glue_7t", ".gnu.linkonce.t.*"});
        // RISC-V compilers put small objects in the .s variants, reached
        // from the global pointer where the program sets one.
        if (name == ".rodata")
            patterns.insert(patterns.end(), {".gnu.linkonce.r.*", ".srodata", ".srodata.*"});
        if (name == ".data") patterns.insert(patterns.end(), {".gnu.linkonce.d.*", ".sdata", ".sdata.*"});
        if (name == ".bss")
            patterns.insert(patterns.end(), {".gnu.linkonce.b.*", "COMMON", ".sbss", ".sbss.*", ".scommon"});
    }
    std::string text;
    for (const auto& p : patterns) text += (text.empty() ? "" : " ") + p;
    return text;
}

bool isArraySection(const std::string& name) {
    return name == ".init_array" || name == ".fini_array" || name == ".preinit_array";
}

void writeSection(std::ostringstream& out, const Placed& placed, const std::string& placementName,
                  std::set<std::string>& provided) {
    const MemoryMapElement& s = *placed.section;
    std::string name(s.name());
    std::string where = placementName + ": section '" + name + "'";
    // A section name must pass the character check and contain no glob characters, since it names
    // an output section rather than a pattern.
    if (!safeSectionText(name) || name.find_first_of("*?[]") != std::string::npos)
        throw CcError(placementName + ": invalid section name '" + name + "'");
    std::string stem = symbolStem(name);
    uint32_t align = s.alignment();

    // Address: a fixed start, an offset into the run region, or the next free byte.
    std::string address;
    // A fixed start takes precedence over runoffset. With neither, the address stays empty and ld
    // places the section at the next free location of its region. The trailing space separates the
    // address from what follows it.
    if (s.hasStart())
        address = hex(s.start()) + " ";
    else if (s.hasRunOffset()) {
        uint32_t offset = 0;
        // The runoffset is an expression; for example, an offset of 0x100 in region RAM gives
        // "ORIGIN(RAM) + 0x00000100".
        if (!evaluateMemoryMapExpression(s.runOffset(), offset))
            throw CcError(where + ": invalid runoffset '" + std::string(s.runOffset()) + "'");
        address = "ORIGIN(" + placed.run + ") + " + hex(offset) + " ";
    }
    // A section marked as not loaded becomes NOLOAD only when it has no runin; a section with a
    // run region keeps its load contents.
    bool noLoad = !s.isLoaded() && !s.hasRunIn();
    out << "  " << name << " " << address << (noLoad ? "(NOLOAD) " : "") << ":";
    // Alignment is applied both at the section start and again before the end symbol, so the end
    // symbol and the next section are aligned as well.
    if (align > 1) out << " ALIGN(" << align << ")";
    out << "\n  {\n";
    out << "    __" << stem << "_start__ = .;\n";
    // The constructor and destructor arrays are always kept in full: sorted ".name.*" entries come
    // before the plain section, between the __name_start and __name_end symbols. Any input-section
    // list in the placement is ignored for them.
    if (isArraySection(name)) {
        std::string base = symbolStem(name);  // e.g. init_array
        out << "    PROVIDE_HIDDEN(__" << base << "_start = .);\n";
        out << "    KEEP(*(SORT(" << name << ".*)))\n    KEEP(*(" << name << "))\n";
        out << "    PROVIDE_HIDDEN(__" << base << "_end = .);\n";
    } else {
        std::string patterns = inputPatterns(s, name, where);
        if (name == ".ARM.exidx") out << "    __exidx_start = .;\n";
        if (s.isKept())
            out << "    KEEP(*(" << patterns << "))\n";
        else
            out << "    *(" << patterns << ")\n";
        if (name == ".ARM.exidx") out << "    __exidx_end = .;\n";
    }
    // A nonzero size reserves that many extra bytes after the input sections.
    if (s.hasSize() && s.size() > 0) out << "    . += " << hex(s.size()) << ";\n";
    if (align > 1) out << "    . = ALIGN(" << align << ");\n";
    out << "    __" << stem << "_end__ = .;\n";
    out << "  } > " << placed.run;
    // With "AT >", the contents are stored in the load region while their addresses resolve in the
    // run region.
    if (placed.run != placed.load) out << " AT > " << placed.load;
    if (s.hasFill()) {
        uint32_t fill = 0;
        if (!readMemoryMapInteger(s.fill(), fill))
            throw CcError(where + ": invalid fill '" + std::string(s.fill()) + "'");
        // The fill value is written after the region as "=0x...", the fill expression for the
        // section.
        out << " =" << hex(fill);
    }
    out << "\n";
    out << "  __" << stem << "_load_start__ = LOADADDR(" << name << ");\n";
    out << "  __" << stem << "_size__ = SIZEOF(" << name << ");\n";
    // A user-named symbol is written only when the placement defines it. Its name may not contain
    // glob characters or '-', and each name written is recorded in `provided`.
    auto symbol = [&](bool has, std::string_view symbolName, const std::string& value) {
        if (!has) return;
        if (!safeSectionText(symbolName) || symbolName.find_first_of("*?[]-") != std::string_view::npos)
            throw CcError(where + ": invalid symbol name '" + std::string(symbolName) + "'");
        out << "  " << symbolName << " = " << value << ";\n";
        provided.insert(std::string(symbolName));
    };
    symbol(s.hasAddressSymbol(), s.addressSymbol(), "ADDR(" + name + ")");
    symbol(s.hasEndSymbol(), s.endSymbol(), "ADDR(" + name + ") + SIZEOF(" + name + ")");
    symbol(s.hasSizeSymbol(), s.sizeSymbol(), "SIZEOF(" + name + ")");
    // The names newlib and CMSIS start-up code look for.
    if (name == ".heap") {
        out << "  PROVIDE(end = __heap_start__);\n  PROVIDE(__end__ = __heap_start__);\n"
               "  PROVIDE(__HeapLimit = __heap_end__);\n";
        provided.insert("end");
    }
    if (name == ".stack")
        out << "  PROVIDE(__StackLimit = __stack_start__);\n  PROVIDE(__StackTop = __stack_end__);\n"
               "  PROVIDE(__stack = __stack_end__);\n";
}

// Walks the placement's top-level memory segments and their program sections in document order,
// skipping other element types. A segment or runin name missing from `regions` throws an error
// that names the placement file. The check uses the raw names, while the names stored in Placed
// are converted by regionName.
std::vector<Placed> placedSections(const std::vector<MemoryRegion>& regions, const MemoryMap& placement,
                                   const std::string& placementName) {
    std::set<std::string> known;
    for (const auto& r : regions) known.insert(r.name);
    auto region = [&](std::string_view segment) {
        if (!known.count(std::string(segment)))
            throw CcError(placementName + ": the section placement names memory segment '" +
                          std::string(segment) + "', which the memory map does not define");
        return regionName(segment);
    };
    std::vector<Placed> placed;
    const MemoryMapElement* root = placement.rootElement();
    if (!root) throw CcError(placementName + ": no section placement in the file");
    for (auto* seg = root->firstChildMapElement(); seg; seg = seg->nextSiblingMapElement()) {
        if (seg->type() != kMemorySegmentElement) continue;
        std::string load = region(seg->name());
        for (auto* sec = seg->firstChildMapElement(); sec; sec = sec->nextSiblingMapElement()) {
            if (sec->type() != kProgramSectionElement) continue;
            std::string run = sec->hasRunIn() ? region(sec->runIn()) : load;
            placed.push_back({sec, load, run});
        }
    }
    return placed;
}

}  // namespace

// Uses an explicit stack instead of recursion; children are pushed in reverse so they pop in
// document order. The walk does not descend into a segment. Segments without a name or with zero
// size are skipped; read-only segments get "rx" and all others "rwx".
std::vector<MemoryRegion> regionsFromMemoryMap(const MemoryMap& map) {
    std::vector<MemoryRegion> regions;
    std::vector<const MemoryMapElement*> stack;
    if (auto* root = map.rootElement()) stack.push_back(root);
    // Depth first in document order; a segment's children are its registers.
    while (!stack.empty()) {
        const MemoryMapElement* e = stack.back();
        stack.pop_back();
        if (e->type() == kMemorySegmentElement) {
            if (e->hasName() && e->size() > 0)
                regions.push_back(
                    {std::string(e->name()), e->isReadOnly() ? "rx" : "rwx", e->start(), e->size()});
            continue;
        }
        std::vector<const MemoryMapElement*> children;
        for (auto* c = e->firstChildMapElement(); c; c = c->nextSiblingMapElement()) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return regions;
}

std::vector<MemoryRegion> regionsFromSegmentList(const std::string& text) {
    std::vector<MemoryRegion> regions;
    std::string list = text;
    // Newlines also count as separators. The <= bound makes the loop read the entry after the last
    // ';', and empty entries are skipped. For example "FLASH RX 0x0 0x10000;RAM rw 0x20000000
    // 0x8000" gives two regions with attributes "rx" and "rw".
    std::replace(list.begin(), list.end(), '\n', ';');
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        auto words = splitCommandWords(entry);
        start = end + 1;
        if (words.empty()) continue;
        MemoryRegion r;
        bool ok = words.size() == 4 && readMemoryMapInteger(words[2], r.start) &&
                  readMemoryMapInteger(words[3], r.size);
        std::string access;
        // Access letters are lower-cased and each must be r, w or x. An entry with a wrong word
        // count, an unreadable number or no letters at all throws.
        for (char c : ok ? words[1] : std::string()) {
            char lower = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower != 'r' && lower != 'w' && lower != 'x') ok = false;
            access += lower;
        }
        if (!ok || access.empty())
            throw CcError("invalid memory segment '" + entry + "' (expected NAME RWX 0xSTART 0xSIZE)");
        r.name = words[0];
        r.attributes = access;
        regions.push_back(std::move(r));
    }
    return regions;
}

// Returns the distinct regionName-converted names of the placement's segments and runin targets,
// in the order they are first seen.
std::vector<std::string> placementRegions(const MemoryMap& placement) {
    std::vector<std::string> names;
    auto add = [&](std::string_view name) {
        std::string n = regionName(name);
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    if (const MemoryMapElement* root = placement.rootElement())
        for (auto* seg = root->firstChildMapElement(); seg; seg = seg->nextSiblingMapElement()) {
            if (seg->type() != kMemorySegmentElement) continue;
            add(seg->name());
            for (auto* sec = seg->firstChildMapElement(); sec; sec = sec->nextSiblingMapElement())
                if (sec->type() == kProgramSectionElement && sec->hasRunIn()) add(sec->runIn());
        }
    return names;
}

std::string writeLinkerScript(const std::vector<MemoryRegion>& regions, const MemoryMap& placement,
                              const std::string& placementName) {
    std::vector<Placed> placed = placedSections(regions, placement, placementName);
    std::ostringstream out;
    std::string source = placementName;
    for (size_t at; (at = source.find("*/")) != std::string::npos;) source.replace(at, 2, "*_/");
    out << "/* Generated by cc from the memory map and section placement " << source
        << "; rewritten on every link. */\n\n";
    out << "MEMORY\n{\n";
    for (const auto& r : regions)
        out << "  " << regionName(r.name) << " (" << r.attributes << ") : ORIGIN = " << hex(r.start)
            << ", LENGTH = " << hex(r.size) << "\n";
    // The entry point is always Reset_Handler.
    out << "}\n\nENTRY(Reset_Handler)\n\nSECTIONS\n{\n";
    std::set<std::string> provided;
    // Every section is written in placement order, and the symbol names each section defines are
    // collected in `provided` for the .bss fallback below.
    for (const auto& p : placed) writeSection(out, p, placementName, provided);
    // Without a heap section, the C library's allocator starts after .bss.
    if (!provided.count("end"))
        for (const auto& p : placed)
            if (p.section->name() == ".bss")
                out << "  PROVIDE(end = __bss_end__);\n  PROVIDE(__end__ = __bss_end__);\n";
    out << "}\n";
    return out.str();
}

}  // namespace orrin::cc
