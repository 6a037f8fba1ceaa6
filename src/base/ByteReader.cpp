/*
 * Implements the cursor reads. Each fixed-size read first checks through need() that the bytes
 * fit, then decodes with the ByteOrder helpers and advances, so a short read leaves the position
 * unchanged and sets the sticky error. The LEB128 decoders work on a local index and write the
 * position back only on success. sub() hands out a reader over a slice of the same bytes with the
 * same byte order.
 */
#include "base/ByteReader.h"

#include <cstring>

namespace orrin {

bool ByteReader::seek(size_t position) {
    // A position equal to the size is accepted: it is the end, where atEnd() is true and any
    // further read fails.
    if (failed_ || position > bytes_.size()) {
        failed_ = true;
        return false;
    }
    position_ = position;
    return true;
}

bool ByteReader::skip(size_t count) {
    if (!need(count)) return false;
    position_ += count;
    return true;
}

uint8_t ByteReader::u8() {
    if (!need(1)) return 0;
    return bytes_[position_++];
}

uint16_t ByteReader::u16() {
    if (!need(2)) return 0;
    uint16_t v = readU16(current(), endian_);
    position_ += 2;
    return v;
}

uint32_t ByteReader::u32() {
    if (!need(4)) return 0;
    uint32_t v = readU32(current(), endian_);
    position_ += 4;
    return v;
}

uint64_t ByteReader::u64() {
    if (!need(8)) return 0;
    uint64_t v = readU64(current(), endian_);
    position_ += 8;
    return v;
}

uint64_t ByteReader::unsignedOfSize(size_t size) {
    switch (size) {
        case 1:
            return u8();
        case 2:
            return u16();
        case 4:
            return u32();
        case 8:
            return u64();
    }
    failed_ = true;
    return 0;
}

uint64_t ByteReader::uleb128() {
    if (failed_) return 0;
    uint64_t value = 0;
    unsigned shift = 0;
    size_t at = position_;
    while (at < bytes_.size()) {
        uint8_t byte = bytes_[at++];
        uint64_t bits = byte & 0x7F;
        if (shift >= 64) {
            // Only padding may follow the 64th bit.
            if (bits != 0) break;
        } else {
            // At shift 63 only bit 0 of this byte still fits, so bits >> 1 must be zero. At shift
            // 0 the check is skipped because a shift by 64 would be undefined.
            if (shift > 0 && (bits >> (64 - shift)) != 0) break;  // overflow
            value |= bits << shift;
        }
        shift += 7;
        if ((byte & 0x80) == 0) {
            position_ = at;
            return value;
        }
    }
    failed_ = true;
    return 0;
}

int64_t ByteReader::sleb128() {
    if (failed_) return 0;
    uint64_t value = 0;
    unsigned shift = 0;
    size_t at = position_;
    while (at < bytes_.size()) {
        uint8_t byte = bytes_[at++];
        uint64_t bits = byte & 0x7F;
        // Sampled before this byte is merged, so for a byte beyond bit 63 it holds the sign that
        // the byte at shift 63 set.
        bool negative = (value >> 63) != 0;
        if (shift < 63) {
            value |= bits << shift;
        } else if (shift == 63) {
            // Bit 63 is the sign; the byte's other six bits must repeat it.
            value |= bits << 63;
            if ((bits >> 1) != ((bits & 1) != 0 ? 0x3Fu : 0u)) break;
        } else if (bits != (negative ? 0x7Fu : 0u)) {
            break;  // past 64 bits only a continuation of the sign is allowed
        }
        shift += 7;
        if ((byte & 0x80) == 0) {
            // Sign extension fills every bit above the last group when its bit 6 is set: the
            // single byte 0x7F gives -1. Once 63 bits are consumed, bit 63 already carries the
            // sign.
            if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t(0) << shift;
            position_ = at;
            return int64_t(value);
        }
    }
    failed_ = true;
    return 0;
}

std::string_view ByteReader::cstring() {
    if (failed_ || position_ >= bytes_.size()) {
        failed_ = true;
        return {};
    }
    const char* start = reinterpret_cast<const char*>(current());
    // memchr is bounded by remaining(), so a string without a NUL is never searched past the span.
    const void* nul = std::memchr(start, 0, remaining());
    if (nul == nullptr) {
        failed_ = true;
        return {};
    }
    size_t length = size_t(static_cast<const char*>(nul) - start);
    position_ += length + 1;
    return {start, length};
}

std::span<const uint8_t> ByteReader::take(size_t count) {
    if (!need(count)) return {};
    std::span<const uint8_t> view = bytes_.subspan(position_, count);
    position_ += count;
    return view;
}

ByteReader ByteReader::sub(size_t count) {
    if (!need(count)) return ByteReader({}, endian_);
    ByteReader reader(bytes_.subspan(position_, count), endian_);
    position_ += count;
    return reader;
}

}  // namespace orrin
