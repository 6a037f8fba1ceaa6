// Chooses the image writer for a format name.
#pragma once

#include "objfile/CodeBuffer.h"

#include <memory>
#include <string>
#include <string_view>

namespace orrin {

// "hex" Intel HEX, "lst" hex listing, "srec" S-records, "bin" raw binary,
// "txt" TI-TXT; null for any other kind. The extended Tektronix writer is not
// among them: construct TekHexBuffer directly.
std::unique_ptr<CodeBuffer> createCodeBuffer(std::string_view kind, const std::string& path,
                                             CodeBuffer::Mode mode = CodeBuffer::Mode::Direct);

}  // namespace orrin
