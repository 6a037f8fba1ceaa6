// Writes the plain hex listing: an eight-digit address and up to 16 space-separated bytes per line.
#pragma once

#include "objfile/CodeBuffer.h"

namespace orrin {

class HexBuffer : public RecordCodeBuffer {
public:
    explicit HexBuffer(const std::string& path, Mode mode = Mode::Direct);
    void finish(uint32_t entryPoint) override;

protected:
    void writeRecord(uint32_t start, const uint8_t* data, unsigned length) override;

private:
    std::string line_;
};

}  // namespace orrin
