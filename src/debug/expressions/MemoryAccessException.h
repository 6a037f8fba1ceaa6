// A failed access to target memory (read or write refused by the target).
#pragma once

#include "base/HException.h"

namespace orrin {

class MemoryAccessException : public HException {
public:
    using HException::HException;
};

}  // namespace orrin
