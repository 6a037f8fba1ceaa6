#include "package/PackageArchiveCompressedGzInputFile.h"

#include "base/HException.h"

#include <algorithm>
#include <climits>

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
    inflateEnd(&stream_);
    rewindFile();
    initialise();
}

size_t PackageArchiveCompressedGzInputFile::decompress(unsigned char* buffer, size_t count) {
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
