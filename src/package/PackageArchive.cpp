/*
 * Reads, edits, writes and extracts package archives in three framings: a version-2 container, a
 * version-1 container, or a bare inner stream. detect() opens the file, identifies the framing
 * from its first bytes and leaves a stream just after the headers. readTableOfContents() then
 * turns each record into a PackageArchiveFile, checking bounds and overlap, and open() moves the
 * result into data_ and builds the sorted name index that find() searches. All archive reads share
 * the one data_.input stream and its position, so extraction sorts entries into stream order and
 * stages them through ExtractionDirectory, committing only after verify() has checked the stream
 * to its end. write() computes every offset first, then writes the headers, the table and the
 * entry bytes through a compressor into a temporary file that replaces the target only on success.
 */
#include "package/PackageArchive.h"

#include "base/ByteOrder.h"
#include "base/FileUtil.h"
#include "base/HException.h"
#include "package/ExtractionDirectory.h"
#include "package/PackageArchiveCompressedBzInputFile.h"
#include "package/PackageArchiveCompressedBzOutputFile.h"
#include "package/PackageArchiveCompressedGzInputFile.h"
#include "package/PackageArchiveCompressedGzOutputFile.h"
#include "package/PackageArchiveIOFile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace orrin {
namespace {

// Offsets and sizes are stored in 32-bit fields, so table plus data may span at most 2^32 bytes.
// The reader uses this as the default bound of a compressed stream, and write() uses it as its
// cap.
constexpr uint64_t kStreamLimit = uint64_t(1) << 32;  // offsets are 32-bit
// A version-1 record is a 1024-byte zero-padded name, then offset at 1024, size at 1028, a
// read-only flag at 1032 and a time at 1036: 1040 bytes in all.
constexpr size_t kVersion1Record = 1040;
constexpr size_t kVersion1NameField = 1024;
// The version-2 table block carries the entry count in its first four bytes; write() leaves the
// rest zero. Each 18-byte record is name length (16 bits), offset, size, mode and time, followed
// by the name bytes themselves.
constexpr size_t kVersion2Block = 20;
constexpr size_t kVersion2Record = 18;
// Version 1 stores only a read-only flag, so reading maps it to one of these two modes.
constexpr uint32_t kVersion1Writable = 0666;
constexpr uint32_t kVersion1ReadOnly = 0444;
// Entries are read in pieces of at most this size, so that a corrupt size
// costs no more memory than the data actually present.
constexpr size_t kReadPiece = size_t(64) << 20;

uint32_t le32(const uint8_t* p) {
    return readU32(p, Endian::Little);
}

// Saturates to the 32-bit field: -5 becomes 0, and 5000000000 becomes 4294967295.
uint32_t clampTime(int64_t seconds) {
    return uint32_t(std::clamp<int64_t>(seconds, 0, std::numeric_limits<uint32_t>::max()));
}

// With flags 0, '*' also matches '/', so a wildcard like "*_package.xml" matches names in any
// directory.
bool wildcardMatches(const std::string& wildcard, const std::string& name) {
    return ::fnmatch(wildcard.c_str(), name.c_str(), 0) == 0;
}

HException badTable() {
    return HException("bad table of contents");
}

// Any short read inside the table is reported as a damaged table, not as an I/O error.
void readExactly(PackageArchiveIOFileInterface& stream, void* buffer, size_t count) {
    if (stream.read(buffer, count) != count) throw badTable();
}

HException shortRead(const PackageArchiveFile& entry) {
    return HException("cannot read file " + entry.name() + " from archive");
}

void checkNameLength(size_t length) {
    if (length > PackageArchive::kMaxNameLength)
        throw HException("package entry name of " + std::to_string(length) + " bytes exceeds the limit of " +
                         std::to_string(PackageArchive::kMaxNameLength) + " bytes");
}

void checkEntryCount(uint64_t count) {
    if (count > PackageArchive::kMaxEntries)
        throw HException("package table of contents lists " + std::to_string(count) +
                         " entries; the limit is " + std::to_string(PackageArchive::kMaxEntries));
}

void checkNameBytes(uint64_t bytes) {
    if (bytes > PackageArchive::kMaxNameBytes)
        throw HException("package entry names exceed the limit of " +
                         std::to_string(PackageArchive::kMaxNameBytes >> 20) + " MiB in all");
}

// Entries the writer lays out back to back never share bytes; a table whose
// entries overlap would make extraction decompress the same data again and
// again.
void checkNoOverlap(const std::vector<std::unique_ptr<PackageArchiveFile>>& entries) {
    // Empty entries occupy no bytes and may share an offset with a neighbour, so they are left
    // out.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (auto& entry : entries)
        if (entry->size() > 0) spans.emplace_back(entry->offset(), entry->size());
    // Sorted by start, any overlap shows up between neighbours. For example, (100,50) followed by
    // (140,10) fails because 100+50 > 140; the sum is taken in 64 bits so it cannot wrap.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (uint64_t(spans[i - 1].first) + spans[i - 1].second > spans[i].first)
            throw HException("bad table of contents: entries overlap");
}

}  // namespace

// What format detection found: the open file, the stream positioned after
// the headers, and what the headers say.
struct PackageArchive::Opened {
    std::unique_ptr<FILE, PackageArchiveData::FileCloser> file;
    std::unique_ptr<PackageArchiveIOFileInterface> stream;
    uint32_t version = 1;
    uint32_t algorithm = Zlib;
    // For version 1, detect() has already read this count from the inner header.
    uint32_t count = 0;                 // version 1 only; version 2 reads it with the table
    // A compressed stream's decompressed length is unknown up front, so only the 32-bit limit
    // bounds it. A bare stream narrows this to the bytes the file actually has.
    uint64_t available = kStreamLimit;  // bytes the stream can hold at most
    // Zero when startOffset lies at or past the end of the file. The ratio check then skips
    // itself.
    uint64_t fileBytes = 0;             // of the archive, from its start offset
    uint64_t dataEnd = 0;               // where the last entry's bytes end
    uint32_t lastEntry = 0;             // the entry that ends there
    std::vector<std::unique_ptr<PackageArchiveFile>> entries;
};

void PackageArchive::PackageArchiveData::FileCloser::operator()(FILE* file) const {
    std::fclose(file);
}

PackageArchive::PackageArchive() = default;

// An empty path leaves an empty archive to be filled with addFile() or addData().
PackageArchive::PackageArchive(const std::string& path) {
    if (!path.empty()) open(path);
}

PackageArchive::~PackageArchive() = default;

// The algorithm is the value detect() takes from the top four bits of the version-2 header.
std::unique_ptr<PackageArchiveIOFileInterface> PackageArchive::createInputStream(uint32_t algorithm,
                                                                                 FILE* file) {
    switch (algorithm) {
        case Zlib:
            return std::make_unique<PackageArchiveCompressedGzInputFile>(file);
        case Bzip2:
            return std::make_unique<PackageArchiveCompressedBzInputFile>(file);
        default:
            throw HException("unsupported compression algorithm");
    }
}

std::unique_ptr<PackageArchiveIOFileInterface> PackageArchive::createOutputStream(uint32_t algorithm,
                                                                                  FILE* file, int level) {
    switch (algorithm) {
        case Zlib:
            return std::make_unique<PackageArchiveCompressedGzOutputFile>(file, level);
        // bzip2 has no level 0: its smallest block size is 1.
        case Bzip2:
            return std::make_unique<PackageArchiveCompressedBzOutputFile>(file, std::max(level, 1));
        default:
            throw HException("unsupported compression algorithm");
    }
}

// ---------------------------------------------------------------- reading

PackageArchive::Opened PackageArchive::detect(const std::string& path, uint64_t startOffset) {
    auto unsupported = [] { return HException("unsupported package file format"); };
    Opened opened;
    // The 'e' mode flag asks glibc to open the file close-on-exec.
    opened.file.reset(std::fopen(path.c_str(), "rbe"));
    if (!opened.file) throw HException("cannot read " + path);
    FILE* file = opened.file.get();
    struct stat st {};
    // fopen can succeed on a directory, but its reads fail, so directories are refused here with a
    // clear message.
    if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) throw HException("cannot read " + path);
    // An offset beyond off_t's range is refused rather than allowed to wrap into a different
    // position.
    if (startOffset > uint64_t(std::numeric_limits<off_t>::max()) ||
        ::fseeko(file, off_t(startOffset), SEEK_SET) != 0)
        throw unsupported();
    // Called once the file is positioned at startOffset, before any header byte is read.
    onReadFile(file);

    opened.fileBytes = uint64_t(st.st_size) - std::min<uint64_t>(startOffset, uint64_t(st.st_size));
    uint8_t header[8];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) throw unsupported();
    uint32_t magic = le32(header);
    if (magic == kMagicVersion2) {
        // The top four bits give the algorithm and the low twelve the version: 0x2002 gives
        // algorithm 2, version 2.
        uint16_t field = readU16(header + 4, Endian::Little);
        opened.algorithm = field >> 12;
        opened.version = field & 0xfff;
        // The stream is created before the version check, so an unknown algorithm is reported
        // first.
        opened.stream = createInputStream(opened.algorithm, file);
        if (opened.version != 1 && opened.version != 2) throw HException("unsupported package file version");
        // A version-1 table inside a version-2 container starts with the inner header.
        if (opened.version == 1 && opened.stream->read(header, sizeof header) != sizeof header)
            throw unsupported();
    } else if (magic == kMagicVersion1) {
        // Skips the 12-byte outer header that write() produces for version 1 (magic, a constant, a
        // size hint); the zlib stream begins right after it.
        if (::fseeko(file, off_t(startOffset + 12), SEEK_SET) != 0) throw unsupported();
        opened.stream = createInputStream(Zlib, file);
        if (opened.stream->read(header, sizeof header) != sizeof header) throw unsupported();
    } else {
        // The bare inner stream: its offsets count from the start of the archive.
        opened.stream = std::make_unique<PackageArchiveIOFile>(file, startOffset);
        // A bare stream can hold no more than the file has after startOffset, and never more than
        // the 32-bit limit.
        opened.available = std::min<uint64_t>(
            kStreamLimit, uint64_t(st.st_size) - std::min<uint64_t>(startOffset, st.st_size));
    }
    // In both containers the version-1 path has refilled `header` with the inner header. The
    // bare-stream path stays version 1 and checks the bytes read from the file itself.
    if (opened.version == 1) {
        if (le32(header) != kMagicInner) throw unsupported();
        opened.count = le32(header + 4);
    }
    return opened;
}

void PackageArchive::readTableOfContents(Opened& opened) {
    PackageArchiveIOFileInterface& stream = *opened.stream;
    uint32_t count = opened.count;
    uint64_t tableEnd;
    // Version 2 keeps its count in the table block, not in a header.
    if (opened.version == 2) {
        uint8_t block[kVersion2Block];
        readExactly(stream, block, sizeof block);
        count = le32(block);
        // Covers only the fixed-size records; the names that follow each record push the real end
        // further out.
        tableEnd = kVersion2Block + uint64_t(kVersion2Record) * count;
    } else {
        // The 8 is the inner header. For example, 3 entries give 8 + 3 × 1040 = 3128.
        tableEnd = 8 + uint64_t(kVersion1Record) * count;
    }
    // The table alone must fit in the stream; entries read incrementally, so
    // memory grows only with the records actually present, and the limits
    // bound it for a stream that really holds a huge table.
    if (tableEnd > opened.available) throw badTable();
    // Runs after the size test, so a count the stream could not hold is reported as a bad table.
    checkEntryCount(count);
    uint64_t nameBytes = 0;

    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<PackageArchiveFile> entry;
        uint32_t offset, size;
        if (opened.version == 2) {
            uint8_t record[kVersion2Record];
            readExactly(stream, record, sizeof record);
            size_t length = readU16(record, Endian::Little);
            checkNameLength(length);
            // The running total bounds the memory all names take together, not just each one.
            checkNameBytes(nameBytes += length);
            std::string name(length, '\0');
            readExactly(stream, name.data(), name.size());
            entry.reset(new PackageArchiveFile(std::move(name)));
            offset = le32(record + 2);
            size = le32(record + 6);
            entry->mode_ = le32(record + 10);
            entry->modificationTime_ = le32(record + 14);
        } else {
            uint8_t record[kVersion1Record];
            readExactly(stream, record, sizeof record);
            const char* name = reinterpret_cast<const char*>(record);
            // The name ends at its first zero byte. If all 1024 bytes are set, strnlen stops at
            // the field's end.
            entry.reset(new PackageArchiveFile(std::string(name, ::strnlen(name, kVersion1NameField))));
            offset = le32(record + 1024);
            size = le32(record + 1028);
            // Only the first byte of the 32-bit flag field is consulted.
            entry->mode_ = record[1032] == 0 ? kVersion1Writable : kVersion1ReadOnly;
            entry->modificationTime_ = le32(record + 1036);
        }
        // Entry bytes lie after the table and within the stream.
        if (offset < tableEnd || uint64_t(offset) + size > opened.available) throw badTable();
        // Records the furthest end and the entry that reaches it, for verify() and its error
        // message.
        if (uint64_t(offset) + size > opened.dataEnd) {
            opened.dataEnd = uint64_t(offset) + size;
            opened.lastEntry = i;
        }
        entry->kind_ = PackageArchiveFile::Kind::InArchive;
        entry->offset_ = offset;
        entry->size_ = size;
        opened.entries.push_back(std::move(entry));
    }
    checkNoOverlap(opened.entries);
}

// Clears the previous archive first, so an open that throws leaves no entries and no input.
void PackageArchive::open(const std::string& path, uint64_t startOffset, bool buildIndex) {
    data_.entries.clear();
    data_.nameIndex.clear();
    data_.input.reset();
    data_.inputFile.reset();
    inputEnd_ = 0;
    inputFileBytes_ = 0;
    inputLastEntry_.clear();
    if (!fileExists(path)) throw HException(path + " does not exist");

    Opened opened = detect(path, startOffset);
    readTableOfContents(opened);

    data_.entries = std::move(opened.entries);
    data_.input = std::move(opened.stream);
    data_.inputFile = std::move(opened.file);
    data_.version = opened.version;
    data_.algorithm = opened.algorithm;
    inputEnd_ = opened.dataEnd;
    inputFileBytes_ = opened.fileBytes;
    // Stays empty when every entry is empty, since inputEnd_ is then 0.
    inputLastEntry_ = inputEnd_ > 0 ? data_.entries[opened.lastEntry]->name() : std::string();
    // find() binary-searches nameIndex, so without the index it finds nothing.
    if (buildIndex) {
        for (auto& entry : data_.entries) data_.nameIndex.push_back(entry.get());
        // Stable, so that among equal names the first in table order is found.
        std::stable_sort(
            data_.nameIndex.begin(), data_.nameIndex.end(),
            [](const PackageArchiveFile* a, const PackageArchiveFile* b) { return a->name() < b->name(); });
    }
}

// Checks only the headers; the table of contents is not read.
bool PackageArchive::isArchive(const std::string& path, uint64_t startOffset) {
    try {
        detect(path, startOffset);
        return true;
    } catch (const HException&) {
        return false;
    }
}

PackageArchiveFile* PackageArchive::find(const std::string& name) const {
    // Requires nameIndex sorted by name, as open() leaves it. lower_bound lands on the first of
    // equal names, which the stable sort keeps in table order.
    auto it = std::lower_bound(
        data_.nameIndex.begin(), data_.nameIndex.end(), name,
        [](const PackageArchiveFile* entry, const std::string& key) { return entry->name() < key; });
    return it != data_.nameIndex.end() && (*it)->name() == name ? *it : nullptr;
}

// Scans in table order, so the first match is the earliest entry in the table.
PackageArchiveFile* PackageArchive::findFirst(const std::string& wildcard) const {
    for (auto& entry : data_.entries)
        if (wildcardMatches(wildcard, entry->name())) return entry.get();
    return nullptr;
}

std::vector<PackageArchiveFile*> PackageArchive::findAll(const std::string& wildcard) const {
    std::vector<PackageArchiveFile*> found;
    for (auto& entry : data_.entries)
        if (wildcardMatches(wildcard, entry->name())) found.push_back(entry.get());
    return found;
}

PackageArchiveFile* PackageArchive::findDescription() const {
    return findFirst("*_package.xml");
}

// Entries added from disk or memory are returned from their source; only archive entries touch the
// shared input stream.
std::vector<uint8_t> PackageArchive::read(const PackageArchiveFile& entry) {
    switch (entry.kind()) {
        case PackageArchiveFile::Kind::OnDisk:
            return readFileBytes(entry.sourcePath());
        case PackageArchiveFile::Kind::InMemory:
            return entry.data();
        case PackageArchiveFile::Kind::InArchive:
            break;
    }
    if (!data_.input) throw shortRead(entry);
    // Moves the shared stream. On a compressed stream, seeking backwards means decompressing again
    // from the start.
    data_.input->seek(entry.offset());
    std::vector<uint8_t> bytes;
    size_t done = 0;
    // The buffer grows one piece at a time, only as data actually arrives. A size of 4 GiB in a
    // stream that ends after 1 MiB costs at most 64 MiB before shortRead is thrown.
    while (done < entry.size()) {
        size_t piece = std::min<size_t>(entry.size() - done, kReadPiece);
        bytes.resize(done + piece);
        size_t got = data_.input->read(bytes.data() + done, piece);
        done += got;
        if (got != piece) throw shortRead(entry);
    }
    return bytes;
}

void PackageArchive::verify() {
    if (!data_.input) return;
    // Every byte the table points at must be there (an extraction that
    // already read past the last entry has shown it)...
    if (inputEnd_ > 0 && data_.input->position() < inputEnd_) {
        uint8_t last;
        data_.input->seek(inputEnd_ - 1);
        if (data_.input->read(&last, 1) != 1)
            throw HException("cannot read file " + inputLastEntry_ + " from archive");
    }
    // ...and the compressed stream must end properly, its checksums intact.
    data_.input->verifyToEnd();
}

std::vector<uint8_t> PackageArchive::read(const std::string& name) {
    const PackageArchiveFile* entry = find(name);
    if (entry == nullptr) throw HException("cannot read file " + name + " from archive");
    return read(*entry);
}

// ---------------------------------------------------------------- editing

PackageArchiveFile& PackageArchive::findOrAppend(const std::string& name) {
    // Replacing an existing name keeps its place in the table. Only a new name is appended.
    if (PackageArchiveFile* existing = find(name)) return *existing;
    data_.entries.emplace_back(new PackageArchiveFile(name));
    return *data_.entries.back();
}

PackageArchiveFile& PackageArchive::addFile(const std::string& diskPath, const std::string& name) {
    // Size and type are checked on the descriptor that was opened, not by a second lookup of the
    // path.
    UniqueFd fd(::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw HException("cannot read " + diskPath);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw HException("cannot read " + diskPath);
    // The size is recorded now but the bytes are read only by write(). A file that changes in
    // between is caught there.
    if (uint64_t(st.st_size) >= kStreamLimit)
        throw HException(diskPath + " is too large for a package archive");

    PackageArchiveFile& entry = findOrAppend(name);
    entry.kind_ = PackageArchiveFile::Kind::OnDisk;
    entry.sourcePath_ = diskPath;
    entry.data_.clear();
    entry.offset_ = 0;
    entry.size_ = uint32_t(st.st_size);
    // Keeps only the bits in PackageArchiveFile::kModeMask.
    entry.mode_ = uint32_t(st.st_mode) & PackageArchiveFile::kModeMask;
    entry.modificationTime_ = st.st_mtim.tv_sec;
    return entry;
}

PackageArchiveFile& PackageArchive::addData(const std::vector<uint8_t>& bytes, int64_t modificationTime,
                                            uint32_t mode, const std::string& name) {
    // Same 32-bit limit as addFile(); the bytes are copied into the entry.
    if (bytes.size() >= kStreamLimit) throw HException(name + " is too large for a package archive");
    PackageArchiveFile& entry = findOrAppend(name);
    entry.kind_ = PackageArchiveFile::Kind::InMemory;
    entry.sourcePath_.clear();
    entry.data_ = bytes;
    entry.offset_ = 0;
    entry.size_ = uint32_t(bytes.size());
    entry.mode_ = mode;
    entry.modificationTime_ = modificationTime;
    return entry;
}

// Removes the first entry of that name in table order.
bool PackageArchive::remove(const std::string& name) {
    auto it = std::find_if(data_.entries.begin(), data_.entries.end(),
                           [&name](const auto& entry) { return entry->name() == name; });
    if (it == data_.entries.end()) return false;
    // The index is cleared of the pointer before the entry it points at is destroyed.
    std::erase(data_.nameIndex, it->get());
    data_.entries.erase(it);
    return true;
}

// ---------------------------------------------------------------- extracting

void PackageArchive::extract(const PackageArchiveFile& entry, const std::string& destination,
                             bool overwrite) {
    extractEntries({&entry}, destination, overwrite);
}

void PackageArchive::extractAll(const std::string& destination, bool overwrite) {
    std::vector<const PackageArchiveFile*> chosen;
    for (auto& entry : data_.entries) chosen.push_back(entry.get());
    extractEntries(std::move(chosen), destination, overwrite);
}

void PackageArchive::extractSelected(const std::string& destination, bool overwrite) {
    std::vector<const PackageArchiveFile*> chosen;
    for (auto& entry : data_.entries)
        if (entry->isSelected()) chosen.push_back(entry.get());
    extractEntries(std::move(chosen), destination, overwrite);
}

void PackageArchive::extractEntries(std::vector<const PackageArchiveFile*> entries,
                                    const std::string& destination, bool overwrite) {
    // A hostile name is refused before anything is read or created.
    for (const PackageArchiveFile* entry : entries) ExtractionDirectory::splitEntryName(entry->name());
    // In the order of the stream, whatever the table's order: a compressed
    // stream seeks back only by decompressing again from its start.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PackageArchiveFile* a, const PackageArchiveFile* b) {
                         // Entries not in the archive come first, in their given order, then
                         // archive entries by offset. For example, [archive@500, memory,
                         // archive@100] becomes [memory, archive@100, archive@500].
                         bool aInArchive = a->kind() == PackageArchiveFile::Kind::InArchive;
                         bool bInArchive = b->kind() == PackageArchiveFile::Kind::InArchive;
                         if (aInArchive != bInArchive) return bInArchive;
                         return aInArchive && a->offset() < b->offset();
                     });
    uint64_t total = 0, done = 0;
    for (const PackageArchiveFile* entry : entries) total += entry->size();
    // Runs before the destination is created, so a refused extraction leaves nothing on disk.
    checkExtractionLimits(total);
    // verify() reads the stream to its end whatever is extracted.
    if (data_.input && inputEnd_ > 0) data_.input->expectWholeRead(inputEnd_);
    // Constructing this may create the destination. If anything below throws, its destructor takes
    // back everything staged.
    ExtractionDirectory directory(destination);
    for (const PackageArchiveFile* entry : entries) {
        stageEntry(directory, *entry, overwrite);
        done += entry->size();
        // Reports cumulative bytes after each entry, against the total computed above.
        if (progress_) progress_(done, total);
    }
    // The decompressors check their checksums only at the end of the stream:
    // the files appear under their names only once the whole stream checked
    // out, and a failure takes back everything staged.
    verify();
    directory.commit();
}

void PackageArchive::checkExtractionLimits(uint64_t total) const {
    // The sizes in the table are what extraction writes, so a bomb is
    // refused before a byte is decompressed or a file created.
    if (total > limits_.maxBytes)
        throw ExtractionLimitError("extraction refused: the entries hold " + std::to_string(total) +
                                   " bytes, more than the limit of " + std::to_string(limits_.maxBytes) +
                                   " bytes");
    // Small extractions are exempt from the ratio test, as are archives whose size from the start
    // offset is 0.
    if (inputFileBytes_ == 0 || total <= kRatioFreeBytes) return;
    // Ceiling division: 1001 bytes from a 100-byte archive gives a ratio of 11, not 10.
    const uint64_t ratio = (total + inputFileBytes_ - 1) / inputFileBytes_;
    if (ratio > limits_.maxRatio)
        throw ExtractionLimitError("extraction refused: the entries hold " + std::to_string(total) +
                                   " bytes, " + std::to_string(ratio) + " times the archive's " +
                                   std::to_string(inputFileBytes_) + " bytes, more than the limit of " +
                                   std::to_string(limits_.maxRatio) + " times");
}

void PackageArchive::stageEntry(ExtractionDirectory& directory, const PackageArchiveFile& entry,
                                bool overwrite) {
    // Non-archive entries are read whole into memory and staged in one step.
    if (entry.kind() != PackageArchiveFile::Kind::InArchive) {
        directory.stageFile(entry.name(), read(entry), entry.mode(), entry.modificationTime(), overwrite);
        return;
    }
    if (!data_.input) throw shortRead(entry);
    PackageArchiveIOFileInterface& input = *data_.input;
    // Positions the stream once. The source then hands over consecutive pieces, which relies on
    // stageFile asking for exactly `size` bytes in order.
    input.seek(entry.offset());
    directory.stageFile(
        entry.name(), entry.size(),
        [&input, &entry](uint8_t* buffer, size_t count) -> const uint8_t* {
            // When the stream already holds the bytes, their address is returned and no copy is
            // made.
            if (const uint8_t* inMemory = input.readInPlace(count)) return inMemory;
            if (input.read(buffer, count) != count) throw shortRead(entry);
            return buffer;
        },
        entry.mode(), entry.modificationTime(), overwrite);
}

// ---------------------------------------------------------------- writing

void PackageArchive::write(const std::string& path, int level) {
    // A negative level selects the default; anything above 9 is capped at 9.
    level = level < 0 ? kDefaultLevel : std::min(level, 9);
    const uint32_t version = data_.version;
    if (version != 1 && version != 2) throw HException("unsupported package file version");
    const auto& entries = data_.entries;
    const uint32_t count = uint32_t(entries.size());
    // In version 1 at most 1023 bytes, so at least one zero byte ends the name inside the
    // 1024-byte field.
    const size_t nameLimit = version == 1 ? kVersion1NameField - 1 : kMaxNameLength;
    checkEntryCount(entries.size());

    // Lay the stream out first: a table whose offsets would pass 4 GiB
    // would silently point at the wrong bytes.
    uint64_t tableEnd = version == 1 ? 8 + uint64_t(kVersion1Record) * count
                                     : kVersion2Block + uint64_t(kVersion2Record) * count;
    uint64_t dataBytes = 0, nameBytes = 0;
    for (auto& entry : entries) {
        if (entry->name().size() > nameLimit) throw HException("filename too long");
        checkNameBytes(nameBytes += entry->name().size());
        // Version-2 names are stored in the table after their records, so they move every data
        // offset.
        if (version == 2) tableEnd += entry->name().size();
        dataBytes += entry->size();
    }
    // Checked before any file is opened. For example, a 1 GiB table region plus 3.5 GiB of data is
    // refused.
    if (tableEnd + dataBytes > kStreamLimit) throw HException("archive contents exceed 4 GiB");

    // A temporary file beside the target, renamed over it only when complete:
    // a failed write never destroys the archive that was there, which may be
    // the very archive whose entries are being copied.
    std::optional<AtomicFileWriter> output;
    FILE* file = nullptr;
    try {
        // Opening a temporary file can throw FileWriteError, which is reported here as HException.
        output.emplace(path);
        file = output->stream();
    } catch (const FileWriteError&) {
        throw HException("cannot open output file");
    }
    // Called with the temporary output file before any byte is written to it.
    onWriteFile(file);

    uint8_t outer[12] = {};
    uint8_t inner[kVersion2Block] = {};
    size_t outerSize, innerSize;
    if (version == 2) {
        writeU32(outer, kMagicVersion2, Endian::Little);
        // Mirrors detect(): algorithm in the top four bits, version 2 in the low twelve.
        writeU16(outer + 4, uint16_t((data_.algorithm << 12) | 2), Endian::Little);
        outerSize = 8;
        writeU32(inner, count, Endian::Little);
        innerSize = kVersion2Block;
    } else {
        // A size hint that readers skip; kept in 32-bit arithmetic as stored.
        uint32_t total = uint32_t(kVersion1Record) * count;
        for (auto& entry : entries) total += entry->size() + uint32_t(kVersion1Record);
        writeU32(outer, kMagicVersion1, Endian::Little);
        writeU32(outer + 4, 1, Endian::Little);
        // The only field the writer stores big-endian.
        writeU32(outer + 8, total + total / 100 + 13, Endian::Big);
        outerSize = 12;
        writeU32(inner, kMagicInner, Endian::Little);
        writeU32(inner + 4, count, Endian::Little);
        innerSize = 8;
    }
    if (std::fwrite(outer, 1, outerSize, file) != outerSize) throw HException("cannot write header");

    std::unique_ptr<PackageArchiveIOFileInterface> stream =
        createOutputStream(version == 1 ? uint32_t(Zlib) : data_.algorithm, file, level);
    if (stream->write(inner, innerSize) != innerSize) throw HException("cannot write header2");

    // The first entry's bytes begin right after the table. The check above guarantees every offset
    // fits in 32 bits.
    uint32_t offset = uint32_t(tableEnd);
    for (auto& entry : entries) {
        const std::string& name = entry->name();
        if (version == 1) {
            // Zero-filled, so the name is padded with zero bytes and unused fields are 0.
            uint8_t record[kVersion1Record] = {};
            std::memcpy(record, name.data(), name.size());
            writeU32(record + 1024, offset, Endian::Little);
            writeU32(record + 1028, entry->size(), Endian::Little);
            writeU32(record + 1032, entry->isReadOnly() ? 1 : 0, Endian::Little);
            writeU32(record + 1036, clampTime(entry->modificationTime()), Endian::Little);
            if (stream->write(record, sizeof record) != sizeof record)
                throw HException("cannot write table of contents");
        } else {
            uint8_t record[kVersion2Record];
            writeU16(record, uint16_t(name.size()), Endian::Little);
            writeU32(record + 2, offset, Endian::Little);
            writeU32(record + 6, entry->size(), Endian::Little);
            writeU32(record + 10, entry->mode(), Endian::Little);
            writeU32(record + 14, clampTime(entry->modificationTime()), Endian::Little);
            if (stream->write(record, sizeof record) != sizeof record)
                throw HException("cannot write table of contents");
            if (stream->write(name.data(), name.size()) != name.size())
                throw HException("cannot write table of contents filename");
        }
        // Each entry follows the last with no gap, matching the dataBytes sum used in the check
        // above.
        offset += entry->size();
    }

    uint64_t done = 0;
    for (auto& entry : entries) {
        // Archive entries are read from the opened input, which may be the same path being
        // replaced. That is possible only because the output is still a temporary file.
        std::vector<uint8_t> bytes = read(*entry);
        // The table already promised `size` bytes; a file that changed since
        // it was added would shift every later entry.
        if (bytes.size() != entry->size())
            throw HException("file " + entry->name() + " changed while the archive was written");
        if (stream->write(bytes.data(), bytes.size()) != bytes.size()) throw HException("cannot write file");
        done += bytes.size();
        if (progress_) progress_(done, dataBytes);
    }
    // Entries copied from an opened archive are good only if its stream
    // checks out to the end; never seal damaged bytes under a fresh checksum.
    if (std::any_of(entries.begin(), entries.end(),
                    [](const auto& entry) { return entry->kind() == PackageArchiveFile::Kind::InArchive; }))
        verify();
    // Flushes the compressor's trailer into the file before the stream is destroyed.
    stream->finish();
    stream.reset();
    // The rename happens last, so any exception above leaves the existing file at `path`
    // untouched.
    output->commit();
}

}  // namespace orrin
