// The error of expression lexing, parsing and evaluation: it carries the
// message shown to the user.
#pragma once

#include "base/HException.h"

namespace orrin {

class ParserException : public HException {
public:
    using HException::HException;
};

}  // namespace orrin
