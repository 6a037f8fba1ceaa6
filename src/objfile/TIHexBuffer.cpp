/*
 * Turns records into TI-TXT lines of space-separated hex bytes, with an "@" address line before
 * any record that does not follow on, and "q" last.
 */
#include "objfile/TIHexBuffer.h"

namespace orrin {

TIHexBuffer::TIHexBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode) {}

void TIHexBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    line_.clear();
    if (start != nextLineAddress_) {
        line_ += '@';
        HexText::appendHex(line_, start, 8);
        line_ += '\n';
    }
    for (unsigned i = 0; i < length; ++i) {
        if (i) line_ += ' ';
        HexText::appendByte(line_, data[i]);
    }
    line_ += '\n';
    nextLineAddress_ = start + length;
    emit(line_);
}

// Flushes any pending record before the end marker.
void TIHexBuffer::finish(uint32_t) {
    flushRecord();
    emit("q\n");
}

}  // namespace orrin
