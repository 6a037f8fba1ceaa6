#include "package/ExtractionDirectory.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace orrin {
namespace {

constexpr uint32_t kModeMask = 0xe1ff;

// Closes a descriptor when it leaves scope unless released.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

bool writeAll(int fd, const uint8_t* p, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

// Opens a new file with a unique hidden name beside `leaf` in `dirFd`.
int createTemporary(int dirFd, const std::string& leaf, std::mt19937_64& random, std::string& tempName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        tempName = "." + leaf.substr(0, 200) + "." + suffix + ".part";
        int fd =
            ::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

ExtractionDirectory::ExtractionDirectory(std::string destination)
    : destination_(std::move(destination)), random_(std::random_device{}()) {
    if (destination_.empty()) destination_ = ".";
    makeDirectories(destination_);
    destinationFd_ = ::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    realDestination_ = realPath(destination_);
    if (destinationFd_ < 0 || realDestination_.empty())
        throw HException("cannot open destination directory " + destination_);
}

ExtractionDirectory::~ExtractionDirectory() {
    if (cachedParentFd_ >= 0) ::close(cachedParentFd_);
    if (destinationFd_ >= 0) ::close(destinationFd_);
}

std::vector<std::string> ExtractionDirectory::splitEntryName(const std::string& name) {
    auto refuse = [&name](const char* why) {
        std::string shown;
        for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        return HException("refusing to extract " + shown + ": " + why);
    };
    if (name.find('\0') != std::string::npos) throw refuse("the name contains a NUL byte");
    if (name.empty() || name.back() == '/') throw refuse("the name does not name a file");
    if (name.front() == '/') throw refuse("the name is an absolute path");
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") throw refuse("the name leads out of the destination with \"..\"");
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    if (parts.empty()) throw refuse("the name does not name a file");
    return parts;
}

bool ExtractionDirectory::isInsideDestination(const std::string& path) const {
    if (realDestination_ == "/") return !path.empty() && path.front() == '/';
    return path.size() > realDestination_.size() &&
           path.compare(0, realDestination_.size(), realDestination_) == 0 &&
           path[realDestination_.size()] == '/';
}

int ExtractionDirectory::openParent(const std::string& name, const std::vector<std::string>& parts,
                                    const std::string& target) {
    std::string parentKey;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentKey += parts[i] + "/";
    if (cachedParentFd_ >= 0 && parentKey == cachedParent_) return cachedParentFd_;

    Descriptor current(::dup(destinationFd_));
    if (current.fd < 0) throw HException("cannot create output file " + target);
    std::string realSoFar = realDestination_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        realSoFar += "/" + part;
        if (::mkdirat(current.fd, part.c_str(), 0777) != 0 && errno != EEXIST)
            throw HException("cannot create output file " + target);
        int next = ::openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat st {};
            if (::fstatat(current.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
                throw HException("cannot create output file " + target);
            // A link that stays inside the destination is followed; any other is refused.
            std::string resolved = realPath(realSoFar);
            if (resolved.empty() || !isInsideDestination(resolved))
                throw HException("refusing to extract " + name +
                                 ": the path leads out of the destination through a symbolic link");
            realSoFar = resolved;
            next = ::openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) throw HException("cannot create output file " + target);
        }
        ::close(current.fd);
        current.fd = next;
    }
    if (cachedParentFd_ >= 0) ::close(cachedParentFd_);
    cachedParentFd_ = current.release();
    cachedParent_ = parentKey;
    return cachedParentFd_;
}

void ExtractionDirectory::writeFile(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t mode,
                                    int64_t modificationTime, bool overwrite) {
    std::vector<std::string> parts = splitEntryName(name);
    const std::string target = destination_ + "/" + name;
    int parentFd = openParent(name, parts, target);
    const std::string& leaf = parts.back();

    struct stat existing {};
    bool exists = ::fstatat(parentFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && (!overwrite || S_ISDIR(existing.st_mode)))
        throw HException("cannot overwrite file " + target);

    std::string tempName;
    Descriptor file(createTemporary(parentFd, leaf, random_, tempName));
    if (file.fd < 0) throw HException("cannot create output file " + target);
    auto fail = [&](const std::string& message) {
        ::close(file.release());
        ::unlinkat(parentFd, tempName.c_str(), 0);
        return HException(message);
    };

    if (!writeAll(file.fd, bytes.data(), bytes.size())) throw fail("cannot write to output file " + target);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw fail("cannot write to output file " + target);
    struct timespec times[2];
    times[0].tv_sec = time_t(modificationTime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(file.fd, times);
    mode_t newMode = mode_t(((mode & kModeMask) | (st.st_mode & ~kModeMask)) & 07777);
    if (::fchmod(file.fd, newMode) != 0) throw fail("cannot set mode of output file " + target);
    if (::close(file.release()) != 0) {
        ::unlinkat(parentFd, tempName.c_str(), 0);
        throw HException("cannot write to output file " + target);
    }
    // Without overwrite, refuse a file that appeared meanwhile; a replaced
    // symbolic link is replaced itself, never written through.
    int rc = overwrite ? ::renameat(parentFd, tempName.c_str(), parentFd, leaf.c_str())
                       : ::renameat2(parentFd, tempName.c_str(), parentFd, leaf.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !overwrite && errno == EINVAL)  // file system without no-replace renames
        rc = ::renameat(parentFd, tempName.c_str(), parentFd, leaf.c_str());
    if (rc != 0) {
        int error = errno;
        ::unlinkat(parentFd, tempName.c_str(), 0);
        if (error == EEXIST) throw HException("cannot overwrite file " + target);
        throw HException("cannot create output file " + target);
    }
}

}  // namespace orrin
