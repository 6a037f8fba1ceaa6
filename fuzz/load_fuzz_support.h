// Shared driver of the load-file reader fuzz targets: the input becomes a
// file, the reader parses it, and whatever it accepts must survive a round
// trip through the matching writer.
#pragma once

#include "base/HException.h"
#include "objfile/CodeBufferFactory.h"
#include "objfile/LoadFile.h"
#include "objfile/LoadFileConverter.h"
#include "scratch_directory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace orrin::fuzz {

inline std::string scratchPath(const char* suffix) {
    return scratchDirectory().file(std::string("load") + suffix);
}

inline bool writeScratch(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The bytes of a load file as (address, byte) runs compared section by section.
inline bool sameSections(LoadFileInterface& a, LoadFileInterface& b) {
    auto& x = a.sections();
    auto& y = b.sections();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i]->address() != y[i]->address() || x[i]->size() != y[i]->size()) return false;
        if (x[i]->size() && std::memcmp(x[i]->data(false), y[i]->data(false), x[i]->size()) != 0)
            return false;
    }
    return true;
}

template <typename Reader>
int runReader(const uint8_t* data, size_t size, const char* writerKind) {
    static const std::string input = scratchPath(".in");
    static const std::string output = scratchPath(".out");
    if (!writeScratch(input, data, size)) return 0;
    std::unique_ptr<Reader> file;
    try {
        file = std::make_unique<Reader>(input);
    } catch (const HException&) {
        return 0;  // rejected input is fine; crashes and hangs are not
    }
    // Sections that touch or overlap coalesce when read back, so compare only
    // files whose sections are sorted and leave gaps between them.
    file->sortSections();
    auto& sections = file->sections();
    for (size_t i = 1; i < sections.size(); ++i)
        if (uint64_t(sections[i - 1]->address()) + sections[i - 1]->size() >= sections[i]->address())
            return 0;
    for (const auto& s : sections)
        if (s->size() == 0 || uint64_t(s->address()) + s->size() > UINT32_MAX) return 0;
    {
        auto writer = createCodeBuffer(writerKind, output);
        writeLoadFile(*file, *writer);
        if (!writer->close()) std::abort();
    }
    Reader again(output);
    if (!sameSections(*file, again)) std::abort();
    return 0;
}

}  // namespace orrin::fuzz
