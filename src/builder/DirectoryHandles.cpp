#include "builder/DirectoryHandles.h"

#include "base/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orrin {

int DirectoryHandles::folderOf(const std::string& path, const char*& name) {
    name = path.c_str();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return AT_FDCWD;
    // Looked up without a copy of the folder's name: this runs for every file.
    std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    auto it = handles_.find(folder);
    if (it == handles_.end()) {
        if (handles_.size() >= kMaxHandles) handles_.clear();
        std::string name(folder);
        UniqueFd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return AT_FDCWD;  // the whole path then reports why
        it = handles_.emplace(std::move(name), std::move(fd)).first;
    }
    name = path.c_str() + slash + 1;
    return it->second.get();
}

int64_t DirectoryHandles::modificationTime(const std::string& path) {
    struct stat st {};
    return status(path, st) ? modificationTimeOf(st) : -1;
}

bool DirectoryHandles::status(const std::string& path, struct stat& out) {
    const char* name;
    int folder = folderOf(path, name);
    return ::fstatat(folder, name, &out, 0) == 0;
}

UniqueFd DirectoryHandles::openForReading(const std::string& path) {
    const char* name;
    int folder = folderOf(path, name);
    return UniqueFd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
}

}  // namespace orrin
