// Gathers the files to pack from paths on disk and names them as archive
// entries: relative to a base directory, with "/" separators, in a stable
// (sorted) order, each file once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orrin {

class PackageSourceCollector {
public:
    struct Source {
        std::string diskPath;
        std::string entryName;
    };

    // `baseDirectory` is the directory that entry names are relative to
    // (the current directory when empty).
    explicit PackageSourceCollector(const std::string& baseDirectory = {});

    // Leaves this file out (for example the archive being written).
    void exclude(const std::string& path);
    // Adds a file, or every file below a directory. Throws HException for a
    // missing path or one outside the base directory.
    void add(const std::string& path);
    // The entry name that a path gets; throws HException when it lies
    // outside the base directory.
    std::string entryNameFor(const std::string& path) const;

    const std::vector<Source>& sources() const { return sources_; }
    // Paths left out, with the reason: symbolic links, special files and
    // directories that hold no regular file (an archive stores regular files
    // only, so these could not be restored as they were).
    const std::vector<std::string>& skipped() const { return skipped_; }

private:
    void addFile(const std::string& path, const struct stat& status);
    void addDirectory(const std::string& path);

    std::string base_;
    std::vector<Source> sources_;
    std::vector<std::string> skipped_;
    std::set<std::string> names_;
    std::set<std::pair<uint64_t, uint64_t>> excluded_;
};

}  // namespace orrin
