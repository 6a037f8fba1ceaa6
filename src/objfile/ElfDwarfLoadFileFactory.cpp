#include "objfile/ElfDwarfLoadFileFactory.h"

#include <cstdio>
#include <memory>

namespace orrin {
namespace {

// True when the file's first 52 bytes (a whole ELF32 header) can be read and
// begin with the ELF magic.
bool startsWithElfHeader(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    unsigned char header[ElfFile::kHeaderSize];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    return header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}

// The cache is a base so that it is built before the factory that refers to
// it and destroyed after.
struct CacheHolder {
    ElfDwarfFiles ownCache;
};

class SelfContainedLoadFileFactory : private CacheHolder, public ElfDwarfLoadFileFactory {
public:
    SelfContainedLoadFileFactory() : ElfDwarfLoadFileFactory(ownCache) {}
};

}  // namespace

ElfDwarfLoadFileFactory::ElfDwarfLoadFileFactory(ElfDwarfFiles& cache, std::string filter) : cache_(cache) {
    addType({"elf", std::move(filter), "Elf"});
}

LoadFileInterface* ElfDwarfLoadFileFactory::create(const std::string& path, const std::string& key) {
    if (key == "elf") return cache_.open(path, options_);
    return LoadFileFactory::create(path, key);
}

void ElfDwarfLoadFileFactory::destroy(LoadFileInterface* loadFile) {
    if (loadFile != nullptr && loadFile->isElfFile() && cache_.release(loadFile)) return;
    LoadFileFactory::destroy(loadFile);
}

std::optional<std::string> ElfDwarfLoadFileFactory::typeFromFileName(std::string_view path) const {
    if (startsWithElfHeader(std::string(path))) return "elf";
    return LoadFileFactory::typeFromFileName(path);
}

std::unique_ptr<LoadFileFactory> makeStandardLoadFileFactory() {
    return std::make_unique<SelfContainedLoadFileFactory>();
}

}  // namespace orrin
