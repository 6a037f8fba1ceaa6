// The byte stream beneath a package archive, for reading and for writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrin {

class PackageArchiveIOFileInterface {
public:
    virtual ~PackageArchiveIOFileInterface() = default;

    // Both return the number of bytes transferred; fewer than asked means the
    // end of the data (reading) or a failure (writing).
    virtual size_t read(void* buffer, size_t count) = 0;
    virtual size_t write(const void* buffer, size_t count) = 0;
    // Positions the stream at `position` bytes from the start of its data.
    virtual void seek(uint64_t position) = 0;
    // Bytes from the start of the stream's data to the current position.
    virtual uint64_t position() const = 0;
    // Completes the stream (flushes a compressor). Destruction finishes an
    // unfinished stream too, but only an explicit call can report a failure.
    virtual void finish() {}
    // Reading: consumes the rest of the data and checks that the stream ends
    // properly (a compressor's end marker and checksums). Throws HException.
    virtual void verifyToEnd() {}
    // Reading: the caller is about to read the stream through, and its data
    // is expected to be `size` bytes long. A stream may use the hint to read
    // faster; what it delivers stays the same.
    virtual void expectWholeRead(uint64_t size) {}
    // Reading: when the next `count` bytes are held in memory already,
    // moves past them and returns where they are (valid until the stream
    // next moves), sparing a copy; otherwise returns null and stays put.
    virtual const uint8_t* readInPlace(size_t count) { return nullptr; }
};

}  // namespace orrin
