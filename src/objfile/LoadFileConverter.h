// Converting a load file into another image format.
#pragma once

#include "objfile/CodeBuffer.h"
#include "objfile/LoadFile.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// The writer kinds a conversion can produce: those of createCodeBuffer plus
// "tek" (extended Tektronix).
const std::vector<std::string>& conversionWriterKinds();

// A writer of any conversion kind; null for an unknown kind.
std::unique_ptr<CodeBuffer> createConversionWriter(std::string_view kind, const std::string& path,
                                                   CodeBuffer::Mode mode);

// The writer kind for an output file name by its extension, or nullopt.
std::optional<std::string> writerKindFromFileName(std::string_view path);

// Writes every section in address order, then finishes with the entry point
// (0 when the file has none). Returns the number of bytes written.
uint64_t writeLoadFile(LoadFileInterface& file, CodeBuffer& writer);

}  // namespace orrin
