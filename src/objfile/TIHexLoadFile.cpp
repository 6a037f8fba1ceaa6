#include "objfile/TIHexLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {

constexpr size_t kLineCapacity = 64;

// The hex address after '@', up to the first blank or control character.
uint32_t parseAddressLine(std::string_view line) {
    uint64_t address = 0;
    for (size_t i = 1; i < line.size() && uint8_t(line[i]) > 32; ++i) {
        int digit = hexDigitValue(line[i]);
        if (digit < 0) throw HException("invalid address");
        address = (address << 4) | uint64_t(digit);
        if (address > UINT32_MAX) throw HException("invalid address");
    }
    return uint32_t(address);
}

}  // namespace

TIHexLoadFile::TIHexLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    uint64_t address = 0;  // wide, so that a line running past 0xFFFFFFFF is seen as such
    auto handleLine = [&](const Line& record) {
        std::string_view line = record.text;
        if (!line.empty() && line[0] == '@') {
            address = parseAddressLine(line);
            return true;
        }
        if (!line.empty() && line[0] == 'q') return false;
        // Bytes sit at columns 0, 3, 6, ...; separators are not checked.
        uint32_t count = uint32_t((line.size() + 1) / 3);
        if (count == 0) return true;
        uint8_t* out = builder.append(address, count);
        for (uint32_t i = 0; i < count; ++i) out[i] = decodeHexByte(line[3 * i], line[3 * i + 1]);
        address += count;
        return true;
    };
    readLines(path, kLineCapacity, builder, handleLine, [] { throw HException("unexpected end of file"); });
}

}  // namespace orrin
