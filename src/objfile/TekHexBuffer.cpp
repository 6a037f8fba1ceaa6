/*
 * Writes extended Tektronix hex: '%', a two-digit length, a type digit, a two-digit checksum, an
 * address-length digit, the address and the data bytes, all in hex. Buffered data goes out as type
 * 6 records, and finish adds a type 8 record carrying the entry point.
 */
#include "objfile/TekHexBuffer.h"

namespace orrin {
namespace {

enum TekRecordType { DataRecord = 6, TerminationRecord = 8 };

int addressDigits(uint32_t address) {
    int digits = 1;
    while (digits < 8 && (address >> (4 * digits)) != 0) ++digits;
    return digits;
}

}  // namespace

TekHexBuffer::TekHexBuffer(const std::string& path, Mode mode) : RecordCodeBuffer(path, mode) {}

void TekHexBuffer::writeTekRecord(int type, uint32_t address, const uint8_t* data, unsigned length) {
    int digits = addressDigits(address);
    // Characters after '%': six for length, type, checksum and digit count, plus the address
    // digits and two per byte; 4 bytes at 0x1A3 give 6+3+8 = 17.
    unsigned recordLength = 6 + unsigned(digits) + 2 * length;
    line_ = '%';
    HexText::appendByte(line_, uint8_t(recordLength));
    HexText::appendHex(line_, uint32_t(type), 1);
    line_ += "00";  // checksum, filled in below
    HexText::appendHex(line_, uint32_t(digits), 1);
    HexText::appendHex(line_, address, digits);
    for (unsigned i = 0; i < length; ++i) HexText::appendByte(line_, data[i]);
    // The checksum sums the digit values of everything but itself.
    auto digitSum = [](uint32_t value, int digits) {
        unsigned sum = 0;
        for (int i = 0; i < digits; ++i) sum += (value >> (4 * i)) & 15;
        return sum;
    };
    unsigned sum = digitSum(recordLength, 2) + unsigned(type) + unsigned(digits) + digitSum(address, digits);
    for (unsigned i = 0; i < length; ++i) sum += unsigned(data[i] >> 4) + (data[i] & 15u);
    std::string checksum;
    HexText::appendByte(checksum, uint8_t(sum));
    // The checksum is known only once the line is built, so it overwrites the placeholder at
    // indices 4 and 5, after '%', the length and the type digit.
    line_[4] = checksum[0];
    line_[5] = checksum[1];
    line_ += '\n';
    emit(line_);
}

void TekHexBuffer::writeRecord(uint32_t start, const uint8_t* data, unsigned length) {
    writeTekRecord(DataRecord, start, data, length);
}

void TekHexBuffer::finish(uint32_t entryPoint) {
    flushRecord();
    writeTekRecord(TerminationRecord, entryPoint, nullptr, 0);
}

}  // namespace orrin
