// Shared machinery of the text image readers (Intel HEX, hex listing, TI-TXT,
// S-record): line reading, hex-digit decoding, section building and the
// " : line N" suffix on errors.
#pragma once

#include "objfile/LoadFile.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// Value of a hex digit, or -1.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

[[noreturn]] void throwInvalidHexByte();

// Digit values by character, 0xFF for a character that is not a hex digit.
struct HexDigitTable {
    uint8_t value[256];
    constexpr HexDigitTable() : value() {
        for (int c = 0; c < 256; ++c) {
            int v = hexDigitValue(char(c));
            value[c] = v < 0 ? 0xFF : uint8_t(v);
        }
    }
};
inline constexpr HexDigitTable kHexDigits{};

// Decodes two hex digits, high nibble first. Throws HException
// "invalid ASCII encoded byte".
inline uint8_t decodeHexByte(char high, char low) {
    uint8_t h = kHexDigits.value[uint8_t(high)];
    uint8_t l = kHexDigits.value[uint8_t(low)];
    if ((h | l) & 0xF0) throwInvalidHexByte();
    return uint8_t((h << 4) | l);
}

// Reads a file line by line with a fixed line capacity, as a C line buffer
// would: a line longer than capacity - 1 characters is returned in pieces.
// Lines keep their line feed.
class TextLineReader {
public:
    // Throws HException "cannot open <path>".
    TextLineReader(const std::string& path, size_t lineCapacity);
    ~TextLineReader();
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // The next line; false at end of file. The view is valid until the next
    // call. Throws HException "cannot read <path>" on a read error.
    bool next(std::string_view& line);
    // True when the line last returned ends the file without a line feed:
    // either the file was cut inside it or its writer left off the final
    // line feed.
    bool unterminated() const { return unterminated_; }
    void close();

private:
    void refill();

    std::string path_;
    std::FILE* file_ = nullptr;
    size_t maxLine_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEof_ = false;
    bool unterminated_ = false;
};

// Field reader over one record line; characters past the end read as NUL, so
// a short line fails as an invalid byte. Keeps the running byte sum.
class RecordCursor {
public:
    explicit RecordCursor(std::string_view line, size_t position = 0) : line_(line), pos_(position) {}

    char peek() const { return pos_ < line_.size() ? line_[pos_] : '\0'; }
    void skip(size_t n) { pos_ += n; }
    uint8_t byte() {
        char hi = peek();
        ++pos_;
        char lo = peek();
        ++pos_;
        uint8_t value = decodeHexByte(hi, lo);
        sum_ = uint8_t(sum_ + value);
        return value;
    }
    uint32_t bigEndian(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | byte();
        return value;
    }
    uint8_t sum() const { return sum_; }

private:
    std::string_view line_;
    size_t pos_;
    uint8_t sum_ = 0;
};

// Appends runs of bytes to a load file's sections: a run that starts where the
// current section ends extends it, any other run starts a new section. Keeps
// the lines each section came from, so that overlapping data can be reported
// with its lines once the file is read.
class SectionBuilder {
public:
    explicit SectionBuilder(LoadFileSections& sections) : sections_(sections) {}
    // The line the following runs come from.
    void setLine(int line) { line_ = line; }
    // Room for `n` bytes at `address`, to be filled by the caller. Throws
    // HException when the run would reach past 0xFFFFFFFF: wrapping to
    // address 0 would put the bytes somewhere the file never said.
    uint8_t* append(uint64_t address, uint32_t n);
    // Gives back spare capacity of every section built and adds a warning for
    // each section whose bytes overlap those of another, naming both address
    // ranges and lines.
    void finish(std::vector<std::string>& warnings);

private:
    struct Origin {
        int firstLine;
        int lastLine;
    };

    LoadFileSections& sections_;
    ExpandingLoadFileSection* current_ = nullptr;
    std::vector<ExpandingLoadFileSection*> built_;
    std::vector<Origin> origins_;  // parallel to built_
    int line_ = 0;
};

// A load file parsed completely from a text file when constructed.
class TextLoadFile : public StandardLoadFile {
public:
    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    bool readSections() override { return true; }

protected:
    // A line and whether the file ends inside it (no line feed follows).
    struct Line {
        std::string_view text;
        bool unterminated;
    };

    // Feeds each line to `handleLine` (which returns false to stop) and
    // suffixes any HException raised with " : line N". `atEnd` runs when the
    // file ends before `handleLine` stopped. Finishes `builder`, keeping its
    // warnings, once the lines are read.
    void readLines(const std::string& path, size_t lineCapacity, SectionBuilder& builder,
                   const std::function<bool(const Line&)>& handleLine, const std::function<void()>& atEnd);
};

}  // namespace orrin
