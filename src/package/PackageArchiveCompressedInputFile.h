// Base of the decompressing archive readers: counts the bytes delivered and
// emulates seeking, which compressed data cannot do directly.
#pragma once

#include "package/PackageArchiveIOFileInterface.h"

#include <cstdio>

namespace orrin {

class PackageArchiveCompressedInputFile : public PackageArchiveIOFileInterface {
public:
    size_t read(void* buffer, size_t count) final;
    const uint8_t* readInPlace(size_t count) final;
    size_t write(const void* buffer, size_t count) final;  // always 0: read-only
    // Forward seeks read and discard; backward seeks restart the decompressor
    // from the start of the compressed data and then read forward.
    void seek(uint64_t position) final;
    // Decompresses to the end of the stream, so that the decompressor checks
    // its trailer; damage throws from decompress().
    void verifyToEnd() final;

    // Bytes delivered since the start of the decompressed data.
    uint64_t position() const final { return position_; }
    // File offset at which the compressed data starts.
    uint64_t startOffset() const { return startOffset_; }

protected:
    // Records the file's current position as the start of the compressed data.
    explicit PackageArchiveCompressedInputFile(FILE* file);

    // Delivers up to `count` decompressed bytes; fewer only at the end of the
    // compressed stream. Throws HException on corrupt or truncated data.
    virtual size_t decompress(unsigned char* buffer, size_t count) = 0;
    // The next `count` decompressed bytes, moved past, when they are in
    // memory whole; null otherwise.
    virtual const uint8_t* decompressedInPlace(size_t count) { return nullptr; }
    // Tears the decompressor down and sets it up again at the start.
    virtual void restart() = 0;
    // Seeks the file back to the start of the compressed data.
    void rewindFile();

    FILE* file() const { return file_; }

private:
    FILE* file_;
    uint64_t startOffset_;
    uint64_t position_ = 0;
};

}  // namespace orrin
