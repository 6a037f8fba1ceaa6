/*
 * Keeps a list of loaded ElfDwarfFile objects with reference counts, matched by path, modification
 * time and options. open() reuses a match or loads and appends a new entry; release() and
 * referenceCount() find entries by the file pointer.
 */
#include "objfile/ElfDwarfFiles.h"

#include "base/FileUtil.h"

#include <algorithm>

namespace orrin {

ElfDwarfFile* ElfDwarfFiles::open(const std::string& path, const ElfDwarfOptions& options) {
    // A file changed on disk gets a new entry; the stale one stays for its holders.
    int64_t time = fileModificationTime(path);
    for (Entry& e : entries_) {
        if (e.path == path && e.modificationTime == time && e.options == options) {
            ++e.references;
            return e.file.get();
        }
    }
    auto file = std::make_unique<ElfDwarfFile>(path, options);
    // Loaded before being added, so a throw caches nothing.
    file->load();
    entries_.push_back({path, time, options, 1, std::move(file)});
    return entries_.back().file.get();
}

bool ElfDwarfFiles::release(const LoadFileInterface* file) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file.get() == file; });
    if (it == entries_.end()) return false;
    // Erasing destroys the file; other entries keep their file addresses since each is held by
    // unique_ptr.
    if (--it->references == 0) entries_.erase(it);
    return true;
}

int ElfDwarfFiles::referenceCount(const LoadFileInterface* file) const {
    for (const Entry& e : entries_)
        if (e.file.get() == file) return e.references;
    return 0;
}

}  // namespace orrin
