// Archive reader for zlib-compressed data (zlib stream format, no gzip framing).
//
// The stream is inflated piece by piece as it is read. When the caller is
// about to read all of it and the archive is a regular file, the whole stream
// may instead be decompressed in one call, about twice as fast. That needs
// the decompressed size in advance (from the table of contents) and memory
// for all of it, so it is bounded; and any failure of it (a damaged stream
// included) leaves the piecewise reader to go on, and to report, as before.
#pragma once

#include "package/PackageArchiveCompressedInputFile.h"

#include <zlib.h>

#include <memory>

namespace orrin {

class PackageArchiveCompressedGzInputFile : public PackageArchiveCompressedInputFile {
public:
    // Decompressed streams up to this size may be decompressed whole.
    static constexpr uint64_t kWholeStreamLimit = uint64_t(512) << 20;

    // Throws HException "cannot initialise inflate".
    explicit PackageArchiveCompressedGzInputFile(FILE* file);
    ~PackageArchiveCompressedGzInputFile() override;

    void expectWholeRead(uint64_t size) override;
    // Whether the data now comes from a stream decompressed whole.
    bool isWhole() const { return whole_; }

protected:
    size_t decompress(unsigned char* buffer, size_t count) override;
    const uint8_t* decompressedInPlace(size_t count) override;
    void restart() override;

private:
    void initialise();

    // Large reads: fewer system calls, and inflate runs longer per call.
    static constexpr size_t kInputChunk = size_t(128) << 10;
    z_stream stream_{};
    bool atEnd_ = false;
    unsigned char input_[kInputChunk];

    bool whole_ = false;
    std::unique_ptr<unsigned char[]> wholeData_;
    size_t wholeSize_ = 0;
    size_t wholeAt_ = 0;
};

}  // namespace orrin
