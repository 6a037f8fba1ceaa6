#include "objfile/HexLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {
constexpr size_t kLineCapacity = 64;
constexpr size_t kAddressDigits = 8;
}  // namespace

HexLoadFile::HexLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    auto handleLine = [&](std::string_view line) {
        if (line.size() < kAddressDigits) throw HException("invalid address");
        RecordCursor cursor(line);
        uint32_t address = cursor.bigEndian(4);
        // A trailing line feed or carriage return is absorbed by the rounding.
        uint32_t count = uint32_t((line.size() - kAddressDigits) / 3);
        if (count == 0) return true;
        uint8_t* out = builder.append(address, count);
        for (uint32_t i = 0; i < count; ++i) {
            if (cursor.peek() != ' ') throw HException("invalid seperator");
            cursor.skip(1);
            out[i] = cursor.byte();
        }
        return true;
    };
    readLines(path, kLineCapacity, handleLine, [] {});
    builder.finish();
}

}  // namespace orrin
