// Writes extended Tektronix hex: data records of type 6 and a termination record of type 8.
#pragma once

#include "objfile/CodeBuffer.h"

namespace orrin {

class TekHexBuffer : public RecordCodeBuffer {
public:
    explicit TekHexBuffer(const std::string& path, Mode mode = Mode::Direct);
    void finish(uint32_t entryPoint) override;

protected:
    void writeRecord(uint32_t start, const uint8_t* data, unsigned length) override;

private:
    void writeTekRecord(int type, uint32_t address, const uint8_t* data, unsigned length);
    std::string line_;
};

}  // namespace orrin
