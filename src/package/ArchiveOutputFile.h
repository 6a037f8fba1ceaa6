// The file an archive is written to: a temporary file beside the target,
// renamed over it only when everything was written, so that a failed write
// never destroys the archive that was there (which may be the very archive
// whose entries are being copied).
#pragma once

#include <cstdio>
#include <string>

namespace orrin {

class ArchiveOutputFile {
public:
    // Throws HException "cannot open output file".
    explicit ArchiveOutputFile(std::string path);
    // Removes the temporary file unless committed.
    ~ArchiveOutputFile();
    ArchiveOutputFile(const ArchiveOutputFile&) = delete;
    ArchiveOutputFile& operator=(const ArchiveOutputFile&) = delete;

    FILE* file() const { return file_; }
    // Flushes, syncs and renames into place; throws HException on failure.
    void commit();

private:
    std::string path_;
    std::string tempPath_;
    FILE* file_ = nullptr;
};

}  // namespace orrin
