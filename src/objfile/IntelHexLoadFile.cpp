/*
 * Parses Intel HEX line by line into sections, carrying the extended linear and segment bases
 * forward to later data records. Both start address types set the entry point. Every record's
 * checksum is checked, and the end-of-file record stops parsing, while running out of lines before
 * it throws.
 */
#include "objfile/IntelHexLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {

constexpr size_t kLineCapacity = 530;

enum RecordType : uint8_t {
    Data = 0,
    EndOfFile = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

}  // namespace

IntelHexLoadFile::IntelHexLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    uint16_t linearBase = 0;
    uint16_t segmentBase = 0;

    auto handleLine = [&](const Line& record) {
        std::string_view line = record.text;
        if (line.empty() || line[0] != ':') throw HException("missing record mark in hex file");
        RecordCursor cursor(line, 1);
        uint8_t count = cursor.byte();
        uint16_t offset = uint16_t(cursor.bigEndian(2));
        uint8_t type = cursor.byte();
        bool ended = false;
        switch (type) {
            case Data: {
                // Wide, so that a segment base carrying the address past 0xFFFFFFFF is refused.
                uint64_t address = ((uint64_t(linearBase) << 16) | offset) + (uint64_t(segmentBase) << 4);
                // A zero-length data record appends nothing.
                if (count != 0) {
                    uint8_t* out = builder.append(address, count);
                    for (unsigned i = 0; i < count; ++i) out[i] = cursor.byte();
                }
                break;
            }
            case EndOfFile:
                ended = true;
                break;
            case ExtendedSegmentAddress:
                segmentBase = uint16_t(cursor.bigEndian(2));
                break;
            case ExtendedLinearAddress:
                linearBase = uint16_t(cursor.bigEndian(2));
                break;
            case StartSegmentAddress:  // CS:IP taken as one 32-bit value
            case StartLinearAddress:
                setEntryPoint(cursor.bigEndian(4));
                break;
            default:  // not interpreted: the checksum follows the type
                break;
        }
        // The record bytes read so far plus the checksum must wrap to zero. For example,
        // ":00000001FF" sums to 0x01, and 0x01 + 0xFF = 0x100.
        uint8_t sum = cursor.sum();
        uint8_t checksum = cursor.byte();
        if (uint8_t(sum + checksum) != 0) throw HException("invalid checksum");
        // This returns false only after the end-of-file record, which tells readLines to stop.
        return !ended;
    };
    readLines(path, kLineCapacity, builder, handleLine,
              [] { throw HException("invalid end of file in hex file"); });
}

}  // namespace orrin
