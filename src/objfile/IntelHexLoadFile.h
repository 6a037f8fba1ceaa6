// Intel HEX images.
#pragma once

#include "objfile/TextLoadFile.h"

namespace orrin {

class IntelHexLoadFile : public TextLoadFile {
public:
    // Parses the whole file; throws HException on any error.
    explicit IntelHexLoadFile(const std::string& path);
};

}  // namespace orrin
