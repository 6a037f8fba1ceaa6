#include "package/PackageArchiveCompressedGzInputFile.h"

#include "base/HException.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace orrin {

PackageArchiveCompressedGzInputFile::PackageArchiveCompressedGzInputFile(FILE* file)
    : PackageArchiveCompressedInputFile(file) {
    initialise();
}

PackageArchiveCompressedGzInputFile::~PackageArchiveCompressedGzInputFile() {
    inflateEnd(&stream_);
}

void PackageArchiveCompressedGzInputFile::initialise() {
    stream_ = z_stream{};
    atEnd_ = false;
    if (inflateInit(&stream_) != Z_OK) throw HException("cannot initialise inflate");
}

void PackageArchiveCompressedGzInputFile::restart() {
    if (isWhole()) {
        wholeAt_ = 0;
        return;
    }
    inflateEnd(&stream_);
    rewindFile();
    initialise();
}

void PackageArchiveCompressedGzInputFile::expectWholeRead(uint64_t size) {
    if (isWhole() || atEnd_ || size == 0 || size > kWholeStreamLimit) return;
    const int fd = ::fileno(file());
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) <= startOffset())
        return;
    // Compressed data never needs much more room than it decompresses to
    // (stored blocks add 5 bytes in 65,535); a stream that does is left to
    // the piecewise reader rather than read whole.
    const uint64_t inputLimit = size + size / 1024 + 4096;
    const size_t inputSize = size_t(std::min<uint64_t>(uint64_t(st.st_size) - startOffset(), inputLimit));
    try {
        // Read, not mapped: a file cut short meanwhile gives a short read
        // here, where a mapping would fault. Both buffers use plain pages:
        // asking for huge ones may have the system compact memory first,
        // which can cost more than the decompression.
        auto input = std::make_unique_for_overwrite<unsigned char[]>(inputSize);
        size_t got = 0;
        while (got < inputSize) {
            ssize_t n = ::pread(fd, input.get() + got, inputSize - got, off_t(startOffset() + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            got += size_t(n);
        }
        auto output = std::make_unique_for_overwrite<unsigned char[]>(size_t(size));
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        if (decompressor == nullptr) return;
        size_t produced = 0;
        // Checks the header and the Adler-32 of the data as inflate does;
        // bytes after the stream's end are ignored, as inflate ignores them.
        libdeflate_result result = libdeflate_zlib_decompress_ex(
            decompressor, input.get(), inputSize, output.get(), size_t(size), nullptr, &produced);
        libdeflate_free_decompressor(decompressor);
        // The bytes already delivered came from the same stream.
        if (result != LIBDEFLATE_SUCCESS || produced < position()) return;
        wholeSize_ = produced;
        wholeAt_ = size_t(position());
        wholeData_ = std::move(output);
        whole_ = true;
    } catch (const std::bad_alloc&) {
        // Not enough memory at once: the piecewise reader needs little.
    }
}

const uint8_t* PackageArchiveCompressedGzInputFile::decompressedInPlace(size_t count) {
    if (!isWhole() || wholeSize_ - wholeAt_ < count) return nullptr;
    const uint8_t* at = wholeData_.get() + wholeAt_;
    wholeAt_ += count;
    return at;
}

size_t PackageArchiveCompressedGzInputFile::decompress(unsigned char* buffer, size_t count) {
    if (isWhole()) {
        size_t n = std::min(count, wholeSize_ - wholeAt_);
        std::memcpy(buffer, wholeData_.get() + wholeAt_, n);
        wholeAt_ += n;
        return n;
    }
    size_t delivered = 0;
    while (delivered < count && !atEnd_) {
        if (stream_.avail_in == 0) {
            size_t got = std::fread(input_, 1, kInputChunk, file());
            if (got == 0) throw HException("error reading stream");
            stream_.next_in = input_;
            stream_.avail_in = uInt(got);
        }
        uInt room = uInt(std::min<size_t>(count - delivered, UINT_MAX));
        stream_.next_out = buffer + delivered;
        stream_.avail_out = room;
        int rc = inflate(&stream_, Z_NO_FLUSH);
        delivered += room - stream_.avail_out;
        if (rc == Z_STREAM_END) {
            atEnd_ = true;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream_.avail_in == 0)) {
            throw HException("error decompressing stream");
        }
    }
    return delivered;
}

}  // namespace orrin
