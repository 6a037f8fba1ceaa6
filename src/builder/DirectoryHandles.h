// Open handles on the folders a build pass looks into, so that the status of
// each file there is asked for by its name alone. A no-op build looks at
// every object, source and dependency file of a solution; from a handle on
// their folder the system resolves one name instead of the whole path.
#pragma once

#include "base/StringHash.h"
#include "base/UniqueFd.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace orrin {

class DirectoryHandles {
public:
    // The modification time of `path` in nanoseconds since 1970; -1 when it
    // does not exist.
    int64_t modificationTime(const std::string& path);
    // The status of `path` (following links); false when it does not exist.
    bool status(const std::string& path, struct stat& out);
    // Opens `path` for reading (close-on-exec); an invalid handle when it
    // cannot be opened.
    UniqueFd openForReading(const std::string& path);
    // Drops every handle: folders may have been replaced since they were
    // opened.
    void clear() { handles_.clear(); }

private:
    // The handle of the folder of `path` and the name within it; -1 (and the
    // whole path) when the folder cannot be opened or `path` has none.
    int folderOf(const std::string& path, const char*& name);

    // Enough for the folders of a large solution; beyond it, handles are
    // dropped and opened again as needed.
    static constexpr size_t kMaxHandles = 512;
    std::unordered_map<std::string, UniqueFd, StringHash, std::equal_to<>> handles_;
};

}  // namespace orrin
