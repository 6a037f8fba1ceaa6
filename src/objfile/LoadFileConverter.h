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

// The load-file type key for a file name by its extension, or nullopt. Besides
// the factory's own names this knows the other common spellings: .ihx, .ihex
// (Intel HEX), .mot, .s28, .s37 (S-records) and .elf, .axf, .out (ELF).
std::optional<std::string> loadFileTypeFromName(std::string_view path);

// The writer kind for an output file name by its extension, or nullopt.
std::optional<std::string> writerKindFromFileName(std::string_view path);

// The address range an output covers when it spans from one start address to
// the end of the last section (a raw binary image, a contiguous section), and
// the largest stretch inside it that no section fills.
struct ImageSpan {
    bool empty = true;   // no section holds a byte
    uint32_t start = 0;  // first address of the output
    uint64_t end = 0;    // one past the last loaded byte
    uint64_t gapStart = 0;
    uint64_t gapEnd = 0;
    uint64_t size() const { return end - start; }
    uint64_t gap() const { return gapEnd - gapStart; }
};

// Limits on a spanning output, checked before anything is allocated or written.
struct ImageLimits {
    static constexpr uint64_t kDefaultMaxGap = uint64_t(16) << 20;
    static constexpr uint64_t kDefaultMaxSize = uint64_t(256) << 20;
    uint64_t maxGap = kDefaultMaxGap;
    uint64_t maxSize = kDefaultMaxSize;
};

// Throws HException when a section reaches past address 0xFFFFFFFF.
void checkSectionsInAddressSpace(LoadFileInterface& file);

// The span of an output starting at `start` (default: the lowest section
// address). Throws HException when `start` lies above the lowest section
// address, since the bytes below it would be lost.
ImageSpan imageSpan(LoadFileInterface& file, std::optional<uint32_t> start = std::nullopt);

// Writes every section in address order, then finishes with the entry point
// (0 when the file has none). Returns the number of bytes written.
uint64_t writeLoadFile(LoadFileInterface& file, CodeBuffer& writer);

}  // namespace orrin
