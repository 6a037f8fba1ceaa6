// Opens arbitrary bytes as a package archive and reads every entry: any
// outcome but a clean HException or a correct read is a bug.
#include "base/HException.h"
#include "package/PackageArchive.h"
#include "scratch_directory.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// One scratch file per process: open() takes a path.
const std::string& scratchPath() {
    static const std::string path = orrin::fuzz::scratchDirectory().file("package");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    orrin::PackageArchive archive;
    try {
        archive.isArchive(scratchPath());
        archive.open(scratchPath(), 0, /*buildIndex=*/true);
        archive.findDescription();
        // Backwards, so that compressed streams restart their decompressor.
        const auto& entries = archive.entries();
        for (size_t i = entries.size(); i-- > 0;) {
            // A tiny input may legitimately claim gigabytes through a
            // compression bomb; the reader bounds memory by the data present,
            // but reading that much is only slow, not a bug.
            if (entries[i]->size() > (1u << 20)) continue;
            try {
                auto bytes = archive.read(*entries[i]);
                if (bytes.size() != entries[i]->size()) __builtin_trap();
                if (archive.find(entries[i]->name()) == nullptr) __builtin_trap();
            } catch (const orrin::HException&) {
            }
        }
    } catch (const orrin::HException&) {
    }
    return 0;
}
