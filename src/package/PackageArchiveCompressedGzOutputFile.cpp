/*
 * Compresses archive data with zlib's deflate and writes it to the file held by the base class.
 * compress() feeds the input to pump() in pieces, and pump() runs deflate and empties the fixed
 * output buffer into the file after each call. finish() runs once and writes the stream's end; any
 * compress() after it throws. The destructor calls finish() when it has not run yet, and always
 * ends the deflate state.
 */
#include "package/PackageArchiveCompressedGzOutputFile.h"

#include "base/HException.h"

#include <algorithm>
#include <climits>

namespace orrin {

PackageArchiveCompressedGzOutputFile::PackageArchiveCompressedGzOutputFile(FILE* file, int level)
    : PackageArchiveCompressedOutputFile(file) {
    // deflateInit writes the zlib stream format, with its header and Adler-32 trailer; a level
    // outside what zlib accepts fails here.
    if (deflateInit(&stream_, level) != Z_OK) throw HException("cannot initialise deflate");
}

PackageArchiveCompressedGzOutputFile::~PackageArchiveCompressedGzOutputFile() {
    if (!finished_) {
        try {
            finish();
        } catch (const HException&) {
            // Destruction cannot report; callers that care call finish().
        }
    }
    // This runs even when finish() threw, so the deflate state is always released.
    deflateEnd(&stream_);
}

void PackageArchiveCompressedGzOutputFile::compress(const unsigned char* buffer, size_t count) {
    if (finished_) throw HException("error writing to compressed stream");
    while (count > 0) {
        // avail_in is a uInt, while count is a size_t. A larger buffer goes in as several pieces
        // of at most UINT_MAX bytes, and each piece is pumped dry before the next one is set.
        uInt piece = uInt(std::min<size_t>(count, UINT_MAX));
        stream_.next_in = const_cast<unsigned char*>(buffer);
        stream_.avail_in = piece;
        pump(Z_NO_FLUSH);
        buffer += piece;
        count -= piece;
    }
}

void PackageArchiveCompressedGzOutputFile::finish() {
    if (finished_) return;
    // The flag is set before pumping, so a finish() that throws is not run again by the
    // destructor.
    finished_ = true;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    pump(Z_FINISH);
}

void PackageArchiveCompressedGzOutputFile::pump(int flush) {
    while (true) {
        stream_.next_out = output_;
        stream_.avail_out = kOutputChunk;
        int rc = deflate(&stream_, flush);
        if (rc == Z_STREAM_ERROR) throw HException("error compressing stream");
        size_t produced = kOutputChunk - stream_.avail_out;
        if (produced > 0 && std::fwrite(output_, 1, produced, file()) != produced)
            throw HException("error writing to compressed stream");
        // Without Z_FINISH, free room left in the chunk means deflate has taken all its input.
        // With Z_FINISH, only Z_STREAM_END shows that the trailer is out, so a full chunk loops
        // again.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_out != 0) return;
    }
}

}  // namespace orrin
