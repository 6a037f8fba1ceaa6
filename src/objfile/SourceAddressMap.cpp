/*
 * Builds an address-to-source-line map from one DWARF .debug_line unit of version 2 to 5. read
 * parses the header's directory and file tables, runs the line-number program into rows_, and cuts
 * the rows into sequences, each sorted by address and sorted among themselves by start with a
 * running reach. rowAt searches those sequences and then their rows, and addressAfterPrologue,
 * addressesOfLine and toString build on rows_ and on file names joined from files_, directories_
 * and compDir_. read must run before any query; joined names are cached lazily per file number.
 */
#include "objfile/SourceAddressMap.h"

#include "base/ByteReader.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfDiagnosticSink.h"

#include <algorithm>
#include <cinttypes>
#include <map>

namespace orrin {

using namespace dwarf;

namespace {

// A leading '/' or a drive form such as "C:\x" counts; "C:" alone, two characters, does not.
bool isAbsolute(std::string_view path) {
    return !path.empty() && (path[0] == '/' || (path.size() > 2 && path[1] == ':'));
}

// Offsets at or past the section end give an empty string instead of a read outside it.
std::string_view stringAtOffset(std::span<const uint8_t> section, uint64_t offset) {
    if (offset >= section.size()) return {};
    ByteReader r(section, Endian::Little);
    r.seek(size_t(offset));
    std::string_view s = r.cstring();
    return s;
}

// One field of a version 5 directory or file entry.
struct EntryField {
    // A DW_LNCT content code such as DW_LNCT_path, naming what the field holds.
    uint64_t contentType;
    // The DW_FORM code that says how the field's value is encoded.
    uint64_t form;
};

// Reads one field value; strings come back in `text`, numbers in `number`.
bool readEntryField(ByteReader& r, uint64_t form, std::span<const uint8_t> strings,
                    std::span<const uint8_t> lineStrings, std::string_view& text, uint64_t& number) {
    // Only these forms are understood; any other returns false and the caller stops the table.
    // strp forms read 4-byte offsets, matching the 32-bit DWARF this reader accepts; data16 and
    // block values are skipped unread.
    switch (form) {
        case DW_FORM_string:
            text = r.cstring();
            break;
        case DW_FORM_line_strp:
            text = stringAtOffset(lineStrings, r.u32());
            break;
        case DW_FORM_strp:
            text = stringAtOffset(strings, r.u32());
            break;
        case DW_FORM_udata:
            number = r.uleb128();
            break;
        case DW_FORM_data1:
            number = r.u8();
            break;
        case DW_FORM_data2:
            number = r.u16();
            break;
        case DW_FORM_data4:
            number = r.u32();
            break;
        case DW_FORM_data8:
            number = r.u64();
            break;
        case DW_FORM_data16:
            r.skip(16);
            break;
        case DW_FORM_block:
            r.skip(size_t(r.uleb128()));
            break;
        default:
            return false;
    }
    return r.ok();
}

}  // namespace

void SourceAddressMap::read(std::span<const uint8_t> section, uint64_t offset, bool bigEndian,
                            uint8_t addressSize, std::span<const uint8_t> strings,
                            std::span<const uint8_t> lineStrings, std::string_view compDir,
                            DwarfDiagnosticSink& sink) {
    // Kept for joinFileName, which prefixes it to relative names.
    compDir_ = compDir;
    ByteReader all(section, bigEndian ? Endian::Big : Endian::Little);
    if (offset >= section.size() || !all.seek(size_t(offset))) {
        sink.warning("line table offset 0x%" PRIx64 " is outside .debug_line\n", offset);
        return;
    }
    // Lengths from 0xfffffff0 up are reserved; 0xffffffff starts a 64-bit unit, which is refused.
    uint32_t unitLength = all.u32();
    if (unitLength >= 0xfffffff0u) {
        sink.warning("line table at 0x%" PRIx64 ": 64-bit DWARF is not read\n", offset);
        return;
    }
    // A unit longer than the section is read as far as the section goes rather than dropped.
    if (unitLength > all.remaining()) {
        sink.warning("line table at 0x%" PRIx64 " runs past the end of .debug_line\n", offset);
        unitLength = uint32_t(all.remaining());
    }
    // Reading is confined to the unit, so a corrupt header or program cannot run into the next
    // unit.
    ByteReader r = all.sub(unitLength);
    version_ = r.u16();
    if (version_ < 2 || version_ > 5) {
        sink.warning("line table at 0x%" PRIx64 ": unsupported version %u\n", offset, version_);
        return;
    }
    // Version 5 headers carry their own address size, which replaces the caller's value.
    if (version_ >= 5) {
        addressSize = r.u8();
        r.u8();  // segment selector size
    }
    uint32_t headerLength = r.u32();
    // header_length counts from just after itself, so the program start is known even when header
    // fields are read wrongly; it is checked against the unit size below.
    size_t programStart = r.position() + headerLength;
    uint8_t minimumInstructionLength = r.u8();
    if (version_ >= 4) r.u8();  // maximum operations per instruction: VLIW only
    bool defaultIsStmt = r.u8() != 0;
    int8_t lineBase = int8_t(r.u8());
    uint8_t lineRange = r.u8();
    uint8_t opcodeBase = r.u8();
    std::vector<uint8_t> standardLengths;
    // An opcode_base of N makes opcodes 1 to N-1 standard, with N-1 operand counts stored here in
    // order.
    for (int i = 1; i < opcodeBase && r.ok(); ++i) {
        standardLengths.push_back(r.u8());
        if (sink.tracing()) sink.trace("standard_opcode_lengths[%d]: 0x%X\n", i, standardLengths.back());
    }

    // Before version 5 both tables are lists ended by an empty string, directories are numbered
    // from 1, and each file entry is a name, a directory index, a time and a length.
    if (version_ < 5) {
        while (r.ok()) {
            std::string_view dir = r.cstring();
            if (dir.empty()) break;
            directories_.push_back(dir);
            if (sink.tracing()) sink.trace("include_directory: %.*s\n", int(dir.size()), dir.data());
        }
        while (r.ok()) {
            std::string_view name = r.cstring();
            if (name.empty()) break;
            FileEntry file{name, r.uleb128()};
            r.uleb128();  // modification time
            r.uleb128();  // length
            files_.push_back(file);
            if (sink.tracing()) sink.trace("file_names: %.*s\n", int(name.size()), name.data());
        }
    } else {
        // Version 5 numbers files and directories from 0 and gives each table its own field
        // format, directories first, then files.
        filesFromZero_ = true;
        for (int table = 0; table < 2 && r.ok(); ++table) {
            std::vector<EntryField> format(r.u8());
            for (EntryField& f : format) f = {r.uleb128(), r.uleb128()};
            uint64_t count = r.uleb128();
            // Each entry takes at least a byte unless its format is empty.
            if (format.empty() ? count != 0 : count > r.remaining()) r.fail();
            for (uint64_t i = 0; i < count && r.ok(); ++i) {
                std::string_view text;
                uint64_t directory = 0;
                for (const EntryField& f : format) {
                    std::string_view value;
                    uint64_t number = 0;
                    if (!readEntryField(r, f.form, strings, lineStrings, value, number)) {
                        sink.warning("line table at 0x%" PRIx64 ": unsupported entry form 0x%" PRIx64 "\n",
                                     offset, f.form);
                        r.fail();
                        break;
                    }
                    // Only the path and directory index are kept; other fields are read and
                    // dropped so the reader stays aligned.
                    if (f.contentType == DW_LNCT_path) text = value;
                    if (f.contentType == DW_LNCT_directory_index) directory = number;
                }
                if (table == 0) {
                    directories_.push_back(text);
                    if (sink.tracing())
                        sink.trace("include_directory: %.*s\n", int(text.size()), text.data());
                } else {
                    files_.push_back({text, directory});
                    if (sink.tracing()) sink.trace("file_names: %.*s\n", int(text.size()), text.data());
                }
            }
        }
    }
    // A failed header read, or a header_length pointing past the unit, stops before running the
    // program.
    if (r.failed() || programStart > r.size()) {
        sink.warning("line table at 0x%" PRIx64 ": truncated header\n", offset);
        return;
    }
    // lineRange divides every special opcode, so 0 cannot be used.
    if (lineRange == 0) {
        sink.warning("line table at 0x%" PRIx64 ": line_range is 0\n", offset);
        return;
    }
    r.seek(programStart);

    // A 4-byte address size gives 0xFFFFFFFF; 8 and above use all ones because shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t addressMask = addressSize >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * addressSize)) - 1;
    SourceRow state;
    auto reset = [&] {
        state = SourceRow{};
        state.file = 1;
        state.line = 1;
        state.isStmt = defaultIsStmt;
    };
    reset();
    // Discriminator and prologue_end hold only for the row just appended, so they are cleared
    // after it.
    auto emit = [&] {
        addRow(state);
        state.discriminator = 0;
        state.prologueEnd = false;
    };
    auto advance = [&](uint64_t operations) {
        state.address = (state.address + operations * minimumInstructionLength) & addressMask;
    };
    const bool tracing = sink.tracing();
    while (!r.atEnd() && r.ok()) {
        uint8_t opcode = r.u8();
        // With opcodeBase 13, lineBase -5 and lineRange 14, opcode 75 gives adjusted 62: the
        // address advances 62/14 = 4 operations and the line by -5 + 62%14 = +1.
        if (opcode >= opcodeBase) {
            unsigned adjusted = opcode - opcodeBase;
            advance(adjusted / lineRange);
            // A negative delta is added as a wrapped unsigned value, which lowers the line.
            state.line += uint32_t(lineBase + int(adjusted % lineRange));
            if (tracing)
                sink.trace("[0x%08x] Special opcode (%d) line: %d address: 0x%0x\n",
                           unsigned(r.position() - 1), int(adjusted), int(state.line),
                           unsigned(state.address));
            emit();
            continue;
        }
        switch (opcode) {
            // The length counts the sub-opcode and its operands; zero or more than is left marks
            // the program truncated. Unknown sub-opcodes are ignored.
            case 0: {
                uint64_t length = r.uleb128();
                if (length == 0 || length > r.remaining()) {
                    r.fail();
                    break;
                }
                ByteReader operands = r.sub(size_t(length));
                uint8_t extended = operands.u8();
                // The end row is appended directly instead of through emit, since reset clears
                // every register afterwards; its address closes the sequence.
                if (extended == DW_LNE_end_sequence) {
                    state.endSequence = true;
                    if (tracing) sink.trace("[0x%08x] DW_LNE_end_sequence\n\n", unsigned(r.position()));
                    addRow(state);
                    finishSequence(state.address);
                    reset();
                } else if (extended == DW_LNE_set_address) {
                    // The operand's width comes from the record length rather than addressSize.
                    state.address = operands.unsignedOfSize(operands.remaining()) & addressMask;
                    if (tracing)
                        sink.trace("[0x%08x] DW_LNE_set_address 0x%x\n", unsigned(r.position()),
                                   unsigned(state.address));
                } else if (extended == DW_LNE_define_file) {
                    std::string_view name = operands.cstring();
                    // The file is added only if the whole entry was read.
                    FileEntry file{name, operands.uleb128()};
                    if (operands.ok()) files_.push_back(file);
                } else if (extended == DW_LNE_set_discriminator) {
                    state.discriminator = uint32_t(operands.uleb128());
                }
                break;
            }
            case DW_LNS_copy:
                if (tracing) sink.trace("[0x%08x] DW_LNS_copy\n", unsigned(r.position() - 1));
                emit();
                break;
            case DW_LNS_advance_pc:
                advance(r.uleb128());
                break;
            case DW_LNS_advance_line:
                state.line += uint32_t(r.sleb128());
                break;
            case DW_LNS_set_file:
                state.file = uint32_t(r.uleb128());
                break;
            case DW_LNS_set_column:
                state.column = uint32_t(r.uleb128());
                break;
            case DW_LNS_negate_stmt:
                state.isStmt = !state.isStmt;
                break;
            case DW_LNS_set_prologue_end:
                state.prologueEnd = true;
                break;
            case DW_LNS_set_basic_block:
            case DW_LNS_set_epilogue_begin:
                break;
            case DW_LNS_const_add_pc:
                // Advances as special opcode 255 would: with opcodeBase 13 and lineRange 14, (255
                // - 13) / 14 = 17 operations.
                advance((255u - opcodeBase) / lineRange);
                break;
            case DW_LNS_fixed_advance_pc:
                // The uhalf operand is a byte count, not scaled by the minimum instruction length.
                state.address = (state.address + r.u16()) & addressMask;
                break;
            case DW_LNS_set_isa:
                r.uleb128();
                break;
            default:
                // An opcode this reader does not know: skip its operands.
                for (int i = 0; i < standardLengths[opcode - 1] && r.ok(); ++i) r.uleb128();
                break;
        }
    }
    // Rows read before the truncation stay in the map.
    if (r.failed()) sink.warning("line table at 0x%" PRIx64 ": truncated line-number program\n", offset);
    // Rows after the last end_sequence still describe code; keep them.
    if (sequenceStart_ < rows_.size()) finishSequence(rows_.back().address + 1);
    // Stable, so sequences with equal starts keep program order.
    std::stable_sort(sequences_.begin(), sequences_.end(),
                     [](const Sequence& a, const Sequence& b) { return a.start < b.start; });
    uint64_t reach = 0;
    // reach is the highest end among this and all earlier sequences, letting rowAt stop walking
    // back once nothing earlier can cover an address; ends 0x200, 0x150, 0x300 give reaches 0x200,
    // 0x200, 0x300.
    for (Sequence& sequence : sequences_) sequence.reach = reach = std::max(reach, sequence.end);
    // When every address fits 32 bits, a compact copy parallel to rows_ is built for rowAt's
    // searches; otherwise rowAt searches rows_ directly.
    bool narrow = std::all_of(rows_.begin(), rows_.end(),
                              [](const SourceRow& row) { return row.address <= 0xFFFFFFFFu; });
    if (narrow) {
        rowAddresses_.reserve(rows_.size());
        for (const SourceRow& row : rows_) rowAddresses_.push_back(uint32_t(row.address));
    }
}

void SourceAddressMap::addRow(const SourceRow& row) {
    rows_.push_back(row);
}

// Closes the rows added since sequenceStart_. A sequence without rows before its end row is
// dropped, but its rows stay in rows_.
void SourceAddressMap::finishSequence(uint64_t endAddress) {
    auto begin = rows_.begin() + sequenceStart_;
    // The end_sequence row stays last; the rest go in address order in case
    // the program moved backwards.
    auto bodyEnd = rows_.end();
    if (bodyEnd != begin && (bodyEnd - 1)->endSequence) --bodyEnd;
    std::stable_sort(begin, bodyEnd,
                     [](const SourceRow& a, const SourceRow& b) { return a.address < b.address; });
    if (bodyEnd != begin) {
        Sequence s;
        s.firstRow = sequenceStart_;
        s.rowCount = uint32_t(bodyEnd - begin);
        s.start = begin->address;
        // If the program moved backwards so the highest row lies past the end address, the end
        // becomes that row plus one: a body ending at 0x120 with endAddress 0x100 ends at 0x121.
        s.end = std::max(endAddress, (bodyEnd - 1)->address + 1);
        sequences_.push_back(s);
    }
    // Starts after the end row, so the next sequence never includes it.
    sequenceStart_ = uint32_t(rows_.size());
}

// Caches joined names for file numbers 0 to files_.size(); a change in the file count resets the
// cache. Out-of-range numbers return a static empty string, and the reference stays valid until
// the cache is reset.
const std::string& SourceAddressMap::fileNameRef(uint32_t file) const {
    static const std::string none;
    size_t slots = files_.size() + 1;
    if (file >= slots) return none;
    if (joined_.size() != slots) {
        joined_.assign(slots, false);
        joinedNames_.assign(slots, std::string());
    }
    if (!joined_[file]) {
        joinedNames_[file] = joinFileName(file);
        joined_[file] = true;
    }
    return joinedNames_[file];
}

// Relative names go under compDir_ and, when given, a relative subdirectory; an absolute
// subdirectory replaces compDir_. With compDir_ "/build": "src" and "a.c" give "/build/src/a.c",
// "/usr/include" gives "/usr/include/a.c"; with no compDir_, "src" gives "src/a.c".
std::string SourceAddressMap::joinFileName(uint32_t file) const {
    // For pre-5 file 0 this wraps to the largest size_t; the next line returns before it is used.
    size_t index = filesFromZero_ ? file : size_t(file) - 1;
    if (file == 0 && !filesFromZero_) return {};
    if (index >= files_.size()) return {};
    const FileEntry& f = files_[index];
    std::string name(f.name);
    if (isAbsolute(name)) return name;
    std::string_view subdir;
    if (filesFromZero_) {
        if (f.directory < directories_.size()) subdir = directories_[f.directory];
    } else if (f.directory != 0 && f.directory <= directories_.size()) {
        subdir = directories_[f.directory - 1];
    }
    std::string_view dir;
    if (subdir.empty() || !isAbsolute(subdir)) dir = compDir_;
    if (dir.empty()) {
        dir = subdir;
        subdir = {};
    }
    if (dir.empty()) return name;
    std::string path(dir);
    if (!subdir.empty()) {
        path += '/';
        path += subdir;
    }
    return path + "/" + name;
}

// Finds the sequence covering the address and, within it, the last row at or below the address, so
// of several rows at one address the last wins; null when no sequence covers it.
const SourceRow* SourceAddressMap::rowAt(uint64_t address) const {
    auto it = std::upper_bound(sequences_.begin(), sequences_.end(), address,
                               [](uint64_t a, const Sequence& s) { return a < s.start; });
    // Back from the last sequence starting at or before the address, while earlier ones reach it.
    while (it != sequences_.begin() && (it - 1)->reach > address) {
        --it;
        // This sequence ends at or below the address, but an earlier one with a longer reach may
        // still cover it.
        if (address >= it->end) continue;
        size_t before = 0;  // rows of the sequence at or before the address
        // Empty when some row address needs more than 32 bits.
        if (!rowAddresses_.empty()) {
            const uint32_t* first = rowAddresses_.data() + it->firstRow;
            before = size_t(std::upper_bound(first, first + it->rowCount, address,
                                             [](uint64_t a, uint32_t r) { return a < r; }) -
                            first);
        } else {
            const SourceRow* first = rows_.data() + it->firstRow;
            before = size_t(std::upper_bound(first, first + it->rowCount, address,
                                             [](uint64_t a, const SourceRow& r) { return a < r.address; }) -
                            first);
        }
        if (before != 0) return rows_.data() + it->firstRow + before - 1;
    }
    return nullptr;
}

// Needs a row exactly at `start`. The result is the first row flagged prologue_end between start
// and `end`; else start itself when two rows at start both have nonzero lines; else the first
// later row above start with a nonzero line.
std::optional<uint64_t> SourceAddressMap::addressAfterPrologue(uint64_t start, uint64_t end) const {
    const SourceRow* row = rowAt(start);
    if (row == nullptr || row->address != start) return std::nullopt;
    // rowAt gives the last row at `start`; step back to the first.
    const SourceRow* first = row;
    while (first != rows_.data() && (first - 1)->address == start && !(first - 1)->endSequence) --first;
    const SourceRow* stop = row;
    while (stop != rows_.data() + rows_.size() && !stop->endSequence && stop->address < end) ++stop;
    for (const SourceRow* r = first; r != stop; ++r)
        if (r->prologueEnd) return r->address;
    for (const SourceRow* r = first; r != row; ++r)
        if (r->line != 0 && (r + 1)->line != 0) return start;
    for (const SourceRow* r = row + 1; r != stop; ++r)
        if (r->address > start && r->line != 0) return r->address;
    return std::nullopt;
}

// An exact name, or a suffix starting after a '/': "b/c.c" matches "/a/b/c.c" but not "/a/xb/c.c".
bool SourceAddressMap::fileMatches(uint32_t file, std::string_view wanted) const {
    std::string name = fileName(file);
    if (name == wanted) return true;
    return name.size() > wanted.size() && name.ends_with(wanted) &&
           name[name.size() - wanted.size() - 1] == '/';
}

void SourceAddressMap::addressesOfLine(std::string_view file, uint32_t line,
                                       std::vector<uint64_t>& out) const {
    // Caches per file number so fileMatches, which builds the joined name, runs once per file.
    std::vector<int8_t> matches;  // per file index: -1 unknown, 0 no, 1 yes
    for (const SourceRow& row : rows_) {
        // Only statement rows count, and end rows are skipped since they mark the first address
        // past a sequence.
        if (row.line != line || !row.isStmt || row.endSequence) continue;
        if (row.file >= matches.size()) matches.resize(row.file + 1, -1);
        if (matches[row.file] < 0) matches[row.file] = fileMatches(row.file, file) ? 1 : 0;
        if (matches[row.file] == 1) out.push_back(row.address);
    }
}

// Lists every non-end row in stored order, then each file's lines sorted by name and line number;
// addresses print in 32 bits.
std::string SourceAddressMap::toString() const {
    std::string out = "Addresses:\n";
    char line[64];
    std::map<std::string, std::map<uint32_t, uint64_t>> sources;
    for (const SourceRow& row : rows_) {
        if (row.endSequence) continue;
        std::string name = fileName(row.file);
        std::snprintf(line, sizeof line, "0x%x %d ", unsigned(row.address), int(row.line));
        out += line;
        out += name;
        out += '\n';
        // emplace keeps the first address seen for each line, in row order, not the lowest.
        sources[name].emplace(row.line, row.address);
    }
    out += "Sources:\n";
    for (const auto& [name, lines] : sources) {
        out += "File: " + name + "\n";
        for (const auto& [number, address] : lines) {
            std::snprintf(line, sizeof line, "Line: %d 0x%x\n", int(number), unsigned(address));
            out += line;
        }
    }
    return out;
}

}  // namespace orrin
