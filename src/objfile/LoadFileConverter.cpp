/*
 * Picks reader types and writer kinds from file-name extensions and writes a load file out through
 * a CodeBuffer. checkSectionsInAddressSpace and imageSpan vet a file before a writer that spans
 * from one start address is used. imageSpan and writeLoadFile sort the file's sections first, so
 * both walk them in ascending address order.
 */
#include "objfile/LoadFileConverter.h"

#include "objfile/CodeBufferFactory.h"
#include "objfile/LoadFileFactory.h"
#include "objfile/TekHexBuffer.h"

#include "base/HException.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace orrin {

const std::vector<std::string>& conversionWriterKinds() {
    static const std::vector<std::string> kinds{"hex", "lst", "srec", "bin", "txt", "tek"};
    return kinds;
}

std::unique_ptr<CodeBuffer> createConversionWriter(std::string_view kind, const std::string& path,
                                                   CodeBuffer::Mode mode) {
    // Only "tek" is built here; every other kind, unknown ones included, is left to
    // createCodeBuffer.
    if (kind == "tek") return std::make_unique<TekHexBuffer>(path, mode);
    return createCodeBuffer(kind, path, mode);
}

std::optional<std::string> loadFileTypeFromName(std::string_view path) {
    // The factory's own names win; the table below is tried only when it finds nothing.
    if (auto key = LoadFileFactory().typeFromFileName(path)) return key;
    struct Extension {
        std::string_view lower, upper, key;
    };
    static constexpr Extension kMore[] = {
        {".ihx", ".IHX", "ihex"}, {".ihex", ".IHEX", "ihex"}, {".mot", ".MOT", "srec"},
        {".s28", ".S28", "srec"}, {".s37", ".S37", "srec"},   {".elf", ".ELF", "elf"},
        {".axf", ".AXF", "elf"},  {".out", ".OUT", "elf"},
    };
    for (const auto& e : kMore)
        if (path.size() > e.lower.size() && (path.ends_with(e.lower) || path.ends_with(e.upper)))
            return std::string(e.key);
    return std::nullopt;
}

std::optional<std::string> writerKindFromFileName(std::string_view path) {
    if (path.ends_with(".tek") || path.ends_with(".TEK")) return "tek";
    // Output names follow the same extensions as input names.
    auto key = loadFileTypeFromName(path);
    if (!key || *key == "elf") return std::nullopt;
    if (*key == "ihex") return "hex";
    // Key "hex" is the factory's "*.lst" type, so a .lst name yields writer kind "lst".
    if (*key == "hex") return "lst";
    if (*key == "tihex") return "txt";
    return key;  // "bin", "srec"
}

void checkSectionsInAddressSpace(LoadFileInterface& file) {
    for (const auto& section : file.sections()) {
        // Summed in 64 bits: a section at 0xFFFFFFF0 of 0x20 bytes ends at 0x100000010, past 1 <<
        // 32, and throws.
        if (uint64_t(section->address()) + section->size() > (uint64_t(1) << 32))
            throw HException("section at " + formatLoadAddress(section->address()) + " of " +
                             std::to_string(section->size()) + " bytes reaches past address 0xFFFFFFFF");
    }
}

ImageSpan imageSpan(LoadFileInterface& file, std::optional<uint32_t> start) {
    file.sortSections();
    ImageSpan span;
    uint64_t covered = 0;
    for (const auto& section : file.sections()) {
        if (section->size() == 0) continue;
        const uint64_t address = section->address();
        if (span.empty) {
            if (start && *start > address)
                throw HException("start address " + formatLoadAddress(*start) +
                                 " lies above the lowest loaded address " + formatLoadAddress(address) +
                                 "; the bytes below it would be lost");
            span.empty = false;
            span.start = start ? *start : uint32_t(address);
            covered = span.start;
        }
        // Example: sections at 0x1000 (0x100 bytes) and 0x3000 (0x10 bytes) leave covered at
        // 0x1100 before the second, so the gap becomes 0x1100-0x3000 and the end 0x3010. Only a
        // strictly larger gap replaces the one kept, and a gap below the first section counts when
        // start is lower.
        if (address > covered && address - covered > span.gap()) {
            span.gapStart = covered;
            span.gapEnd = address;
        }
        // max keeps covered from shrinking when a section lies inside bytes already seen.
        covered = std::max(covered, address + section->size());
    }
    span.end = covered;
    // With no bytes, an explicit start gives an empty span at that address; without one, start and
    // end stay 0.
    if (span.empty && start) span.start = span.end = *start;
    return span;
}

uint64_t writeLoadFile(LoadFileInterface& file, CodeBuffer& writer) {
    file.sortSections();
    uint64_t total = 0;
    for (const auto& section : file.sections()) {
        writer.setAddress(section->address());
        // Empty sections still move the writer's address; data(true) writes a section's modified
        // copy where one exists.
        if (section->size() != 0) writer.writeBytes(section->data(true), section->size());
        total += section->size();
    }
    writer.finish(file.hasEntryPoint() ? file.entryPoint() : 0);
    return total;
}

}  // namespace orrin
