#include "objfile/SRecordLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {

constexpr size_t kLineCapacity = 530;

// Address bytes of the data records S1, S2, S3 and of the termination
// records S9, S8, S7.
int dataAddressBytes(char type) { return type - '1' + 2; }
int entryAddressBytes(char type) { return '9' - type + 2; }

}  // namespace

SRecordLoadFile::SRecordLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    uint32_t dataRecords = 0;

    auto handleLine = [&](std::string_view line) {
        if (line.empty() || line[0] != 'S') throw HException("no leading 'S' character");
        char type = line.size() > 1 ? line[1] : '\0';
        RecordCursor cursor(line, 2);
        uint8_t count = cursor.byte();
        switch (type) {
        case '0':
            if (count < 1) throw HException("invalid record length");
            for (unsigned i = 1; i < count; ++i) cursor.byte();
            break;
        case '1':
        case '2':
        case '3': {
            int addressBytes = dataAddressBytes(type);
            if (count < addressBytes + 1) throw HException("invalid record length");
            uint32_t address = cursor.bigEndian(addressBytes);
            uint32_t length = count - addressBytes - 1;
            if (length != 0) {
                uint8_t* out = builder.append(address, length);
                for (uint32_t i = 0; i < length; ++i) out[i] = cursor.byte();
            }
            ++dataRecords;
            break;
        }
        case '5':
        case '6':  // 16- or 24-bit count of the data records so far
            if (cursor.bigEndian(type == '5' ? 2 : 3) != dataRecords)
                throw HException("incorrect data record count");
            break;
        case '7':
        case '8':
        case '9':
            setEntryPoint(cursor.bigEndian(entryAddressBytes(type)));
            break;
        default:
            // Not interpreted, but its checksum is still checked after the
            // bytes the count announces, so a well-formed record passes.
            for (unsigned i = 1; i < count; ++i) cursor.byte();
            break;
        }
        uint8_t sum = cursor.sum();
        uint8_t checksum = cursor.byte();
        if (checksum != uint8_t(~sum)) throw HException("invalid checksum");
        return true;
    };
    readLines(path, kLineCapacity, handleLine, [] {});
    builder.finish();
}

}  // namespace orrin
