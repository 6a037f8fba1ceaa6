#include "objfile/HexLoadFile.h"

#include "base/HException.h"

namespace orrin {
namespace {
constexpr size_t kLineCapacity = 64;
constexpr size_t kAddressDigits = 8;
constexpr const char* kNoLastLineEnd = "the last line has no line end: the file may be cut short";
}  // namespace

HexLoadFile::HexLoadFile(const std::string& path) {
    SectionBuilder builder(sections_);
    bool lastLineOpen = false;
    auto handleLine = [&](const Line& record) {
        std::string_view line = record.text;
        if (line.size() < kAddressDigits)
            throw HException(record.unterminated ? "unexpected end of file" : "invalid address");
        RecordCursor cursor(line);
        uint32_t address = cursor.bigEndian(4);
        // A trailing line feed or carriage return is absorbed by the rounding.
        uint32_t count = uint32_t((line.size() - kAddressDigits) / 3);
        // The format has no end record: a last line without its line feed that
        // ends in half a byte, or holds no byte at all, was cut off; one that
        // ends in whole bytes may have been cut between two.
        if (record.unterminated) {
            std::string_view tail = line.substr(kAddressDigits + 3 * size_t(count));
            bool partialByte = false;
            for (char c : tail) partialByte |= hexDigitValue(c) >= 0;
            if (count == 0 || partialByte) throw HException("unexpected end of file");
            lastLineOpen = true;
        }
        if (count == 0) return true;
        uint8_t* out = builder.append(address, count);
        for (uint32_t i = 0; i < count; ++i) {
            if (cursor.peek() != ' ') throw HException("invalid seperator");
            cursor.skip(1);
            out[i] = cursor.byte();
        }
        return true;
    };
    readLines(path, kLineCapacity, builder, handleLine, [] {});
    if (lastLineOpen) warnings_.push_back(kNoLastLineEnd);
}

}  // namespace orrin
