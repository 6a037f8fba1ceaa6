/*
 * Looks files up through cached O_PATH handles on their folders. folderOf splits a path into its
 * folder and last name, opens and caches a handle on the folder, and remembers the folder it found
 * last. Each query then calls fstatat or openat with that handle and the bare name.
 * modificationTime also keeps every folder's answers in a FileTimeCache, while status and
 * openForReading ask the system on every call.
 */
#include "builder/DirectoryHandles.h"

#include "base/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orrin {

DirectoryHandles::Folder* DirectoryHandles::folderOf(const std::string& path, const char*& name) {
    name = path.c_str();
    size_t slash = path.rfind('/');
    // With no slash, or a trailing one, there is no folder: name stays the whole path and the
    // callers use it with AT_FDCWD.
    if (slash == std::string::npos || slash + 1 == path.size()) return nullptr;
    // Looked up without a copy of the folder's name: this runs for every file.
    std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    if (last_ && *lastName_ == folder) {
        name = path.c_str() + slash + 1;
        return last_;
    }
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        // At the limit every handle and cached time is dropped, not just one, before the new
        // folder is opened.
        if (folders_.size() >= kMaxHandles) clear();
        std::string name(folder);
        UniqueFd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return nullptr;  // the whole path then reports why
        it = folders_.emplace(std::move(name), Folder{std::move(fd), {}}).first;
    }
    name = path.c_str() + slash + 1;
    // Elements of an unordered_map keep their addresses across insertions, so these pointers stay
    // usable until clear.
    lastName_ = &it->first;
    last_ = &it->second;
    return last_;
}

int64_t DirectoryHandles::modificationTime(const std::string& path) {
    const char* name;
    Folder* folder = folderOf(path, name);
    // Without a folder there is no cache, and the time is read on every call.
    auto [time, added] = folder ? folder->times.emplace(name) : std::pair<int64_t*, bool>{};
    // -1 is cached as well, so a missing file is also looked at once; an entry just added holds 0
    // until it is filled below.
    if (time && !added) return *time;
    struct stat st {};
    int64_t read = ::fstatat(handleOf(folder), name, &st, 0) == 0 ? modificationTimeOf(st) : -1;
    if (time) *time = read;
    return read;
}

bool DirectoryHandles::status(const std::string& path, struct stat& out) {
    const char* name;
    Folder* folder = folderOf(path, name);
    return ::fstatat(handleOf(folder), name, &out, 0) == 0;
}

UniqueFd DirectoryHandles::openForReading(const std::string& path) {
    const char* name;
    Folder* folder = folderOf(path, name);
    return UniqueFd(::openat(handleOf(folder), name, O_RDONLY | O_CLOEXEC));
}

}  // namespace orrin
