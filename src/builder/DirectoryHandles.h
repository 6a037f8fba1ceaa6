// Open handles on the folders a build pass looks into, with the modification
// times read through them. A no-op build looks at every object, source and
// dependency file of a solution: from a handle on their folder the system
// resolves one name instead of the whole path, and a time asked for again
// (a header named by many objects, an object that is also an archive's input)
// is found among the few names of its folder rather than in one large table.
#pragma once

#include "base/StringHash.h"
#include "base/UniqueFd.h"
#include "builder/FileTimeCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace orrin {

class DirectoryHandles {
public:
    // The modification time of `path` in nanoseconds since 1970; -1 when it
    // does not exist. Read once until `clear`.
    int64_t modificationTime(const std::string& path);
    // The status of `path` (following links), read now; false when it does not exist.
    bool status(const std::string& path, struct stat& out);
    // Opens `path` for reading (close-on-exec); an invalid handle when it
    // cannot be opened.
    UniqueFd openForReading(const std::string& path);
    // Drops every handle and time: folders and files may have been replaced
    // since they were looked at.
    void clear() {
        folders_.clear();
        last_ = nullptr;
    }

private:
    struct Folder {
        UniqueFd handle;
        FileTimeCache times;  // by name within the folder
    };
    // The folder of `path` and the name within it; null (and the whole path)
    // when the folder cannot be opened or `path` has none.
    Folder* folderOf(const std::string& path, const char*& name);
    static int handleOf(const Folder* folder) { return folder ? folder->handle.get() : AT_FDCWD; }

    // Enough for the folders of a large solution; beyond it, handles are
    // dropped and opened again as needed.
    static constexpr size_t kMaxHandles = 512;
    std::unordered_map<std::string, Folder, StringHash, std::equal_to<>> folders_;
    // The folder looked up last (files come folder by folder): found again
    // without hashing its name.
    const std::string* lastName_ = nullptr;
    Folder* last_ = nullptr;
};

}  // namespace orrin
