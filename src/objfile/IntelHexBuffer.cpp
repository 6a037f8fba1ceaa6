#include "objfile/IntelHexBuffer.h"

namespace orrin {

IntelHexBuffer::IntelHexBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode, 0xFFFF) {}

void IntelHexBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    line_.clear();
    uint16_t upper = uint16_t(start >> 16);
    if (upper != announcedUpper_) {
        uint8_t sum = uint8_t(2 + 4 + (upper >> 8) + (upper & 0xFF));
        line_ += ":02000004";
        HexText::appendHex(line_, upper, 4);
        HexText::appendByte(line_, uint8_t(-sum));
        line_ += '\n';
        announcedUpper_ = upper;
    }
    uint8_t sum = uint8_t(length + ((start >> 8) & 0xFF) + (start & 0xFF));
    line_ += ':';
    HexText::appendByte(line_, uint8_t(length));
    HexText::appendHex(line_, start & 0xFFFF, 4);
    line_ += "00";
    for (unsigned i = 0; i < length; ++i) {
        sum = uint8_t(sum + data[i]);
        HexText::appendByte(line_, data[i]);
    }
    HexText::appendByte(line_, uint8_t(-sum));
    line_ += '\n';
    emit(line_);
}

void IntelHexBuffer::finish(uint32_t entryPoint) {
    flushRecord();
    // A start linear address record keeps the entry point; 0 stands for
    // none, as callers without an entry point pass 0.
    if (entryPoint != 0) {
        line_ = ":04000005";
        uint8_t sum = 4 + 5;
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t b = uint8_t(entryPoint >> shift);
            sum = uint8_t(sum + b);
            HexText::appendByte(line_, b);
        }
        HexText::appendByte(line_, uint8_t(-sum));
        line_ += '\n';
        emit(line_);
    }
    emit(":00000001FF\n");
}

}  // namespace orrin
