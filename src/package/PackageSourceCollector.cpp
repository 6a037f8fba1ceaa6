#include "package/PackageSourceCollector.h"

#include "base/HException.h"

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>

namespace orrin {
namespace fs = std::filesystem;

namespace {
fs::path normalised(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
    if (ec) throw HException("cannot resolve " + path + ": " + ec.message());
    fs::path normal = absolute.lexically_normal();
    // "dir/" normalises to "dir/" with an empty last part; drop it.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}
}  // namespace

PackageSourceCollector::PackageSourceCollector(const std::string& baseDirectory)
    : base_(normalised(baseDirectory).string()) {}

void PackageSourceCollector::exclude(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) excluded_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

std::string PackageSourceCollector::entryNameFor(const std::string& path) const {
    fs::path relative = normalised(path).lexically_relative(base_);
    std::string name = relative.generic_string();
    if (name.empty() || name == "." || name == ".." || name.rfind("../", 0) == 0)
        throw HException(path + " is not inside the base directory " + base_);
    return name;
}

void PackageSourceCollector::add(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw HException(path + " does not exist");
    if (S_ISDIR(st.st_mode)) {
        // The base directory itself may be packed: its entries are its contents.
        if (normalised(path) != fs::path(base_)) entryNameFor(path);
        addDirectory(path);
    } else {
        addFile(path, st);
    }
}

// An archive holds regular files only: links and empty directories cannot be
// restored as they were, so they are reported rather than dropped silently
// or packed as copies of what they point at (which may lie outside the base).
void PackageSourceCollector::addFile(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        skipped_.push_back(path + ": symbolic link not stored (archives hold regular files only)");
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        skipped_.push_back(path + ": not a regular file");
        return;
    }
    if (excluded_.count({uint64_t(st.st_dev), uint64_t(st.st_ino)})) return;
    std::string name = entryNameFor(path);
    if (!names_.insert(name).second) return;  // named twice on the command line
    sources_.push_back({path, std::move(name)});
}

void PackageSourceCollector::addDirectory(const std::string& path) {
    std::vector<std::string> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path().string());
    if (ec) throw HException("cannot read directory " + path + ": " + ec.message());
    std::sort(children.begin(), children.end());
    const size_t before = sources_.size();
    for (const auto& child : children) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;  // removed meanwhile
        if (S_ISDIR(st.st_mode))
            addDirectory(child);
        else
            addFile(child, st);
    }
    if (sources_.size() == before)
        skipped_.push_back(path + ": directory not stored: it holds no regular files");
}

}  // namespace orrin
