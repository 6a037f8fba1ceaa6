// Writes TI-TXT: "@address" lines where data does not follow on, 16 bytes per data line, "q" at the end.
#pragma once

#include "objfile/CodeBuffer.h"

namespace orrin {

class TIHexBuffer : public RecordCodeBuffer {
public:
    explicit TIHexBuffer(const std::string& path, Mode mode = Mode::Direct);
    void finish(uint32_t entryPoint) override;

protected:
    void writeRecord(uint32_t start, const uint8_t* data, unsigned length) override;

private:
    std::string line_;
    uint32_t nextLineAddress_ = 0xFFFFFFFF;
};

}  // namespace orrin
