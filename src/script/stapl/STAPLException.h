// A failure of a STAPL program: a parse, check or run-time error with the
// source line it belongs to (0 when it has none).
#pragma once

#include "base/HException.h"

#include <cstdint>

namespace orrin::stapl {

class STAPLException : public HException {
public:
    STAPLException(const std::string& message, uint32_t line) : HException(message), line_(line) {}
    uint32_t line() const { return line_; }

private:
    uint32_t line_;
};

}  // namespace orrin::stapl
