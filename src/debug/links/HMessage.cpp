/*
 * Implements the byte buffer that binary requests and replies are encoded into and decoded from,
 * with a cursor for sequential access. Every fixed-width access ends in putFieldAt or getFieldAt,
 * the only places that check bounds and convert byte order. Cursor forms call the offset form at
 * the cursor and then advance by the count it returned, so a failed access leaves the cursor where
 * it was. Variable-length integers are decoded one byte at a time through getUint8At. receive and
 * send move size() bytes, regardless of the cursor and the data length.
 */
#include "debug/links/HMessage.h"

#include "base/ByteOrder.h"

#include <cstring>

namespace orrin {

// The trailing () value-initialises the array, so a fresh message reads as zeros everywhere.
HMessage::HMessage(size_t size) : buffer_(new uint8_t[size]()), size_(size), owned_(true) {}

HMessage::HMessage(uint8_t* buffer, size_t size, bool owned) : buffer_(buffer), size_(size), owned_(owned) {}

HMessage::~HMessage() {
    // Only a buffer allocated here, or one handed over as owned, is released; a view leaves the
    // caller's memory alone.
    if (owned_) delete[] buffer_;
}

size_t HMessage::receive(HIOInterface& link) {
    // Asks the link for the whole buffer, not for dataLength(); the link decides how many bytes
    // actually arrive.
    return link.read(buffer_, size_);
}
size_t HMessage::send(HIOInterface& link) {
    return link.write(buffer_, size_);
}

// --- typed fields ----------------------------------------------------------

template <class T>
size_t HMessage::putFieldAt(size_t offset, T value, Endian order) {
    // The width is chosen at compile time: 4- and 2-byte types go through the byte-order helpers,
    // and a 1-byte type is stored directly, so the order argument has no effect there.
    if (!fits(offset, sizeof(T))) return 0;
    if constexpr (sizeof(T) == 4)
        writeU32(buffer_ + offset, value, order);
    else if constexpr (sizeof(T) == 2)
        writeU16(buffer_ + offset, value, order);
    else
        buffer_[offset] = value;
    return sizeof(T);
}

template <class T>
size_t HMessage::getFieldAt(size_t offset, T& value, Endian order) const {
    // Cleared before the bounds check so that a get that handles nothing yields 0 rather than
    // whatever the caller passed in.
    value = 0;
    if (!fits(offset, sizeof(T))) return 0;
    if constexpr (sizeof(T) == 4)
        value = readU32(buffer_ + offset, order);
    else if constexpr (sizeof(T) == 2)
        value = readU16(buffer_ + offset, order);
    else
        value = buffer_[offset];
    return sizeof(T);
}

template <class S, class U, class... Order>
size_t HMessage::getSignedAt(size_t (HMessage::*get)(size_t, U&, Order...), size_t offset, S& value,
                             Order... order) {
    // The member pointer is called through this, so a subclass override of the unsigned form is
    // the one that runs.
    U raw;
    size_t n = (this->*get)(offset, raw, order...);
    // Only the bit pattern carries over: a raw 16-bit 0xFFFE becomes -2.
    value = S(raw);
    return n;
}

// The offset forms; the signed ones and every cursor form go through the
// virtual unsigned offset forms.
size_t HMessage::putUint32At(size_t offset, uint32_t value, Endian order) {
    return putFieldAt(offset, value, order);
}
size_t HMessage::getUint32At(size_t offset, uint32_t& value, Endian order) {
    return getFieldAt(offset, value, order);
}
size_t HMessage::putUint16At(size_t offset, uint16_t value, Endian order) {
    return putFieldAt(offset, value, order);
}
size_t HMessage::getUint16At(size_t offset, uint16_t& value, Endian order) {
    return getFieldAt(offset, value, order);
}
size_t HMessage::putUint8At(size_t offset, uint8_t value) {
    return putFieldAt(offset, value, Endian::Little);
}
size_t HMessage::getUint8At(size_t offset, uint8_t& value) {
    return getFieldAt(offset, value, Endian::Little);
}

size_t HMessage::putInt32At(size_t offset, int32_t value, Endian order) {
    // The signed value is stored as its two's-complement bits, so -2 written as 16 bits is 0xFFFE.
    return putUint32At(offset, uint32_t(value), order);
}
size_t HMessage::getInt32At(size_t offset, int32_t& value, Endian order) {
    return getSignedAt(&HMessage::getUint32At, offset, value, order);
}
size_t HMessage::putInt16At(size_t offset, int16_t value, Endian order) {
    return putUint16At(offset, uint16_t(value), order);
}
size_t HMessage::getInt16At(size_t offset, int16_t& value, Endian order) {
    return getSignedAt(&HMessage::getUint16At, offset, value, order);
}
size_t HMessage::putInt8At(size_t offset, int8_t value) {
    return putUint8At(offset, uint8_t(value));
}
size_t HMessage::getInt8At(size_t offset, int8_t& value) {
    return getSignedAt(&HMessage::getUint8At, offset, value);
}

size_t HMessage::putUint32(uint32_t value, Endian order) {
    // advance adds the handled count, which is 0 on failure, so the cursor moves only past bytes
    // that were really written.
    return advance(putUint32At(cursor_, value, order));
}
size_t HMessage::getUint32(uint32_t& value, Endian order) {
    return advance(getUint32At(cursor_, value, order));
}
size_t HMessage::putInt32(int32_t value, Endian order) {
    return advance(putInt32At(cursor_, value, order));
}
size_t HMessage::getInt32(int32_t& value, Endian order) {
    return advance(getInt32At(cursor_, value, order));
}
size_t HMessage::putUint16(uint16_t value, Endian order) {
    return advance(putUint16At(cursor_, value, order));
}
size_t HMessage::getUint16(uint16_t& value, Endian order) {
    return advance(getUint16At(cursor_, value, order));
}
size_t HMessage::putInt16(int16_t value, Endian order) {
    return advance(putInt16At(cursor_, value, order));
}
size_t HMessage::getInt16(int16_t& value, Endian order) {
    return advance(getInt16At(cursor_, value, order));
}
size_t HMessage::putUint8(uint8_t value) {
    return advance(putUint8At(cursor_, value));
}
size_t HMessage::getUint8(uint8_t& value) {
    return advance(getUint8At(cursor_, value));
}
size_t HMessage::putInt8(int8_t value) {
    return advance(putInt8At(cursor_, value));
}
size_t HMessage::getInt8(int8_t& value) {
    return advance(getInt8At(cursor_, value));
}

// --- bytes and strings -----------------------------------------------------

size_t HMessage::putBytesAt(size_t offset, const uint8_t* data, size_t count) {
    // fits compares count with size_ - offset instead of adding offset + count, so a huge offset
    // or count cannot wrap around and pass.
    if (!fits(offset, count)) return 0;
    // A zero count is accepted even at offset size_ and copies nothing, so memcpy is never reached
    // with an empty range.
    if (count) std::memcpy(buffer_ + offset, data, count);
    return count;
}

size_t HMessage::getBytesAt(size_t offset, uint8_t* data, size_t count) {
    if (!fits(offset, count)) return 0;
    if (count) std::memcpy(data, buffer_ + offset, count);
    return count;
}

size_t HMessage::putBytes(const uint8_t* data, size_t count) {
    return advance(putBytesAt(cursor_, data, count));
}
size_t HMessage::getBytes(uint8_t* data, size_t count) {
    return advance(getBytesAt(cursor_, data, count));
}

size_t HMessage::putStringAt(size_t offset, const std::string& text) {
    // The text and its NUL must fit before anything is written, so a string that is too long
    // leaves the buffer untouched; "abc" needs 4 bytes.
    if (!fits(offset, text.size() + 1)) return 0;
    putBytesAt(offset, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    putUint8At(offset + text.size(), 0);
    return text.size() + 1;
}

size_t HMessage::getStringAt(size_t offset, std::string& text) {
    text.clear();
    // Keeps the memchr length size_ - offset from wrapping when the offset is at or past the end.
    if (offset >= size_) return 0;
    const void* nul = std::memchr(buffer_ + offset, 0, size_ - offset);
    // With no NUL before the end, nothing is consumed and text stays empty.
    if (!nul) return 0;
    size_t length = size_t(static_cast<const uint8_t*>(nul) - (buffer_ + offset));
    text.assign(reinterpret_cast<const char*>(buffer_ + offset), length);
    // The count includes the NUL, so a cursor read steps past it: "abc" followed by NUL returns 4.
    return length + 1;
}

size_t HMessage::putString(const std::string& text) {
    return advance(putStringAt(cursor_, text));
}
size_t HMessage::getString(std::string& text) {
    return advance(getStringAt(cursor_, text));
}

// --- variable-length integers ----------------------------------------------

size_t HMessage::putVarUintAt(size_t, uint32_t) {
    return 0;
}
size_t HMessage::putVarUint(uint32_t value) {
    return advance(putVarUintAt(cursor_, value));
}
size_t HMessage::putVarIntAt(size_t, int32_t) {
    return 0;
}
size_t HMessage::putVarInt(int32_t value) {
    return advance(putVarIntAt(cursor_, value));
}

size_t HMessage::getVarUintAt(size_t offset, uint32_t& value) {
    value = 0;
    uint32_t result = 0;
    // Groups are little-endian, 7 bits each: {0x80, 0x01} gives 0 | 1 << 7 = 128 after 2 bytes.
    for (size_t i = 0; i < 4; ++i) {
        uint8_t byte;
        // A sequence cut off by the end of the buffer handles nothing and value stays 0.
        if (getUint8At(offset + i, byte) == 0) return 0;
        result |= uint32_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            value = result;
            return i + 1;
        }
    }
    // Four bytes that all carry the continuation bit end the read; all four count as consumed and
    // 0xFFFFFFFF marks the result. A fifth byte is never examined.
    value = 0xFFFFFFFFu;
    return 4;
}

size_t HMessage::getVarIntAt(size_t offset, int32_t& value) {
    uint32_t raw;
    size_t n = getVarUintAt(offset, raw);
    value = 0;
    if (n == 0) return 0;
    // The 0xFFFFFFFF marker from getVarUintAt maps to the largest int32 instead of being
    // sign-extended.
    if (raw == 0xFFFFFFFFu) {
        value = 0x7FFFFFFF;
        return n;
    }
    uint8_t last;
    // Bit 6 of the final byte is the top bit of the last 7-bit group, and it serves as the sign.
    getUint8At(offset + n - 1, last);
    if (last & 0x40) {
        // Sign-extends above the bits read: for the single byte 0x40, bits is 7 and raw becomes
        // 0x40 | 0xFFFFFF80 = 0xFFFFFFC0, which is -64. n is at most 4 here, so the shift is at
        // most 28.
        unsigned bits = unsigned(7 * n);
        raw |= ~uint32_t(0) << bits;
    }
    value = int32_t(raw);
    return n;
}

size_t HMessage::getVarUint(uint32_t& value) {
    return advance(getVarUintAt(cursor_, value));
}
size_t HMessage::getVarInt(int32_t& value) {
    return advance(getVarIntAt(cursor_, value));
}

void HMessage::seek(long position) {
    // -1 puts the cursor at the data length, for example to append after data already set; any
    // other value becomes the cursor without a bounds check, and a later access past the buffer
    // then handles nothing.
    cursor_ = position == -1 ? dataLength_ : size_t(position);
}

}  // namespace orrin
