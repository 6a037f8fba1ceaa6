// The load-file factory that also knows ELF files: "elf" opens through an
// ElfDwarfFiles cache, every other kind is made as before.
#pragma once

#include "objfile/ElfDwarfFiles.h"
#include "objfile/LoadFileFactory.h"

#include <memory>
#include <string>

namespace orrin {

class ElfDwarfLoadFileFactory : public LoadFileFactory {
public:
    static constexpr const char* kDefaultFilter = "*.elf *.axf *.out";

    // `cache` must outlive the factory and every file it made.
    explicit ElfDwarfLoadFileFactory(ElfDwarfFiles& cache, std::string filter = kDefaultFilter);

    // Options for the ELF files opened from now on.
    void setOptions(const ElfDwarfOptions& options) { options_ = options; }
    const ElfDwarfOptions& options() const { return options_; }
    ElfDwarfFiles& cache() { return cache_; }

    LoadFileInterface* create(const std::string& path, const std::string& key) override;
    // ELF files are released to the cache; other kinds are deleted.
    void destroy(LoadFileInterface* loadFile) override;
    // "elf" when the file starts with a whole ELF header carrying the ELF
    // magic, whatever its name; otherwise the answer by file name.
    std::optional<std::string> typeFromFileName(std::string_view path) const override;

private:
    ElfDwarfFiles& cache_;
    ElfDwarfOptions options_;
};

// A factory for every load-file kind, ELF included, with a cache of its own.
std::unique_ptr<LoadFileFactory> makeStandardLoadFileFactory();

}  // namespace orrin
