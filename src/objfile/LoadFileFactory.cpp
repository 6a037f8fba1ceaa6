/*
 * Registers the five reader types with their file filters and descriptions, builds the matching
 * reader for a key, and guesses a key from a file's extension. create() and typeFromFileName use
 * the same keys as the entries added in the constructor.
 */
#include "objfile/LoadFileFactory.h"

#include "objfile/BinaryLoadFile.h"
#include "objfile/HexLoadFile.h"
#include "objfile/IntelHexLoadFile.h"
#include "objfile/SRecordLoadFile.h"
#include "objfile/TIHexLoadFile.h"

namespace orrin {

LoadFileFactory::LoadFileFactory() {
    addType({"bin", "*.bin *.rom", "Binary"});
    addType({"ihex", "*.hex", "Intel Hex"});
    addType({"hex", "*.lst", "Hex"});
    addType({"tihex", "*.txt", "TI Hex"});
    addType({"srec", "*.s19 *.srec", "Motorola S-Record"});
}

// Each reader's constructor parses the file, so a bad file throws here before anything is
// returned.
LoadFileInterface* LoadFileFactory::create(const std::string& path, const std::string& key) {
    if (key == "bin") return new BinaryLoadFile(path);
    if (key == "ihex") return new IntelHexLoadFile(path);
    if (key == "hex") return new HexLoadFile(path);
    if (key == "tihex") return new TIHexLoadFile(path);
    if (key == "srec") return new SRecordLoadFile(path);
    return nullptr;
}

void LoadFileFactory::destroy(LoadFileInterface* loadFile) {
    delete loadFile;
}

const LoadFileFactory::TypeEntry* LoadFileFactory::findType(std::string_view key) const {
    for (const auto& entry : types_)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::optional<std::string> LoadFileFactory::typeFromFileName(std::string_view path) const {
    // Shorter than every extension checked; a name of just ".bin" still passes and maps to "bin".
    if (path.size() < 4) return std::nullopt;
    auto endsWith = [&](std::string_view lower, std::string_view upper) {
        return path.ends_with(lower) || path.ends_with(upper);
    };
    if (endsWith(".bin", ".BIN") || endsWith(".rom", ".ROM")) return "bin";
    // Only all-lower or all-upper extensions match, so ".Hex" gives nullopt.
    if (endsWith(".hex", ".HEX")) return "ihex";
    if (endsWith(".lst", ".LST")) return "hex";
    if (endsWith(".txt", ".TXT")) return "tihex";
    if (path.size() > 4 && endsWith(".srec", ".SREC")) return "srec";
    if (endsWith(".s19", ".S19")) return "srec";
    return std::nullopt;
}

}  // namespace orrin
