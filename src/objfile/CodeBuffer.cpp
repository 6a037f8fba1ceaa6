/*
 * The base writeBytes simply feeds writeByte. RecordCodeBuffer gathers bytes into records of at
 * most 16 and closes a record on a full buffer, a boundary or an address jump.
 */
#include "objfile/CodeBuffer.h"

#include <algorithm>

namespace orrin {

void CodeBuffer::writeBytes(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) writeByte(data[i]);
}

void RecordCodeBuffer::setAddress(uint32_t address) {
    // Setting the address it already has leaves the open record growing, so repeated setAddress
    // calls on contiguous data do not split records.
    if (address == address_) return;
    flushRecord();
    address_ = address;
}

void RecordCodeBuffer::writeBytes(const uint8_t* data, size_t length) {
    while (length > 0) {
        // Whole records go straight from the caller's bytes; the rest byte by byte.
        if (count_ == 0) {
            uint32_t n = kRecordSize;
            // The record is shortened so that it ends at the boundary. For example, with mask
            // 0xFFFF at 0xFFFC, n = 0x10000 - 0xFFFC = 4, the 4-byte first record in the Intel HEX
            // test.
            if (boundaryMask_) n = std::min<uint32_t>(n, boundaryMask_ + 1 - (address_ & boundaryMask_));
            if (length >= n) {
                writeRecord(address_, data, n);
                address_ += n;
                data += n;
                length -= n;
                continue;
            }
        }
        put(*data++);
        --length;
    }
}

void RecordCodeBuffer::flushRecord() {
    if (count_ == 0) return;
    unsigned length = count_;
    count_ = 0;
    writeRecord(recordStart_, record_, length);
}

}  // namespace orrin
