#include "objfile/LoadFileConverter.h"

#include "objfile/CodeBufferFactory.h"
#include "objfile/LoadFileFactory.h"
#include "objfile/TekHexBuffer.h"

namespace orrin {

const std::vector<std::string>& conversionWriterKinds() {
    static const std::vector<std::string> kinds{"hex", "lst", "srec", "bin", "txt", "tek"};
    return kinds;
}

std::unique_ptr<CodeBuffer> createConversionWriter(std::string_view kind, const std::string& path,
                                                   CodeBuffer::Mode mode) {
    if (kind == "tek") return std::make_unique<TekHexBuffer>(path, mode);
    return createCodeBuffer(kind, path, mode);
}

std::optional<std::string> writerKindFromFileName(std::string_view path) {
    if (path.ends_with(".tek") || path.ends_with(".TEK")) return "tek";
    // Output names follow the same extensions as input names.
    auto key = LoadFileFactory().typeFromFileName(path);
    if (!key) return std::nullopt;
    if (*key == "ihex") return "hex";
    if (*key == "hex") return "lst";
    if (*key == "tihex") return "txt";
    return key;  // "bin", "srec"
}

uint64_t writeLoadFile(LoadFileInterface& file, CodeBuffer& writer) {
    file.sortSections();
    uint64_t total = 0;
    for (const auto& section : file.sections()) {
        writer.setAddress(section->address());
        if (section->size() != 0) writer.writeBytes(section->data(true), section->size());
        total += section->size();
    }
    writer.finish(file.hasEntryPoint() ? file.entryPoint() : 0);
    return total;
}

}  // namespace orrin
