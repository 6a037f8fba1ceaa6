#include "objfile/SRecordBuffer.h"

namespace orrin {
namespace {
// The header text must fit a count byte of text length + 3 (address 0000).
constexpr size_t kMaxHeaderText = 252;
}  // namespace

SRecordBuffer::SRecordBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode) {
    // The header's data names the output file, after an address field of 0000.
    // A longer path is cut to its last characters (the file name matters most)
    // so the count byte stays valid.
    std::string_view text = path;
    if (text.size() > kMaxHeaderText) text = text.substr(text.size() - kMaxHeaderText);
    uint8_t count = uint8_t(text.size() + 3);
    uint8_t sum = count;
    line_ = "S0";
    HexText::appendByte(line_, count);
    line_ += "0000";
    for (char c : text) {
        HexText::appendByte(line_, uint8_t(c));
        sum = uint8_t(sum + uint8_t(c));
    }
    HexText::appendByte(line_, uint8_t(~sum));
    line_ += '\n';
    emit(line_);
}

void SRecordBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    char type;
    int addressBytes;
    if (start < 0x10000) {
        type = '1';
        addressBytes = 2;
    } else if (start < 0xFFFFFF) {
        type = '2';
        addressBytes = 3;
    } else {
        type = '3';
        addressBytes = 4;
    }
    uint8_t count = uint8_t(addressBytes + length + 1);
    uint8_t sum = count;
    line_ = 'S';
    line_ += type;
    HexText::appendByte(line_, count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        uint8_t b = uint8_t(start >> (8 * i));
        sum = uint8_t(sum + b);
        HexText::appendByte(line_, b);
    }
    for (unsigned i = 0; i < length; ++i) {
        sum = uint8_t(sum + data[i]);
        HexText::appendByte(line_, data[i]);
    }
    HexText::appendByte(line_, uint8_t(~sum));
    line_ += '\n';
    emit(line_);
}

void SRecordBuffer::finish(uint32_t entryPoint) {
    flushRecord();
    // S9 carries a 16-bit address; a larger entry point needs S7 to survive.
    bool wide = entryPoint > 0xFFFF;
    int addressBytes = wide ? 4 : 2;
    uint8_t count = uint8_t(addressBytes + 1);
    uint8_t sum = count;
    line_ = wide ? "S7" : "S9";
    HexText::appendByte(line_, count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        uint8_t b = uint8_t(entryPoint >> (8 * i));
        sum = uint8_t(sum + b);
        HexText::appendByte(line_, b);
    }
    HexText::appendByte(line_, uint8_t(~sum));
    line_ += '\n';
    emit(line_);
}

}  // namespace orrin
