// The failure of a driver run: the message printed after "cc: ".
#pragma once

#include "base/HException.h"

namespace orrin::cc {

class CcError : public HException {
public:
    using HException::HException;
};

}  // namespace orrin::cc
