// Plain hex listings: an eight-digit address, then space-separated bytes.
#pragma once

#include "objfile/TextLoadFile.h"

namespace orrin {

class HexLoadFile : public TextLoadFile {
public:
    // Parses the whole file; throws HException on any error.
    explicit HexLoadFile(const std::string& path);
};

}  // namespace orrin
