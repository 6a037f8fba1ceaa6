/*
 * Writes each record as one line: the start address in eight hex digits, then each byte after a
 * space. finish flushes the pending record and adds no trailer.
 */
#include "objfile/HexBuffer.h"

namespace orrin {

HexBuffer::HexBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode) {}

void HexBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    line_.clear();
    HexText::appendHex(line_, start, 8);
    for (unsigned i = 0; i < length; ++i) {
        line_ += ' ';
        HexText::appendByte(line_, data[i]);
    }
    line_ += '\n';
    emit(line_);
}

void HexBuffer::finish(uint32_t) {
    flushRecord();
}

}  // namespace orrin
