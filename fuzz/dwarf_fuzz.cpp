// Splits arbitrary bytes into DWARF sections of an ELF image and walks
// everything the reader offers: units and entries, names, line tables,
// address lookups, type sizes and reports, frame rules and expressions.
#include "objfile/DwarfExpressionEvaluator.h"
#include "objfile/DwarfFile.h"
#include "objfile/DwarfTypeReport.h"
#include "objfile/ElfFile.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Input parts are assigned names by position, so there are at most 15 sections. The first part is
// always .debug_info, even when it is empty.
const char* const kSections[] = {
    ".debug_info",        ".debug_abbrev",   ".debug_line",    ".debug_frame",    ".debug_str",
    ".debug_loc",         ".debug_loclists", ".debug_ranges",  ".debug_rnglists", ".debug_addr",
    ".debug_str_offsets", ".debug_line_str", ".debug_aranges", ".debug_pubnames", ".debug_names"};

// A register file and memory that answer everything, so expressions run to the end.
struct AnyTarget : orrin::DwarfTargetInterface {
    // Writes are ignored and reported as successful.
    bool writeBytes(uint32_t, uint32_t, const uint8_t*) override { return true; }
    // Each byte is the low byte of its address; for example, address 0x1000 with length 2 gives
    // 0x00, 0x01. The buffer is filled even when the call then reports failure for lengths of 4096
    // or more.
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override {
        for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(address + i);
        return length < 4096;
    }
    bool writeUint32s(uint32_t, uint32_t, const uint32_t*) override { return true; }
    // Fills each value with address + i, and reports failure when count is 1024 or more.
    bool readUint32s(uint32_t address, uint32_t count, uint32_t* values) override {
        for (uint32_t i = 0; i < count; ++i) values[i] = address + i;
        return count < 1024;
    }
    // Every register has a value: register n reads as 0x20000000 + n.
    std::optional<uint64_t> readRegister(uint32_t n) override { return 0x20000000u + n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sections are separated by the four bytes "SECT".
    std::vector<orrin::testing::Bytes> parts(1);
    // A matched "SECT" is skipped by i += 3 plus the loop increment. Once 15 parts exist, the
    // marker is no longer recognised and its bytes go into the last part. For example, "abSECTcd"
    // yields .debug_info "ab" and .debug_abbrev "cd".
    for (size_t i = 0; i < size; ++i) {
        if (i + 4 <= size && data[i] == 'S' && data[i + 1] == 'E' && data[i + 2] == 'C' &&
            data[i + 3] == 'T' && parts.size() < std::size(kSections)) {
            parts.emplace_back();
            i += 3;
            continue;
        }
        parts.back().push_back(data[i]);
    }
    orrin::testing::ElfImageBuilder builder;
    for (size_t i = 0; i < parts.size(); ++i) builder.addSection(kSections[i], 1, parts[i]);
    // Code for the address lookups.
    builder.setSectionAddress(builder.addSection(".text", 1, orrin::testing::Bytes(0x2000), 2), 0);
    orrin::ElfFile elf;
    elf.parse(builder.build(), "fuzz.elf");
    orrin::DwarfCollectingSink sink(true);
    orrin::DwarfFile dwarf(elf, {}, &sink);
    AnyTarget target;
    orrin::DwarfExpressionEvaluator evaluator(dwarf, target);
    size_t total = 0;
    // The indexes that a light pass over the entries builds, before any entries are.
    for (uint64_t address = 0; address < 0x2000; address += 0x3f)
        total += dwarf.describeAddress(address).function.size();
    total += dwarf.findFunction("main") != nullptr;
    total += dwarf.findGlobalVariable("x") != nullptr;
    for (const auto& unit : dwarf.units()) {
        for (orrin::DwarfEntry* e : unit->entries()) {
            total += dwarf.nameOf(e).size() + dwarf.typeSize(e).value_or(0);
            total += dwarf.rangesOf(e).size();
            // Depends on the running total, so only an input-driven subset of entries gets a type
            // report.
            if (total % 7 == 0) total += orrin::dwarfTypeReport(dwarf, e).size();
            for (const orrin::DwarfAttribute& a : e->attributes()) {
                // Only DW_AT_location (0x02) and DW_AT_frame_base (0x40) attributes are evaluated.
                if (a.name != 0x02 && a.name != 0x40) continue;
                std::span<const uint8_t> location = dwarf.locationAt(e, a, 0x1000);
                total += evaluator.evaluateExpression(location, dwarf.endian(), 4, unit.get(), &sink).value;
            }
        }
        if (const orrin::SourceAddressMap* lines = unit->lineTable()) {
            for (const orrin::SourceRow& row : lines->rows()) {
                total += dwarf.sourceAt(row.address).has_value();
                total += dwarf.innermostScopeAt(row.address) != nullptr;
                // Frame rules are computed only for row addresses divisible by 5.
                if (row.address % 5 == 0 && dwarf.computeRegisters(row.address)) ++total;
            }
        }
    }
    for (const char* name : {"main", "x", "int"}) {
        total += dwarf.findNamed(name).size();
        try {
            // Each name is also evaluated as expression text with a subscript. Exceptions are
            // caught per call so that the next evaluation still runs.
            total += evaluator.evaluate(std::string(name) + "[1]").size();
        } catch (const std::exception&) {
        }
        try {
            total += evaluator.describe(evaluator.evaluate(name)).size();
        } catch (const std::exception&) {
        }
    }
    // Comparing total with SIZE_MAX makes every result feed the return value, so no call can be
    // discarded.
    return total == SIZE_MAX;
}
