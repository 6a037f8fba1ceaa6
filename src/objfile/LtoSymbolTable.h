// The IR symbol tables that GCC leaves in LTO objects: sections whose names
// begin ".gnu.lto_.symtab.", a sequence of records (name, comdat group, kind,
// visibility, size, slot).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orrin {

class ElfFile;
class ElfSection;

inline constexpr std::string_view kLtoSymtabPrefix = ".gnu.lto_.symtab.";

// The first section, in index order, whose name begins with the LTO
// symbol-table prefix; null for a plain object.
const ElfSection* findLtoSymbolTable(const ElfFile& elf);

// Kind codes of the records.
enum LtoSymbolKind : int {
    kLtoDefinition = 0,
    kLtoWeakDefinition = 1,
    kLtoUndefined = 2,
    kLtoWeakUndefined = 3,
    kLtoCommon = 4,
};

// One record; the names point into the section's bytes.
struct LtoSymbol {
    std::string_view name;
    std::string_view comdat;
    int kind = 0;
    int visibility = 0;
    uint64_t size = 0;
    uint32_t slot = 0;
};

// Walks the records of one table. The fields after the two strings are
// little-endian in every object.
class LtoSymbolReader {
public:
    explicit LtoSymbolReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Fills the fields of `out` that LtoSymbol has with the next record;
    // false at the end of the table or at a record cut short by it.
    bool next(LtoSymbol& out);
    // After next() returned false: a last record was cut short, at offset().
    bool cutShort() const { return pos_ < bytes_.size(); }
    size_t offset() const { return pos_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace orrin
