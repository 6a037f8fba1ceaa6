// Motorola S-record images.
#pragma once

#include "objfile/TextLoadFile.h"

namespace orrin {

class SRecordLoadFile : public TextLoadFile {
public:
    // Parses the whole file; throws HException on any error.
    explicit SRecordLoadFile(const std::string& path);
};

}  // namespace orrin
