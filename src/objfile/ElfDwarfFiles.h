// The open ELF files, shared between their users: opening a file again
// returns the object already loaded while the file is unchanged on disk and
// the options are the same.
#pragma once

#include "objfile/ElfDwarfFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

class ElfDwarfFiles {
public:
    ElfDwarfFiles() = default;
    ElfDwarfFiles(const ElfDwarfFiles&) = delete;
    ElfDwarfFiles& operator=(const ElfDwarfFiles&) = delete;

    // The cached file when one has this path, the file's current modification
    // time and these options (one more reference to it); otherwise a newly
    // loaded one with one reference. Load errors propagate as HException and
    // cache nothing.
    ElfDwarfFile* open(const std::string& path, const ElfDwarfOptions& options = {});

    // Drops one reference; the file is deleted with its last reference.
    // False when the file is not in this cache.
    bool release(const LoadFileInterface* file);

    size_t size() const { return entries_.size(); }
    // 0 for a file not in this cache.
    int referenceCount(const LoadFileInterface* file) const;

private:
    struct Entry {
        std::string path;
        int64_t modificationTime;
        ElfDwarfOptions options;
        int references;
        std::unique_ptr<ElfDwarfFile> file;
    };

    std::vector<Entry> entries_;
};

}  // namespace orrin
