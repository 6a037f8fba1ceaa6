// Archive writer for zlib-compressed data (zlib stream format).
#pragma once

#include "package/PackageArchiveCompressedOutputFile.h"

#include <zlib.h>

namespace orrin {

class PackageArchiveCompressedGzOutputFile : public PackageArchiveCompressedOutputFile {
public:
    // `level` 0..9; throws HException "cannot initialise deflate".
    PackageArchiveCompressedGzOutputFile(FILE* file, int level);
    ~PackageArchiveCompressedGzOutputFile() override;

    // Drains the compressor into the file; throws on failure.
    void finish() override;

protected:
    void compress(const unsigned char* buffer, size_t count) override;

private:
    // Runs deflate with `flush` until it wants more input (or, when
    // finishing, until the stream ends), writing every full output chunk.
    void pump(int flush);

    static constexpr size_t kOutputChunk = 16384;
    z_stream stream_{};
    bool finished_ = false;
    unsigned char output_[kOutputChunk];
};

}  // namespace orrin
