/*
 * Holds the state that all compressing writers share. write() hands every byte to the subclass's
 * compress() and counts it in position_, and read() yields nothing. seek() accepts only the
 * current position, because compressed output cannot move back or skip ahead.
 */
#include "package/PackageArchiveCompressedOutputFile.h"

#include "base/HException.h"

#include <sys/types.h>

namespace orrin {

PackageArchiveCompressedOutputFile::PackageArchiveCompressedOutputFile(FILE* file) : file_(file) {
    off_t at = ::ftello(file);
    startOffset_ = at < 0 ? 0 : uint64_t(at);
}

size_t PackageArchiveCompressedOutputFile::read(void*, size_t) {
    return 0;
}

size_t PackageArchiveCompressedOutputFile::write(const void* buffer, size_t count) {
    compress(static_cast<const unsigned char*>(buffer), count);
    position_ += count;
    // compress() takes every byte or throws, so the full count is always reported as written.
    return count;
}

void PackageArchiveCompressedOutputFile::seek(uint64_t position) {
    if (position != position_) throw HException("cannot seek in a compressed output stream");
}

}  // namespace orrin
