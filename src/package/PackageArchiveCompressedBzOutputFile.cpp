#include "package/PackageArchiveCompressedBzOutputFile.h"

#include "base/HException.h"

#include <algorithm>
#include <climits>

namespace orrin {
namespace {
constexpr int kWorkFactor = 30;

[[noreturn]] void throwWriteError(int error) {
    if (error == BZ_IO_ERROR) throw HException("error writing to compressed stream");
    throw HException("error compressing stream");
}
}  // namespace

PackageArchiveCompressedBzOutputFile::PackageArchiveCompressedBzOutputFile(FILE* file, int level)
    : PackageArchiveCompressedOutputFile(file) {
    int error = BZ_OK;
    stream_ = BZ2_bzWriteOpen(&error, file, level, /*verbosity=*/0, kWorkFactor);
    if (error != BZ_OK) throw HException("cannot initialise deflate");  // bzlib freed the handle
}

PackageArchiveCompressedBzOutputFile::~PackageArchiveCompressedBzOutputFile() {
    if (stream_ == nullptr) return;
    try {
        finish();
    } catch (const HException&) {
        // Destruction cannot report; callers that care call finish().
    }
}

void PackageArchiveCompressedBzOutputFile::compress(const unsigned char* buffer, size_t count) {
    if (stream_ == nullptr) throw HException("error writing to compressed stream");
    while (count > 0) {
        int piece = int(std::min<size_t>(count, INT_MAX));
        int error = BZ_OK;
        BZ2_bzWrite(&error, stream_, const_cast<unsigned char*>(buffer), piece);
        if (error != BZ_OK) throwWriteError(error);
        buffer += piece;
        count -= size_t(piece);
    }
}

void PackageArchiveCompressedBzOutputFile::finish() {
    if (stream_ == nullptr) return;
    int error = BZ_OK;
    BZ2_bzWriteClose(&error, stream_, /*abandon=*/0, nullptr, nullptr);
    if (error != BZ_OK) {
        // A failed close leaves the handle allocated; bzlib frees it only
        // when abandoned with the file's error flag clear.
        std::clearerr(file());
        int ignored = BZ_OK;
        BZ2_bzWriteClose(&ignored, stream_, /*abandon=*/1, nullptr, nullptr);
        stream_ = nullptr;
        throwWriteError(error);
    }
    stream_ = nullptr;
}

}  // namespace orrin
