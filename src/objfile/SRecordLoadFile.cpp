#include "objfile/SRecordLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {

constexpr size_t kLineCapacity = 530;

// Address bytes of the data records S1, S2, S3 and of the termination
// records S9, S8, S7.
int dataAddressBytes(char type) {
    return type - '1' + 2;
}
int entryAddressBytes(char type) {
    return '9' - type + 2;
}

constexpr const char* kNoClosingRecord =
    "no count (S5, S6) or termination (S7, S8, S9) record at the end: the file may be cut short";

}  // namespace

SRecordLoadFile::SRecordLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    uint32_t dataRecords = 0;
    // A record count or a termination record ends the file: writers end
    // with one or both, so a file without may have been cut at a line end
    // (after its header, say, leaving no data at all). Files without are
    // legal, though, so that is a warning.
    bool closed = false;
    bool anyRecord = false;

    auto handleLine = [&](const Line& record) {
        std::string_view line = record.text;
        if (line.empty() || line[0] != 'S') throw HException("no leading 'S' character");
        anyRecord = true;
        char type = line.size() > 1 ? line[1] : '\0';
        RecordCursor cursor(line, 2);
        if (record.unterminated && line.size() < 4) throw HException("unexpected end of file");
        uint8_t count = cursor.byte();
        // The count says how long the record is: a last line shorter than
        // that was cut off.
        if (record.unterminated &&
            line.substr(0, line.find_last_not_of('\r') + 1).size() < 4 + 2 * size_t(count))
            throw HException("unexpected end of file");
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
                closed = false;
                break;
            }
            case '5':
            case '6':  // 16- or 24-bit count of the data records so far
                if (cursor.bigEndian(type == '5' ? 2 : 3) != dataRecords)
                    throw HException("incorrect data record count");
                closed = true;
                break;
            case '7':
            case '8':
            case '9':
                setEntryPoint(cursor.bigEndian(entryAddressBytes(type)));
                closed = true;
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
    readLines(path, kLineCapacity, builder, handleLine, [] {});
    if (!closed && anyRecord) warnings_.push_back(kNoClosingRecord);
}

}  // namespace orrin
