// Archive reader for zlib-compressed data (zlib stream format, no gzip framing).
#pragma once

#include "package/PackageArchiveCompressedInputFile.h"

#include <zlib.h>

namespace orrin {

class PackageArchiveCompressedGzInputFile : public PackageArchiveCompressedInputFile {
public:
    // Throws HException "cannot initialise inflate".
    explicit PackageArchiveCompressedGzInputFile(FILE* file);
    ~PackageArchiveCompressedGzInputFile() override;

protected:
    size_t decompress(unsigned char* buffer, size_t count) override;
    void restart() override;

private:
    void initialise();

    // Large reads: fewer system calls, and inflate runs longer per call.
    static constexpr size_t kInputChunk = size_t(128) << 10;
    z_stream stream_{};
    bool atEnd_ = false;
    unsigned char input_[kInputChunk];
};

}  // namespace orrin
