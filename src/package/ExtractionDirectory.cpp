/*
 * Writes archive entries under a destination directory without letting an entry name or a symbolic
 * link place a file outside it. splitEntryName checks each name, openParent walks to its parent
 * directory through openLevel, opening each level relative to the one before and keeping handles
 * for the next entry, and stageFile writes the bytes to a temporary file there. commit() renames
 * staged files into place in order; if the object is destroyed before all are committed, the
 * destructor removes the remaining temporaries and the directories this object created.
 */
#include "package/ExtractionDirectory.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace orrin {
namespace {

// Combined with 07777 in stageFile, keeps the permission bits and clears the set-user-ID,
// set-group-ID and sticky bits: an entry mode 04755 ends as 0755.
constexpr uint32_t kModeMask = 0xe1ff;
// Files are copied to disk in pieces of this size.
constexpr size_t kPieceSize = size_t(1) << 20;

// Empty on failure, which callers treat as an error; realpath needs every component to exist.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

}  // namespace

ExtractionDirectory::ExtractionDirectory(std::string destination) : destination_(std::move(destination)) {
    // An empty destination means the current directory.
    if (destination_.empty()) destination_ = ".";
    // Remembered before creating it, so the destructor removes the destination only if this object
    // made it.
    createdDestination_ = !isDirectory(destination_);
    makeDirectories(destination_);
    destinationFd_.reset(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The resolved path is the reference that link targets are compared with in
    // isInsideDestination.
    realDestination_ = realPath(destination_);
    if (!destinationFd_ || realDestination_.empty())
        throw HException("cannot open destination directory " + destination_);
}

ExtractionDirectory::~ExtractionDirectory() {
    // complete_ is true only after commit() has renamed everything staged.
    if (complete_) return;
    // A failed extraction takes back what it made: the staged files, then the
    // directories it created, deepest first (only while they are empty).
    for (size_t i = committed_; i < staged_.size(); ++i) {
        // Only entries from committed_ on are still temporaries; those before it were renamed into
        // place and are kept.
        const Staged& file = staged_[i];
        try {
            ::unlinkat(openParent(file.name, file.parts, file.target), file.temporary.c_str(), 0);
        } catch (const HException&) {
            // The directory is gone or changed: nothing of ours is left there.
        }
    }
    // The cached directory handles are dropped before the directories are removed.
    openPath_.clear();
    deepParentFd_.reset();
    // Reverse order removes a child before its parent; AT_REMOVEDIR fails on a non-empty
    // directory, so one that still holds other files stays.
    for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it)
        ::unlinkat(destinationFd_.get(), it->c_str(), AT_REMOVEDIR);
    if (createdDestination_) ::rmdir(destination_.c_str());
}

std::vector<std::string> ExtractionDirectory::splitEntryName(const std::string& name) {
    // Shows each NUL as \0 so the message stays one readable string.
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
    // The <= bound lets the part after the final slash be read too. Example: "a//./b" gives parts
    // a and b, since empty and "." parts are dropped; "./." passes the earlier checks but leaves
    // no parts and is refused below.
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
    // With / as destination every absolute path is inside.
    if (realDestination_ == "/") return !path.empty() && path.front() == '/';
    // The separator check keeps /data2 from counting as inside /data; the destination itself is
    // not inside, as the path must be longer.
    return path.size() > realDestination_.size() &&
           path.compare(0, realDestination_.size(), realDestination_) == 0 &&
           path[realDestination_.size()] == '/';
}

int ExtractionDirectory::openParent(const std::string& name, const std::vector<std::string>& parts,
                                    const std::string& target) {
    // depth counts the directories above the file; a one-part name has depth 0 and lives directly
    // in the destination.
    const size_t depth = parts.size() - 1;
    const size_t kept = std::min(depth, kKeptLevels);
    // Keeps the cached levels this entry shares with the previous one and drops the rest. Example:
    // after a/b/f, the entry a/c/g keeps a and opens c, provided kKeptLevels is at least 2.
    size_t common = 0;
    while (common < openPath_.size() && common < kept && openPath_[common].name == parts[common]) ++common;
    openPath_.resize(common);
    for (size_t level = common; level < kept; ++level) {
        // Each level is opened relative to its parent's handle, so later levels resolve from an
        // already checked directory rather than from the path string.
        int parentFd = level == 0 ? destinationFd_.get() : openPath_[level - 1].fd.get();
        std::string realSoFar = level == 0 ? realDestination_ : openPath_[level - 1].realPath;
        int fd = openLevel(parentFd, parts, level, realSoFar, name, target);
        openPath_.push_back({parts[level], std::move(realSoFar), UniqueFd(fd)});
    }
    if (depth == 0) return destinationFd_.get();
    if (depth == kept) return openPath_.back().fd.get();

    // Levels past kKeptLevels are opened anew per entry, except that the last such parent, keyed
    // by its remaining path, is reused when the previous entry had the same key and the same kept
    // levels.
    std::string deepKey;
    for (size_t i = kept; i < depth; ++i) deepKey += parts[i] + "/";
    if (common == kept && deepParentFd_ && deepKey == deepParent_) return deepParentFd_.get();
    deepParentFd_.reset();
    deepParent_.clear();
    UniqueFd current;
    std::string realSoFar = openPath_.back().realPath;
    // current holds only the newest level; each step opens the next one from it.
    for (size_t level = kept; level < depth; ++level)
        current.reset(openLevel(current ? current.get() : openPath_.back().fd.get(), parts, level, realSoFar,
                                name, target));
    deepParentFd_ = std::move(current);
    deepParent_ = std::move(deepKey);
    return deepParentFd_.get();
}

int ExtractionDirectory::openLevel(int directoryFd, const std::vector<std::string>& parts, size_t level,
                                   std::string& realSoFar, const std::string& name,
                                   const std::string& target) {
    const std::string& part = parts[level];
    // realSoFar tracks the real path of the directory being opened; it matters only when a link
    // has to be checked.
    realSoFar += "/" + part;
    // Most directories exist already (earlier entries made them): open
    // first and create only what is missing.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(directoryFd, part.c_str(), kFlags);
    // ENOENT alone leads to creation; any other failure goes to the link check below.
    if (next < 0 && errno == ENOENT) {
        // 0777 is reduced by the process umask; the path is recorded relative to the destination
        // so the destructor can remove it through destinationFd_.
        if (::mkdirat(directoryFd, part.c_str(), 0777) == 0) {
            std::string relative = parts[0];
            for (size_t i = 1; i <= level; ++i) relative += "/" + parts[i];
            createdDirectories_.push_back(std::move(relative));
        } else if (errno != EEXIST) {
            throw HException("cannot create output file " + target);
        }
        // After EEXIST, something appeared between openat and mkdirat, so opening is simply tried
        // again.
        next = ::openat(directoryFd, part.c_str(), kFlags);
    }
    if (next < 0) {
        struct stat st {};
        // Only a symbolic link gets a second chance; anything else, such as a regular file where a
        // directory is needed, fails.
        if (::fstatat(directoryFd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            throw HException("cannot create output file " + target);
        // A link that stays inside the destination is followed; any other is refused.
        std::string resolved = realPath(realSoFar);
        if (resolved.empty() || !isInsideDestination(resolved))
            throw HException("refusing to extract " + name +
                             ": the path leads out of the destination through a symbolic link");
        // Later levels build on the resolved path, so a further link below is checked against
        // where this one actually leads.
        realSoFar = resolved;
        // Opened without O_NOFOLLOW this time, so the checked link is followed.
        next = ::openat(directoryFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) throw HException("cannot create output file " + target);
    }
    return next;
}

void ExtractionDirectory::writeFile(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t mode,
                                    int64_t modificationTime, bool overwrite) {
    // Stage and commit in one step, so the file is in place before the call returns.
    stageFile(name, bytes, mode, modificationTime, overwrite);
    commit();
}

void ExtractionDirectory::stageFile(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t mode,
                                    int64_t modificationTime, bool overwrite) {
    size_t done = 0;
    // Hands out pointers straight into bytes without filling the buffer; this relies on calls
    // coming once per piece, in order, with counts adding up to bytes.size().
    Source source = [&bytes, &done](uint8_t*, size_t count) {
        const uint8_t* at = bytes.data() + done;
        done += count;
        return at;
    };
    stageFile(name, bytes.size(), source, mode, modificationTime, overwrite);
}

void ExtractionDirectory::stageFile(const std::string& name, uint64_t size, const Source& source,
                                    uint32_t mode, int64_t modificationTime, bool overwrite) {
    // Set before any work, so a throw from here on makes the destructor clean up.
    complete_ = false;
    std::vector<std::string> parts = splitEntryName(name);
    std::string target = destination_ + "/" + name;
    int parentFd = openParent(name, parts, target);
    const std::string& leaf = parts.back();

    struct stat existing {};
    bool exists = ::fstatat(parentFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // An existing directory is never overwritten, even with overwrite set; AT_SYMLINK_NOFOLLOW
    // makes fstatat see a link itself, not what it points to.
    if (exists && (!overwrite || S_ISDIR(existing.st_mode)))
        throw HException("cannot overwrite file " + target);

    // Written beside the target under a temporary name: a failure never
    // leaves half a file, and a symbolic link in the way is replaced by the
    // rename, never written through.
    try {
        AtomicFileWriter file(parentFd, leaf, target);
        file.skipSync();
        // Grown only: shrinking and regrowing would clear the bytes again.
        const size_t pieceSize = size_t(std::min<uint64_t>(size, kPieceSize));
        if (piece_.size() < pieceSize) piece_.resize(pieceSize);
        for (uint64_t done = 0; done < size;) {
            size_t count = size_t(std::min<uint64_t>(size - done, pieceSize));
            file.write(source(piece_.data(), count), count);
            done += count;
        }
        // The mode bits of the entry over those of a new 0600 file, of which
        // none survive the mask.
        file.setMode(mode_t(mode & kModeMask & 07777));
        file.setModificationTime(modificationTime);
        std::string temporary = file.finishTemporary();
        // Kept with its parts and target so commit() and the destructor can reopen its parent.
        staged_.push_back({name, std::move(parts), target, std::move(temporary), overwrite});
    } catch (const FileWriteError& e) {
        // Maps the failing step to the message users see.
        switch (e.step()) {
            case FileWriteError::Step::Write:
                throw HException("cannot write to output file " + target);
            case FileWriteError::Step::SetMode:
                throw HException("cannot set mode of output file " + target);
            default:
                throw HException("cannot create output file " + target);
        }
    }
}

void ExtractionDirectory::commit() {
    // committed_ advances after each rename, so if one fails the destructor removes only those not
    // yet renamed.
    for (; committed_ < staged_.size(); ++committed_) {
        const Staged& file = staged_[committed_];
        int parentFd = openParent(file.name, file.parts, file.target);
        // Without overwrite, a file that appeared since it was staged is kept.
        if (!renameWithin(parentFd, file.temporary, file.parts.back(), file.overwrite)) {
            // EEXIST here means the target appeared after staging and overwrite was off.
            if (errno == EEXIST) throw HException("cannot overwrite file " + file.target);
            throw HException("cannot create output file " + file.target);
        }
    }
    staged_.clear();
    committed_ = 0;
    complete_ = true;
}

}  // namespace orrin
