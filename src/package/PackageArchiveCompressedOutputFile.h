// Base of the compressing archive writers: counts the bytes accepted.
#pragma once

#include "package/PackageArchiveIOFileInterface.h"

#include <cstdio>

namespace orrin {

class PackageArchiveCompressedOutputFile : public PackageArchiveIOFileInterface {
public:
    size_t read(void* buffer, size_t count) final;  // always 0: write-only
    size_t write(const void* buffer, size_t count) final;
    // Compressed output is written strictly in order.
    void seek(uint64_t position) final;

    // Bytes accepted since the start of the uncompressed data.
    uint64_t position() const final { return position_; }
    // File offset at which the compressed data starts.
    uint64_t startOffset() const { return startOffset_; }

protected:
    explicit PackageArchiveCompressedOutputFile(FILE* file);

    // Compresses all of `count` bytes or throws HException.
    virtual void compress(const unsigned char* buffer, size_t count) = 0;

    FILE* file() const { return file_; }

private:
    FILE* file_;
    uint64_t startOffset_;
    uint64_t position_ = 0;
};

}  // namespace orrin
