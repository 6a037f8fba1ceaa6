// A package archive: a single file holding named files, each with its size,
// permission bits and modification time, in a compressed stream. Device
// support packages (*.ovPackage) and packaged solutions (*.ovArchive) both
// use it.
//
// Two on-disk versions exist. Version 2 has an 8-byte header naming the
// compressor (zlib or bzip2) and keeps full mode bits; version 1 is always
// zlib and keeps only a read-only flag. A reader also accepts the bare,
// uncompressed version-1 stream.
#pragma once

#include "base/HException.h"
#include "package/PackageArchiveFile.h"
#include "package/PackageArchiveIOFileInterface.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

class ExtractionDirectory;

// An extraction that would write more than the archive's limits allow.
class ExtractionLimitError : public HException {
public:
    using HException::HException;
};

class PackageArchive {
public:
    enum Algorithm : uint32_t { Zlib = 0, Bzip2 = 1 };

    static constexpr uint32_t kMagicVersion2 = 0x71f5c6b1;
    static constexpr uint32_t kMagicVersion1 = 0xb231f47a;
    static constexpr uint32_t kMagicInner = 0x4152c3c8;
    // Limits on the table of contents, far above any real package, so that
    // a small hostile archive cannot make opening or listing it allocate
    // gigabytes. Reading refuses more and writing never produces more.
    static constexpr uint32_t kMaxEntries = 1u << 18;              // 262,144 entries
    static constexpr size_t kMaxNameLength = 4096;                 // bytes per entry name
    static constexpr uint64_t kMaxNameBytes = uint64_t(64) << 20;  // 64 MiB of names in all
    static constexpr int kDefaultLevel = 7;

    // Bounds on what one extraction may write, so that a small hostile
    // archive cannot fill a disk: the bytes of the entries extracted, in all
    // and as a multiple of the archive file's size. Contents up to
    // kRatioFreeBytes are never refused for their ratio (a small file of
    // zeros compresses a thousandfold too).
    struct ExtractionLimits {
        uint64_t maxBytes = uint64_t(2) << 30;  // 2 GiB
        uint64_t maxRatio = 1000;
    };
    static constexpr uint64_t kRatioFreeBytes = uint64_t(16) << 20;  // 16 MiB

    // Called after each entry of a long operation (write, extract all,
    // extract selected) with the bytes done and the total. It may throw
    // StudioCancelException to cancel.
    using ProgressHandler = std::function<void(uint64_t done, uint64_t total)>;

    // The owned state: the open input and the entries.
    struct PackageArchiveData {
        struct FileCloser {
            void operator()(FILE* file) const;
        };
        std::unique_ptr<FILE, FileCloser> inputFile;
        std::unique_ptr<PackageArchiveIOFileInterface> input;
        std::vector<std::unique_ptr<PackageArchiveFile>> entries;  // table order
        std::vector<PackageArchiveFile*> nameIndex;                // sorted by name
        uint32_t version = 1;
        uint32_t algorithm = Zlib;
    };

    // An empty archive (version 1, zlib); opened at once when `path` is given.
    PackageArchive();
    explicit PackageArchive(const std::string& path);
    virtual ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // Discards all entries and reads the table of contents of the archive
    // that starts at `startOffset` in the file. With `buildIndex`, entries
    // can be found by exact name. Throws HException; a failed open leaves
    // no entries.
    void open(const std::string& path, uint64_t startOffset = 0, bool buildIndex = false);
    // Whether the file is an archive this class can read.
    bool isArchive(const std::string& path, uint64_t startOffset = 0);

    const std::vector<std::unique_ptr<PackageArchiveFile>>& entries() const { return data_.entries; }
    // By exact name, through the name index built by open; null when absent.
    PackageArchiveFile* find(const std::string& name) const;
    // Shell-style, case-sensitive wildcards matched against whole names, in
    // table order.
    PackageArchiveFile* findFirst(const std::string& wildcard) const;
    std::vector<PackageArchiveFile*> findAll(const std::string& wildcard) const;
    // The description entry of a support package ("*_package.xml").
    PackageArchiveFile* findDescription() const;

    // The entry's bytes. Throws HException "cannot read file <name> from
    // archive" when the archive holds fewer bytes than the table claims.
    std::vector<uint8_t> read(const PackageArchiveFile& entry);
    std::vector<uint8_t> read(const std::string& name);
    // Reads the opened archive's stream to its end and checks it: every
    // entry's bytes present and the compressed stream complete with its
    // checksums intact. Throws HException (the stream's message, or "cannot
    // read file <name> from archive"). Extraction and write() call it before
    // they put anything in place.
    void verify();

    // Adds (or, when find(name) returns it, updates) an entry whose bytes are
    // read from `diskPath` when the archive is written.
    PackageArchiveFile& addFile(const std::string& diskPath, const std::string& name);
    // Adds or updates an entry holding a copy of `bytes`.
    PackageArchiveFile& addData(const std::vector<uint8_t>& bytes, int64_t modificationTime, uint32_t mode,
                                const std::string& name);
    // Removes the first entry of that name; false when there is none.
    bool remove(const std::string& name);

    // Writes the entry to destination/name, refusing names that would land
    // outside the destination. Without `overwrite`, an existing file is an
    // error and is left unchanged. Files take their names only after the
    // archive's stream was read to its end and checked (verify), so a damaged
    // archive, or any failure, leaves nothing in the destination. Entries are
    // read in the order of their bytes in the stream, whatever the table's
    // order, and copied to disk in pieces.
    void extract(const PackageArchiveFile& entry, const std::string& destination, bool overwrite);
    void extractAll(const std::string& destination, bool overwrite);
    // Only the entries whose selected mark is set.
    void extractSelected(const std::string& destination, bool overwrite);
    // Extraction throws ExtractionLimitError, before it writes anything,
    // when the entries would pass these limits.
    void setExtractionLimits(const ExtractionLimits& limits) { limits_ = limits; }
    const ExtractionLimits& extractionLimits() const { return limits_; }

    // Writes the whole archive to `path` (via a temporary file renamed into
    // place). `level`: negative means 7, above 9 means 9.
    void write(const std::string& path, int level = -1);

    uint32_t version() const { return data_.version; }
    void setVersion(uint32_t version) { data_.version = version; }
    uint32_t algorithm() const { return data_.algorithm; }
    void setAlgorithm(uint32_t algorithm) { data_.algorithm = algorithm; }
    void setProgressHandler(ProgressHandler handler) { progress_ = std::move(handler); }

protected:
    // Stream factories; any algorithm other than 0 or 1 fails with
    // "unsupported compression algorithm".
    virtual std::unique_ptr<PackageArchiveIOFileInterface> createInputStream(uint32_t algorithm, FILE* file);
    virtual std::unique_ptr<PackageArchiveIOFileInterface> createOutputStream(uint32_t algorithm, FILE* file,
                                                                              int level);
    // Called with the open output file just before an archive is written.
    virtual void onWriteFile(FILE* file) {}
    // Called with the open input file when an archive is opened for reading.
    virtual void onReadFile(FILE* file) {}

private:
    struct Opened;
    Opened detect(const std::string& path, uint64_t startOffset);
    void readTableOfContents(Opened& opened);
    void extractEntries(std::vector<const PackageArchiveFile*> entries, const std::string& destination,
                        bool overwrite);
    void checkExtractionLimits(uint64_t total) const;
    void stageEntry(ExtractionDirectory& directory, const PackageArchiveFile& entry, bool overwrite);
    PackageArchiveFile& findOrAppend(const std::string& name);

    PackageArchiveData data_;
    ProgressHandler progress_;
    // Where the opened stream's entry data ends, and the entry ending there.
    uint64_t inputEnd_ = 0;
    uint64_t inputFileBytes_ = 0;  // the opened archive's size on disk
    std::string inputLastEntry_;
    ExtractionLimits limits_;
};

}  // namespace orrin
