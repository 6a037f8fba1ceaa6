// Archive writer for bzip2-compressed data.
#pragma once

#include "package/PackageArchiveCompressedOutputFile.h"

#include <bzlib.h>

namespace orrin {

class PackageArchiveCompressedBzOutputFile : public PackageArchiveCompressedOutputFile {
public:
    // `level` is bzip2's block size in units of 100 kB (1..9); throws
    // HException "cannot initialise deflate".
    PackageArchiveCompressedBzOutputFile(FILE* file, int level);
    ~PackageArchiveCompressedBzOutputFile() override;

    // Closes the bzip2 stream, writing its last block; throws on failure.
    void finish() override;

protected:
    void compress(const unsigned char* buffer, size_t count) override;

private:
    BZFILE* stream_ = nullptr;
};

}  // namespace orrin
