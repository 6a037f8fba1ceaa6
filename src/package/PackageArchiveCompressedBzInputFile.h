// Archive reader for bzip2-compressed data.
#pragma once

#include "package/PackageArchiveCompressedInputFile.h"

#include <bzlib.h>

namespace orrin {

class PackageArchiveCompressedBzInputFile : public PackageArchiveCompressedInputFile {
public:
    // Throws HException "cannot initialise inflate".
    explicit PackageArchiveCompressedBzInputFile(FILE* file);
    ~PackageArchiveCompressedBzInputFile() override;

protected:
    size_t decompress(unsigned char* buffer, size_t count) override;
    void restart() override;

private:
    void initialise();
    void close();

    BZFILE* stream_ = nullptr;
    bool atEnd_ = false;
};

}  // namespace orrin
