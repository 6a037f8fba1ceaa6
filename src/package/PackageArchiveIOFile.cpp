/*
 * Maps the stream interface straight onto stdio with 64-bit offsets. Every position is shifted by
 * the origin, the file offset at which the archive's data starts.
 */
#include "package/PackageArchiveIOFile.h"

#include "base/HException.h"

#include <sys/types.h>
#include <limits>

namespace orrin {

PackageArchiveIOFile::PackageArchiveIOFile(FILE* file, uint64_t origin) : file_(file), origin_(origin) {}

size_t PackageArchiveIOFile::read(void* buffer, size_t count) {
    return std::fread(buffer, 1, count, file_);
}

size_t PackageArchiveIOFile::write(const void* buffer, size_t count) {
    return std::fwrite(buffer, 1, count, file_);
}

void PackageArchiveIOFile::seek(uint64_t position) {
    uint64_t target = origin_ + position;
    // Before seeking, this refuses a sum that wrapped around and a target beyond off_t's range.
    // All three failures report the same message.
    if (target < origin_ || target > uint64_t(std::numeric_limits<off_t>::max()) ||
        ::fseeko(file_, off_t(target), SEEK_SET) != 0)
        throw HException("error reading stream");
}

uint64_t PackageArchiveIOFile::position() const {
    off_t at = ::ftello(file_);
    // A failed ftello, or a file position before the origin, both read as position 0.
    return at < 0 || uint64_t(at) < origin_ ? 0 : uint64_t(at) - origin_;
}

}  // namespace orrin
