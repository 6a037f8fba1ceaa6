#include "objfile/IntelHexBuffer.h"

namespace orrin {

namespace {

// ":02000004UUUUCC\n" announcing a block, then ":LLAAAA00", the data, the checksum and "\n".
constexpr size_t kMaxRecordsText = 16 + 12 + 2 * RecordCodeBuffer::kRecordSize;

}  // namespace

IntelHexBuffer::IntelHexBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode, 0xFFFF) {}

void IntelHexBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    // Both records of a block change are formatted into one stack buffer and
    // emitted together; the checksum is summed as the digits are written.
    char text[kMaxRecordsText];
    char* out = text;
    uint16_t upper = uint16_t(start >> 16);
    if (upper != announcedUpper_) {
        uint8_t sum = uint8_t(2 + 4 + (upper >> 8) + (upper & 0xFF));
        for (char c : std::string_view(":02000004")) *out++ = c;
        out = HexText::putHex(out, upper, 4);
        out = HexText::putByte(out, uint8_t(-sum));
        *out++ = '\n';
        announcedUpper_ = upper;
    }
    uint8_t sum = uint8_t(length + ((start >> 8) & 0xFF) + (start & 0xFF));
    *out++ = ':';
    out = HexText::putByte(out, uint8_t(length));
    out = HexText::putHex(out, start & 0xFFFF, 4);
    *out++ = '0';
    *out++ = '0';
    for (unsigned i = 0; i < length; ++i) {
        sum = uint8_t(sum + data[i]);
        out = HexText::putByte(out, data[i]);
    }
    out = HexText::putByte(out, uint8_t(-sum));
    *out++ = '\n';
    emit(std::string_view(text, size_t(out - text)));
}

void IntelHexBuffer::finish(uint32_t entryPoint) {
    flushRecord();
    // A start linear address record keeps the entry point; 0 stands for
    // none, as callers without an entry point pass 0.
    if (entryPoint != 0) {
        std::string line = ":04000005";
        uint8_t sum = 4 + 5;
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t b = uint8_t(entryPoint >> shift);
            sum = uint8_t(sum + b);
            HexText::appendByte(line, b);
        }
        HexText::appendByte(line, uint8_t(-sum));
        line += '\n';
        emit(line);
    }
    emit(":00000001FF\n");
}

}  // namespace orrin
