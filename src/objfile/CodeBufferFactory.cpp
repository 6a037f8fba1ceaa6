/*
 * Maps a format name to a new writer by exact, case-sensitive comparison. Any other name gives
 * null, so callers must check the result before use.
 */
#include "objfile/CodeBufferFactory.h"

#include "objfile/BinaryBuffer.h"
#include "objfile/HexBuffer.h"
#include "objfile/IntelHexBuffer.h"
#include "objfile/SRecordBuffer.h"
#include "objfile/TIHexBuffer.h"

namespace orrin {

std::unique_ptr<CodeBuffer> createCodeBuffer(std::string_view kind, const std::string& path,
                                             CodeBuffer::Mode mode) {
    // Each writer is built with the caller's Mode, so Direct or Atomic output applies to every
    // format alike.
    if (kind == "hex") return std::make_unique<IntelHexBuffer>(path, mode);
    if (kind == "lst") return std::make_unique<HexBuffer>(path, mode);
    if (kind == "srec") return std::make_unique<SRecordBuffer>(path, mode);
    if (kind == "bin") return std::make_unique<BinaryBuffer>(path, mode);
    if (kind == "txt") return std::make_unique<TIHexBuffer>(path, mode);
    return nullptr;
}

}  // namespace orrin
