// Writes Motorola S-records: an S0 header naming the file, S1/S2/S3 data, S9 end.
#pragma once

#include "objfile/CodeBuffer.h"

namespace orrin {

class SRecordBuffer : public RecordCodeBuffer {
public:
    explicit SRecordBuffer(const std::string& path, Mode mode = Mode::Direct);
    void finish(uint32_t entryPoint) override;

protected:
    void writeRecord(uint32_t start, const uint8_t* data, unsigned length) override;

private:
    std::string line_;
};

}  // namespace orrin
