// Writers that turn bytes at increasing addresses into an image file.
//
// Calling order: setAddress(start), writeByte()/writeBytes() in address order
// (setAddress may jump at any time), finish(entry), then close() or delete.
// Writers do not throw: when the file cannot be opened or written, later
// writes have no effect and good()/error() tell the caller.
#pragma once

#include "objfile/CodeBufferOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orrin {

class CodeBuffer {
public:
    using Mode = CodeBufferOutput::Mode;

    CodeBuffer(const std::string& path, Mode mode) : output_(path, mode) {}
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    virtual ~CodeBuffer() = default;

    virtual void setAddress(uint32_t address) = 0;
    virtual void writeByte(uint8_t value) = 0;
    virtual void finish(uint32_t entryPoint) = 0;
    // Same as writeByte for each byte, without a call per byte.
    virtual void writeBytes(const uint8_t* data, size_t length);

    uint32_t currentAddress() const { return address_; }
    // Closes the file (renaming it into place for Mode::Atomic); false when
    // opening, writing or closing failed.
    bool close() { return output_.close(); }
    bool good() const { return output_.good(); }
    const std::string& error() const { return output_.error(); }

protected:
    const std::string& path() const { return output_.path(); }
    void emit(std::string_view text) { output_.write(text); }

    uint32_t address_ = 0;

private:
    CodeBufferOutput output_;
};

// A writer of line records of up to 16 bytes, each starting at its own address.
class RecordCodeBuffer : public CodeBuffer {
public:
    static constexpr unsigned kRecordSize = 16;

    void setAddress(uint32_t address) override;
    void writeByte(uint8_t value) override { put(value); }
    void writeBytes(const uint8_t* data, size_t length) override;

protected:
    // `boundaryMask`: a record also ends when the next address has these bits
    // all zero (0xFFFF keeps records within 64 KiB blocks); 0 for none.
    RecordCodeBuffer(const std::string& path, Mode mode, uint32_t boundaryMask = 0)
        : CodeBuffer(path, mode), boundaryMask_(boundaryMask) {}

    // Writes one non-empty record.
    virtual void writeRecord(uint32_t start, const uint8_t* data, unsigned length) = 0;
    void flushRecord();

private:
    void put(uint8_t value) {
        if (count_ == 0) recordStart_ = address_;
        record_[count_++] = value;
        ++address_;
        if (count_ == kRecordSize || (boundaryMask_ && (address_ & boundaryMask_) == 0)) flushRecord();
    }

    uint32_t boundaryMask_;
    uint32_t recordStart_ = 0;
    unsigned count_ = 0;
    uint8_t record_[kRecordSize] = {};
};

// The two upper-case hex digits of every byte value: one load per byte
// instead of two shifts and lookups.
struct HexDigitPairs {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[256][2];
    constexpr HexDigitPairs() : text() {
        for (int v = 0; v < 256; ++v) {
            text[v][0] = kDigits[v >> 4];
            text[v][1] = kDigits[v & 15];
        }
    }
};
inline constexpr HexDigitPairs kHexDigitPairs{};

// Formats bytes as upper-case hex digits.
class HexText {
public:
    static void appendByte(std::string& out, uint8_t value) { out.append(kHexDigitPairs.text[value], 2); }
    // `digits` (at most 8) hex digits of `value`, most significant first.
    static void appendHex(std::string& out, uint32_t value, int digits) {
        char text[8];
        out.append(text, size_t(putHex(text, value, digits) - text));
    }
    // Writes two digits at `out` and returns the position after them.
    static char* putByte(char* out, uint8_t value) {
        out[0] = kHexDigitPairs.text[value][0];
        out[1] = kHexDigitPairs.text[value][1];
        return out + 2;
    }
    // Writes `digits` (at most 8) digits of `value` at `out`; returns the position after them.
    static char* putHex(char* out, uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = HexDigitPairs::kDigits[value & 15];
        return out + digits;
    }
};

}  // namespace orrin
