// Thrown when the target cannot set a breakpoint (no comparator left, an
// address the probe cannot reach, a server that refuses the packet).
#pragma once

#include "base/HException.h"

#include <cstdint>

namespace orrin {

class DebuggerBreakpointFailure : public HException {
public:
    DebuggerBreakpointFailure(uint32_t address, const std::string& message)
        : HException(message), address_(address) {}
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

}  // namespace orrin
