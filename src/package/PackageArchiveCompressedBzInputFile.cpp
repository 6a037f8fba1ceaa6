/*
 * Reads bzip2-compressed archive data through bzlib's buffered reader on the file given at
 * construction. The constructor opens the reader, restart closes it, rewinds and reopens it, and
 * decompress fills each request until the stream ends, after which it returns 0.
 */
#include "package/PackageArchiveCompressedBzInputFile.h"

#include "base/HException.h"

#include <algorithm>
#include <climits>

namespace orrin {

PackageArchiveCompressedBzInputFile::PackageArchiveCompressedBzInputFile(FILE* file)
    : PackageArchiveCompressedInputFile(file) {
    initialise();
}

PackageArchiveCompressedBzInputFile::~PackageArchiveCompressedBzInputFile() {
    close();
}

void PackageArchiveCompressedBzInputFile::initialise() {
    int error = BZ_OK;
    atEnd_ = false;
    // small=0 picks bzlib's faster decompressor.
    stream_ = BZ2_bzReadOpen(&error, file(), /*verbosity=*/0, /*small=*/0, nullptr, 0);
    if (error != BZ_OK) {
        close();
        throw HException("cannot initialise inflate");
    }
}

void PackageArchiveCompressedBzInputFile::close() {
    // Makes close safe to call twice, as restart and the destructor may.
    if (stream_ == nullptr) return;
    int error = BZ_OK;
    BZ2_bzReadClose(&error, stream_);
    stream_ = nullptr;
}

void PackageArchiveCompressedBzInputFile::restart() {
    close();
    rewindFile();
    initialise();
}

size_t PackageArchiveCompressedBzInputFile::decompress(unsigned char* buffer, size_t count) {
    size_t delivered = 0;
    while (delivered < count && !atEnd_) {
        // BZ2_bzRead takes an int, so a 3 GiB request takes two calls.
        int want = int(std::min<size_t>(count - delivered, INT_MAX));
        int error = BZ_OK;
        int got = BZ2_bzRead(&error, stream_, buffer + delivered, want);
        // The last bytes still arrive in got with BZ_STREAM_END, and are counted below.
        if (error == BZ_STREAM_END) {
            atEnd_ = true;
        } else if (error != BZ_OK) {
            throw HException("error reading from compressed stream");
        }
        if (got > 0) delivered += size_t(got);
    }
    return delivered;
}

}  // namespace orrin
