// Writes Intel HEX: data records within 64 KiB blocks, extended linear address
// records, a start linear address record for a non-zero entry point, end record.
#pragma once

#include "objfile/CodeBuffer.h"

namespace orrin {

class IntelHexBuffer : public RecordCodeBuffer {
public:
    explicit IntelHexBuffer(const std::string& path, Mode mode = Mode::Direct);
    void finish(uint32_t entryPoint) override;

protected:
    void writeRecord(uint32_t start, const uint8_t* data, unsigned length) override;

private:
    uint16_t announcedUpper_ = 0;
};

}  // namespace orrin
