// An uncompressed archive stream directly on an open C file.
#pragma once

#include "package/PackageArchiveIOFileInterface.h"

#include <cstdio>

namespace orrin {

class PackageArchiveIOFile : public PackageArchiveIOFileInterface {
public:
    // Positions count from `origin`, the file offset at which the stream's
    // data starts (an archive may be embedded after other data). The file is
    // not owned.
    explicit PackageArchiveIOFile(FILE* file, uint64_t origin = 0);

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    void seek(uint64_t position) override;
    uint64_t position() const override;

private:
    FILE* file_;
    uint64_t origin_;
};

}  // namespace orrin
