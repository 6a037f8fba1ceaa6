#include "builder/DirectoryHandles.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orrin {

int DirectoryHandles::folderOf(const std::string& path, const char*& name) {
    name = path.c_str();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return AT_FDCWD;
    std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    auto it = handles_.find(folder);
    if (it == handles_.end()) {
        if (handles_.size() >= kMaxHandles) handles_.clear();
        UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return AT_FDCWD;  // the whole path then reports why
        it = handles_.emplace(std::move(folder), std::move(fd)).first;
    }
    name = path.c_str() + slash + 1;
    return it->second.get();
}

int64_t DirectoryHandles::modificationTime(const std::string& path) {
    const char* name;
    int folder = folderOf(path, name);
    struct stat st {};
    if (::fstatat(folder, name, &st, 0) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

UniqueFd DirectoryHandles::openForReading(const std::string& path) {
    const char* name;
    int folder = folderOf(path, name);
    return UniqueFd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
}

}  // namespace orrin
