/*
 * Holds the state that all decompressing readers share. read() and readInPlace() pass to the
 * subclass's decompress() and decompressedInPlace(), and add what they deliver to position_.
 * seek() gives random access on top of them: it reads forward and discards, or it calls restart()
 * and reads forward from zero. The file offset taken at construction lets rewindFile() return a
 * subclass to the start of the compressed data.
 */
#include "package/PackageArchiveCompressedInputFile.h"

#include "base/HException.h"

#include <sys/types.h>
#include <algorithm>

namespace orrin {
namespace {
constexpr size_t kDiscardChunk = 16476;
}

PackageArchiveCompressedInputFile::PackageArchiveCompressedInputFile(FILE* file) : file_(file) {
    off_t at = ::ftello(file);
    // When ftello fails it returns a negative value, and the start is then taken as offset 0.
    startOffset_ = at < 0 ? 0 : uint64_t(at);
}

size_t PackageArchiveCompressedInputFile::read(void* buffer, size_t count) {
    size_t got = decompress(static_cast<unsigned char*>(buffer), count);
    position_ += got;
    return got;
}

const uint8_t* PackageArchiveCompressedInputFile::readInPlace(size_t count) {
    const uint8_t* at = decompressedInPlace(count);
    if (at != nullptr) position_ += count;
    return at;
}

size_t PackageArchiveCompressedInputFile::write(const void*, size_t) {
    return 0;
}

void PackageArchiveCompressedInputFile::seek(uint64_t position) {
    if (position < position_) {
        // position_ is reset here because restart() is the subclass's code, and the forward loop
        // below then counts from zero.
        restart();
        position_ = 0;
    }
    unsigned char scratch[kDiscardChunk];
    while (position_ < position) {
        // Each read is capped by the scratch size and by the distance left. For example, a target
        // 40000 bytes ahead reads 16476, 16476 and then 7048 bytes.
        size_t want = size_t(std::min<uint64_t>(kDiscardChunk, position - position_));
        if (read(scratch, want) == 0) break;  // past the end: the next read reports short
    }
}

void PackageArchiveCompressedInputFile::verifyToEnd() {
    unsigned char scratch[kDiscardChunk];
    // The loop ends at the first short read, which is the end of the stream. decompress() is
    // expected to throw there if the trailer does not check out.
    while (read(scratch, sizeof scratch) == sizeof scratch) {
    }
}

void PackageArchiveCompressedInputFile::rewindFile() {
    if (::fseeko(file_, off_t(startOffset_), SEEK_SET) != 0) throw HException("error reading stream");
}

}  // namespace orrin
