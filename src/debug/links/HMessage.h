// A byte buffer with a cursor in which binary requests and replies are
// assembled and decoded.
//
// Every accessor comes in two forms: at the cursor (which then advances by
// the bytes handled) and at an explicit offset (cursor untouched). Each
// returns the number of bytes it handled; an access that would run past the
// buffer handles nothing and returns 0 (a get then yields 0). The cursor and
// signed forms are built on the unsigned offset forms through the virtual
// table, so a subclass that changes one offset form changes all forms built
// on it.
#pragma once

#include "base/ByteOrder.h"
#include "debug/links/HIOInterface.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orrin {

class HMessage {
public:
    // An owned, zero-filled buffer of `size` bytes.
    explicit HMessage(size_t size);
    // A view of a caller's buffer; freed with the message only when `owned`
    // (then it must come from new[]).
    HMessage(uint8_t* buffer, size_t size, bool owned);
    virtual ~HMessage();
    HMessage(const HMessage&) = delete;
    HMessage& operator=(const HMessage&) = delete;

    // Reads (writes) buffer-size bytes from (to) the link.
    virtual size_t receive(HIOInterface& link);
    virtual size_t send(HIOInterface& link);

    virtual size_t putUint32(uint32_t value, Endian order);
    virtual size_t putUint32At(size_t offset, uint32_t value, Endian order);
    virtual size_t getUint32(uint32_t& value, Endian order);
    virtual size_t getUint32At(size_t offset, uint32_t& value, Endian order);
    virtual size_t putInt32(int32_t value, Endian order);
    virtual size_t putInt32At(size_t offset, int32_t value, Endian order);
    virtual size_t getInt32(int32_t& value, Endian order);
    virtual size_t getInt32At(size_t offset, int32_t& value, Endian order);

    virtual size_t putUint16(uint16_t value, Endian order);
    virtual size_t putUint16At(size_t offset, uint16_t value, Endian order);
    virtual size_t getUint16(uint16_t& value, Endian order);
    virtual size_t getUint16At(size_t offset, uint16_t& value, Endian order);
    virtual size_t putInt16(int16_t value, Endian order);
    virtual size_t putInt16At(size_t offset, int16_t value, Endian order);
    virtual size_t getInt16(int16_t& value, Endian order);
    virtual size_t getInt16At(size_t offset, int16_t& value, Endian order);

    virtual size_t putUint8(uint8_t value);
    virtual size_t putUint8At(size_t offset, uint8_t value);
    virtual size_t getUint8(uint8_t& value);
    virtual size_t getUint8At(size_t offset, uint8_t& value);
    virtual size_t putInt8(int8_t value);
    virtual size_t putInt8At(size_t offset, int8_t value);
    virtual size_t getInt8(int8_t& value);
    virtual size_t getInt8At(size_t offset, int8_t& value);

    virtual size_t putBytes(const uint8_t* data, size_t count);
    virtual size_t putBytesAt(size_t offset, const uint8_t* data, size_t count);
    virtual size_t getBytes(uint8_t* data, size_t count);
    virtual size_t getBytesAt(size_t offset, uint8_t* data, size_t count);

    // The characters and the terminating NUL.
    virtual size_t putString(const std::string& text);
    virtual size_t putStringAt(size_t offset, const std::string& text);
    // Up to and including the NUL; 0 when there is no NUL before the end.
    virtual size_t getString(std::string& text);
    virtual size_t getStringAt(size_t offset, std::string& text);

    // Writing variable-length integers is not supported: nothing is written
    // and 0 is returned.
    virtual size_t putVarUint(uint32_t value);
    virtual size_t putVarUintAt(size_t offset, uint32_t value);
    // Little-endian groups of 7 bits, at most 4 bytes; the high bit of a byte
    // says another follows.
    virtual size_t getVarUint(uint32_t& value);
    virtual size_t getVarUintAt(size_t offset, uint32_t& value);
    virtual size_t putVarInt(int32_t value);
    virtual size_t putVarIntAt(size_t offset, int32_t value);
    virtual size_t getVarInt(int32_t& value);
    virtual size_t getVarIntAt(size_t offset, int32_t& value);

    // Sets the cursor; -1 means the data length.
    virtual void seek(long position);
    virtual void setDataLength(size_t length) { dataLength_ = length; }
    virtual void setSecondLength(size_t length) { secondLength_ = length; }

    uint8_t* buffer() { return buffer_; }
    const uint8_t* buffer() const { return buffer_; }
    size_t size() const { return size_; }
    size_t dataLength() const { return dataLength_; }
    size_t secondLength() const { return secondLength_; }
    size_t cursor() const { return cursor_; }

private:
    // The unsigned offset forms of every width: the one place that checks the
    // bounds and converts the byte order.
    template <class T>
    size_t putFieldAt(size_t offset, T value, Endian order);
    template <class T>
    size_t getFieldAt(size_t offset, T& value, Endian order) const;
    // A signed get through the unsigned offset form `get`, called through the
    // virtual table.
    template <class S, class U, class... Order>
    size_t getSignedAt(size_t (HMessage::*get)(size_t, U&, Order...), size_t offset, S& value,
                       Order... order);

    bool fits(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
    size_t advance(size_t handled) {
        cursor_ += handled;
        return handled;
    }

    uint8_t* buffer_;
    size_t size_;
    bool owned_;
    size_t dataLength_ = 0;
    size_t secondLength_ = 0;
    size_t cursor_ = 0;
};

}  // namespace orrin
