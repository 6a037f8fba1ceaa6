// TI-TXT images: "@address" lines, data lines of space-separated bytes, "q".
#pragma once

#include "objfile/TextLoadFile.h"

namespace orrin {

class TIHexLoadFile : public TextLoadFile {
public:
    // Parses the whole file; throws HException on any error.
    explicit TIHexLoadFile(const std::string& path);
};

}  // namespace orrin
