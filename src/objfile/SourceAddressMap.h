// The line table of one compile unit: the rows its line-number program
// emits, grouped into sequences, with lookups in both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class DwarfDiagnosticSink;

struct SourceRow {
    uint64_t address = 0;
    uint32_t line = 0;
    uint32_t file = 0;  // index into files()
    uint32_t column = 0;
    uint32_t discriminator = 0;
    bool isStmt = false;
    bool prologueEnd = false;
    bool endSequence = false;
};

// One source position, as a lookup answers it.
struct SourcePosition {
    std::string file;  // the file as the table names it, joined to its directory
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t discriminator = 0;
};

class SourceAddressMap {
public:
    struct FileEntry {
        std::string_view name;
        uint64_t directory = 0;
    };
    struct Sequence {
        uint64_t start = 0;
        uint64_t end = 0;  // address of the end_sequence row
        uint32_t firstRow = 0;
        uint32_t rowCount = 0;  // rows before the end_sequence row
        uint64_t reach = 0;     // the greatest end of this and the sequences before it
    };

    // Runs the line-number program at `offset` of `section`. `lineStrings`
    // is the line-string section (version 5), `strings` the string section,
    // `compDir` and `unitName` stand in for directory and file 0 of older
    // tables. Trouble goes to `sink`; what was read before it stays.
    void read(std::span<const uint8_t> section, uint64_t offset, bool bigEndian, uint8_t addressSize,
              std::span<const uint8_t> strings, std::span<const uint8_t> lineStrings,
              std::string_view compDir, DwarfDiagnosticSink& sink);

    uint16_t version() const { return version_; }
    const std::vector<SourceRow>& rows() const { return rows_; }
    const std::vector<Sequence>& sequences() const { return sequences_; }
    const std::vector<FileEntry>& files() const { return files_; }
    const std::vector<std::string_view>& directories() const { return directories_; }

    // The file name of a row's file index with its directory, joined as the
    // GNU tools print it: absolute names as they are, else under their
    // include directory, else under the unit's directory.
    std::string fileName(uint32_t file) const { return fileNameRef(file); }
    // The same, joined once per file and kept: lookups of many addresses
    // name the same few files.
    const std::string& fileNameRef(uint32_t file) const;
    // The row in force at `address` (the last row at or before it in the
    // sequence that holds it); null when no sequence holds it.
    const SourceRow* rowAt(uint64_t address) const;
    // Where a function that starts at `start` and ends before `end` has set
    // up its frame, as debuggers place a breakpoint on it: the first row
    // marked prologue_end; else `start` itself when two rows share that
    // address (the compiler's sign of a function without a prologue); else
    // the next address the table gives the function. nullopt when the table
    // has no row at `start` or no second row inside the function.
    std::optional<uint64_t> addressAfterPrologue(uint64_t start, uint64_t end) const;
    // Addresses of the statement rows of `line` in files whose name matches.
    void addressesOfLine(std::string_view file, uint32_t line, std::vector<uint64_t>& out) const;
    // True when the name of `file` is `wanted`, or ends with "/" + `wanted`.
    bool fileMatches(uint32_t file, std::string_view wanted) const;

    // "Addresses:\n" then "0x%x %d %s\n" per row; "Sources:\n" then per file
    // "File: %s\n" and "Line: %d 0x%x\n" per line.
    std::string toString() const;

private:
    void addRow(const SourceRow& row);
    std::string joinFileName(uint32_t file) const;
    void finishSequence(uint64_t endAddress);

    uint16_t version_ = 0;
    std::string_view compDir_;
    std::vector<std::string_view> directories_;
    std::vector<FileEntry> files_;
    bool filesFromZero_ = false;  // version 5 numbers files from 0
    std::vector<SourceRow> rows_;
    std::vector<Sequence> sequences_;  // sorted by start once read
    uint32_t sequenceStart_ = 0;
    // Joined names by file index, filled on first use.
    mutable std::vector<std::string> joinedNames_;
    mutable std::vector<bool> joined_;
    // The rows' addresses alone, when they all fit in 32 bits: a lookup
    // searches these (eight to a cache line) and touches one row.
    std::vector<uint32_t> rowAddresses_;
};

}  // namespace orrin
