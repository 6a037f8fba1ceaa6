// A bounded cursor over untrusted bytes: a span, a position and a sticky
// error. A read that does not fit sets the error, leaves the position where
// it was and yields zero (or an empty view); once the error is set every
// further read fails the same way, so a parser can read a whole record and
// check ok() once at the end.
#pragma once

#include "base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orrin {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(std::span<const uint8_t> bytes, Endian endian) : bytes_(bytes), endian_(endian) {}
    ByteReader(const uint8_t* data, size_t size, Endian endian) : bytes_(data, size), endian_(endian) {}

    std::span<const uint8_t> bytes() const { return bytes_; }
    Endian endian() const { return endian_; }
    size_t size() const { return bytes_.size(); }
    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ >= bytes_.size(); }
    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    // Marks the reader as failed, for a caller that found a value it cannot use.
    void fail() { failed_ = true; }
    // The current position as a pointer into the span.
    const uint8_t* current() const { return bytes_.data() + position_; }

    // Moves to an absolute position; a position past the end fails.
    bool seek(size_t position);
    bool skip(size_t count);

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // An unsigned value of 1, 2, 4 or 8 bytes; other sizes fail.
    uint64_t unsignedOfSize(size_t size);
    // LEB128. An encoding longer than the data or whose value does not fit 64
    // bits fails; redundant 0x80 bytes that keep the value in range are allowed.
    uint64_t uleb128();
    int64_t sleb128();
    // A NUL-terminated string without its terminator; a string that runs to
    // the end of the span without one fails.
    std::string_view cstring();
    // `count` bytes as a view into the span.
    std::span<const uint8_t> take(size_t count);
    // A reader over the next `count` bytes (same byte order); this reader
    // moves past them. Fails, and returns an empty reader, when they are not all there.
    ByteReader sub(size_t count);

private:
    bool need(size_t count) {
        if (failed_ || count > bytes_.size() - position_) {
            failed_ = true;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    Endian endian_ = Endian::Little;
    bool failed_ = false;
};

}  // namespace orrin
