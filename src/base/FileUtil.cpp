/*
 * Reads whole files under a size bound, writes files so that a reader sees either the old or the
 * complete new contents, and splits and joins path strings. AtomicFileWriter writes into a hidden
 * temporary beside the final target. In finishFile() it sets the temporary's mode, optionally its
 * times, and fsyncs it; commit() then renames it over the target. Inherited descriptors, devices,
 * FIFOs and sockets are written in place instead. Each live temporary is listed in a fixed table
 * that removeUnfinishedTemporaries() can clear from a signal handler, and discard(), run by the
 * destructor and by fail(), removes and unlists it.
 */
#include "base/FileUtil.h"

#include "base/HException.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>

namespace orrin {
namespace {

// Reads `fd` to its end: a regular file as far as its size (and on, up to
// `streamLimit` when it grows meanwhile), anything else up to `streamLimit`
// bytes. False with errno set on failure, EFBIG past the limit.
bool readAll(int fd, std::vector<uint8_t>& out, size_t streamLimit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out.clear();
    // For a non-regular file the size counts as zero, so the bound comes from streamLimit alone.
    const size_t size = S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
    // For a 100-byte regular file and a streamLimit of 1000, up to 1000 bytes are read; for a
    // 5000-byte file the bound is its own size.
    const size_t limit = std::max(size, streamLimit);
    out.reserve(size);
    uint8_t chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        // The comparison is written as a subtraction, so it cannot overflow while out.size() stays
        // at or below limit.
        if (size_t(n) > limit - out.size()) {
            errno = EFBIG;
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    // A regular file that shrank after fstat yields fewer bytes than its recorded size.
    if (out.size() < size) {  // cut short while being read
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool tryReadFile(const std::string& path, std::vector<uint8_t>& out, size_t streamLimit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    return readAll(fd.get(), out, streamLimit);
}

bool tryReadFile(const std::string& path, ByteBuffer& out, size_t streamLimit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // For a non-regular file the bytes are collected in a vector and then copied into a buffer
    // sized to the result.
    if (!S_ISREG(st.st_mode)) {  // a pipe or device: the size is not known up front
        std::vector<uint8_t> bytes;
        if (!readAll(fd.get(), bytes, streamLimit)) return false;
        out = ByteBuffer(bytes.size());
        std::copy(bytes.begin(), bytes.end(), out.data());
        return true;
    }
    const size_t expected = size_t(st.st_size);
    out = ByteBuffer(expected);
    size_t done = 0;
    while (done < expected) {
        ssize_t n = ::read(fd.get(), out.data() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the expected size leaves a short buffer: its size is set to what was
        // read and the call returns false.
        if (n <= 0) break;
        done += size_t(n);
    }
    out.setSize(done);
    return done == expected;
}

// Reads exactly st_size bytes, filling status for the caller. A file larger than limit, or one
// that is not regular, is refused before any read, and one that ends early fails.
bool readSmallRegularFile(const UniqueFd& file, std::string& out, size_t limit, struct stat& status) {
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        uint64_t(status.st_size) > limit)
        return false;
    out.resize(size_t(status.st_size));
    for (size_t done = 0; done < out.size();) {
        ssize_t n = ::read(file.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // cut short while being read
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> readFileBytes(const std::string& path, size_t streamLimit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw HException("cannot open " + path);
    std::vector<uint8_t> data;
    if (!readAll(fd.get(), data, streamLimit)) {
        // EFBIG is set only by readAll's bound, so it gets its own message.
        if (errno == EFBIG)
            throw HException("cannot read " + path + ": longer than " + std::to_string(streamLimit) +
                             " bytes (not a regular file)");
        throw HException("cannot read " + path);
    }
    return data;
}

std::string readFileText(const std::string& path, size_t streamLimit) {
    auto bytes = readFileBytes(path, streamLimit);
    return std::string(bytes.begin(), bytes.end());
}

// Reads straight from the stream buffer one character at a time. The newline is consumed but not
// stored, and a line of exactly limit bytes is accepted while one more byte throws. A last line
// without a newline returns true with eofbit set; end of input with nothing read returns false.
bool readBoundedLine(std::istream& in, std::string& line, uint64_t lineNumber, size_t limit) {
    line.clear();
    if (in.tie() != nullptr) in.tie()->flush();  // as getline does: a prompt shows first
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr || !in.good()) return false;
    for (;;) {
        int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return !line.empty();
        }
        if (c == '\n') return true;
        if (line.size() >= limit)
            throw HException("line " + std::to_string(lineNumber) + " is longer than " +
                             std::to_string(limit) + " bytes");
        line.push_back(char(c));
    }
}

bool writeAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes is turned into EIO so the loop cannot spin forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

mode_t fileCreationMask() {
    // Read from the kernel's status page where there is one: asking umask()
    // means setting it, which another thread creating a file could observe.
    static const mode_t mask = [] {
        std::vector<uint8_t> status;
        if (tryReadFile("/proc/self/status", status)) {
            std::string text(status.begin(), status.end());
            size_t at = text.find("\nUmask:");
            if (at != std::string::npos) {
                char* end = nullptr;
                // The 7 skips the "\nUmask:" key. strtoul in base 8 skips the whitespace before
                // the digits, so a line reading Umask: 0022 yields 022.
                unsigned long value = std::strtoul(text.c_str() + at + 7, &end, 8);
                // If no digits were parsed, the fallback below is used.
                if (end != text.c_str() + at + 7) return mode_t(value & 0777);
            }
        }
        // umask only reports the mask by replacing it, so it is set and then immediately restored.
        mode_t value = ::umask(022);
        ::umask(value);
        return value;
    }();
    return mask;
}

int processDescriptorOf(const std::string& path) {
    // A path of "-" means standard output.
    if (path == "-" || path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = std::string_view(path).substr(prefix.size());
        // A longer or non-numeric suffix gives -1 rather than trying the other prefix. The
        // six-digit limit keeps stoi in range, and a bare prefix is skipped by the size check
        // above.
        if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
        return std::stoi(std::string(digits));
    }
    return -1;
}

namespace {

// Follows a chain of symbolic links to the path that is finally written,
// which need not exist yet (a dangling link names the file to create).
std::string finalTarget(const std::string& path) {
    std::string current = path;
    // After 40 links the chain is treated as a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // Some links report a size of 0, so 255 is assumed. The extra byte means that a read which
        // fills the whole buffer shows the link grew.
        std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || size_t(n) >= buffer.size()) return current;  // changed meanwhile: let the write fail
        std::string target(buffer.data(), size_t(n));
        // A relative target is resolved against the directory of the link that holds it.
        current = target.front() == '/' ? target : joinPath(directoryOf(current), target);
    }
    errno = ELOOP;
    return {};
}

// A listening local socket is written by connecting to it (it cannot be
// opened like a file).
int connectUnixSocket(const std::string& path) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its NUL in sun_path.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved across the close so the caller sees the connect error.
        int error = errno;
        fd.reset();
        errno = error;
        return -1;
    }
    return fd.release();
}

// A new file for writing with a unique hidden name beside `name`: created
// exclusively, close-on-exec, never through a link.
int createTemporaryAt(int directoryFd, const std::string& name, std::string& temporary) {
    // Up to 100 names are tried; any error other than an existing name ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u +
                     uint64_t(attempt);
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
        // The name is cut to 200 characters so that the dot, the 16 hex digits and ".tmp" still
        // fit in a file name.
        temporary = "." + name.substr(0, 200) + "." + suffix + ".tmp";
        int fd = ::openat(directoryFd, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Temporary files of writes in progress, so that a signal that ends the
// process can remove them (from its handler: fixed storage and atomics
// only). A slot is free (0), being filled or emptied (1), or listed (2).
struct PendingTemporary {
    // 0 is free, 1 is claimed and being filled, 2 is listed and visible to the handler.
    std::atomic<int> state{0};
    int directoryFd = -1;
    char name[256] = {};
};
constexpr int kPendingTemporaries = 64;
PendingTemporary pendingTemporaries[kPendingTemporaries];

// The slot now listing `name` in `directoryFd`, or -1 when every slot is
// taken (that file then only goes when its writer does).
int trackTemporary(int directoryFd, const std::string& name) {
    // A name too long for the slot is not listed, and -1 is returned as when every slot is taken.
    if (name.size() >= sizeof PendingTemporary::name) return -1;
    for (int i = 0; i < kPendingTemporaries; ++i) {
        PendingTemporary& slot = pendingTemporaries[i];
        int expected = 0;
        // The compare-and-swap claims a free slot for this thread alone. The state becomes 2 only
        // after the name is copied, so the handler never reads a partly written name.
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        slot.directoryFd = directoryFd;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(2);
        return i;
    }
    return -1;
}

void untrackTemporary(int& slot) {
    if (slot < 0) return;
    pendingTemporaries[slot].state.store(0);
    slot = -1;
}

}  // namespace

void removeUnfinishedTemporaries() noexcept {
    for (PendingTemporary& slot : pendingTemporaries)
        if (slot.state.load() == 2) ::unlinkat(slot.directoryFd, slot.name, 0);
}

FileWriteError::FileWriteError(Step step, int error, const std::string& path)
    : HException("cannot write " + path + ": " + std::strerror(error)), step_(step), error_(error) {}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    using Step = FileWriteError::Step;
    // An inherited descriptor is duplicated at 3 or above with close-on-exec, so closing the
    // writer leaves the original open.
    if (int inherited = processDescriptorOf(path_); inherited >= 0) {
        // Anything buffered for standard output goes first.
        if (inherited == STDOUT_FILENO) std::fflush(stdout);
        direct_ = true;
        fd_.reset(::fcntl(inherited, F_DUPFD_CLOEXEC, 3));
        if (!fd_) fail(Step::Create, errno);
        return;
    }
    struct stat st {};
    // An existing FIFO, device or socket is written in place, because renaming over it would
    // replace the special file.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        direct_ = true;
        fd_.reset(S_ISSOCK(st.st_mode) ? connectUnixSocket(path_)
                                       : ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!fd_) fail(Step::Create, errno);
        return;
    }
    // Links are followed so that the rename replaces the file they point at, not the link.
    std::string target = finalTarget(path_);
    if (target.empty()) fail(Step::Create, errno);
    // The directory is held open so that creation and rename happen in the same directory even if
    // the path changes meanwhile.
    directory_.reset(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_) fail(Step::Create, errno);
    directoryFd_ = directory_.get();
    name_ = fileNameOf(target);
    fd_.reset(createTemporaryAt(directoryFd_, name_, temporary_));
    if (!fd_) fail(Step::Create, errno);
    tracked_ = trackTemporary(directoryFd_, temporary_);
}

// The caller's directory descriptor is used but not owned: directory_ stays empty, so the writer
// never closes it.
AtomicFileWriter::AtomicFileWriter(int directoryFd, std::string name, std::string shownPath)
    : path_(std::move(shownPath)), directoryFd_(directoryFd), name_(std::move(name)) {
    fd_.reset(createTemporaryAt(directoryFd_, name_, temporary_));
    if (!fd_) fail(FileWriteError::Step::Create, errno);
    tracked_ = trackTemporary(directoryFd_, temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

// Running discard twice, or after commit, does nothing more: temporary_ is empty by then and the
// slot is already -1.
void AtomicFileWriter::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    fd_.reset();
    if (!temporary_.empty()) ::unlinkat(directoryFd_, temporary_.c_str(), 0);
    untrackTemporary(tracked_);
    temporary_.clear();
}

void AtomicFileWriter::fail(FileWriteError::Step step, int error) {
    discard();
    throw FileWriteError(step, error, path_);
}

FILE* AtomicFileWriter::stream() {
    if (stream_ == nullptr) {
        if (!fd_) fail(FileWriteError::Step::Write, EBADF);
        stream_ = ::fdopen(fd_.get(), "wb");
        if (stream_ == nullptr) fail(FileWriteError::Step::Write, errno);
        // From here the stream owns the descriptor, so fd_ is empty and write() fails with EBADF.
        // After stream(), write only through the stream.
        fd_.release();  // the stream owns it now
    }
    return stream_;
}

void AtomicFileWriter::write(const void* data, size_t length) {
    if (!fd_ || !writeAll(fd_.get(), data, length)) fail(FileWriteError::Step::Write, fd_ ? errno : EBADF);
}

void AtomicFileWriter::finishFile() {
    using Step = FileWriteError::Step;
    if (stream_ != nullptr) {
        // A stream error may leave errno at zero, so EIO is reported instead.
        if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail(Step::Write, errno ? errno : EIO);
    } else if (!fd_) {
        fail(Step::Write, EBADF);  // finished twice or after a failure
    }
    const int fd = stream_ != nullptr ? ::fileno(stream_) : fd_.get();
    if (!isDirect()) {
        // The default is what open with O_CREAT would give: with a mask of 022 that is 0644. An
        // existing regular target keeps its own mode unless mode_ overrides both.
        mode_t mode = 0666 & ~fileCreationMask();
        struct stat st {};
        if (mode_)
            mode = *mode_;
        else if (::fstatat(directoryFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
        if (::fchmod(fd, mode) != 0) fail(Step::SetMode, errno);
        // The access and modification times are both set to the whole seconds in time_.
        if (time_) {
            struct timespec times[2];
            times[0].tv_sec = time_t(*time_);
            times[0].tv_nsec = 0;
            times[1] = times[0];
            ::futimens(fd, times);
        }
        // EINVAL is tolerated because fsync can report it for descriptors that do not support
        // syncing.
        if (sync_ && ::fsync(fd) != 0 && errno != EINVAL) fail(Step::Write, errno);
    }
    bool closed = stream_ != nullptr ? std::fclose(std::exchange(stream_, nullptr)) == 0 : fd_.close();
    if (!closed) fail(Step::Write, errno);
}

// The temporary is closed and unlisted, and its name is handed over. Clearing temporary_ keeps
// discard() from deleting it, so the caller must rename or remove it.
std::string AtomicFileWriter::finishTemporary() {
    finishFile();
    untrackTemporary(tracked_);  // the caller's from now on
    return std::exchange(temporary_, std::string());
}

void AtomicFileWriter::finish() {
    finishFile();
    finished_ = true;
}

void AtomicFileWriter::commit(bool replaceExisting) {
    // A writer already finished by finish() is not finished twice; the flag is reset either way.
    if (!std::exchange(finished_, false)) finishFile();
    if (isDirect()) return;
    if (!renameWithin(directoryFd_, temporary_, name_, replaceExisting))
        fail(errno == EEXIST ? FileWriteError::Step::Exists : FileWriteError::Step::Replace, errno);
    untrackTemporary(tracked_);
    temporary_.clear();
}

bool renameWithin(int directoryFd, const std::string& from, const std::string& to, bool replaceExisting) {
    if (replaceExisting) return ::renameat(directoryFd, from.c_str(), directoryFd, to.c_str()) == 0;
    if (::renameat2(directoryFd, from.c_str(), directoryFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without no-replace renames: check, then rename.
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes even a dangling link at the target count as existing.
    if (::fstatat(directoryFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(directoryFd, from.c_str(), directoryFd, to.c_str()) == 0;
}

void writeFileAtomic(const std::string& path, std::string_view data) {
    AtomicFileWriter writer(path);
    writer.write(data);
    writer.commit();
}

void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
    writeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Same as writeFileAtomic except that skipSync leaves out the fsync, so commit does not wait for
// the disk.
void writeIntermediateFile(const std::string& path, std::string_view data) {
    AtomicFileWriter writer(path);
    writer.write(data);
    writer.skipSync();
    writer.commit();
}

void writeIntermediateFile(const std::string& path, std::span<const uint8_t> data) {
    writeIntermediateFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileModificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return modificationTimeOf(st);
}

int64_t modificationTimeOf(const struct stat& status) {
    // Nanoseconds since the epoch, combining the seconds and nanosecond fields.
    return int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Examples: "a" gives ".", "/a" gives "/", "a/b/c" gives "a/b", and "a/" gives "a".
std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    // A path ending in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (name.empty()) return dir;
    // An absolute name replaces the directory entirely.
    if (name[0] == '/' || dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

namespace {

// Whether cleanPath leaves `path` as it is: no empty, "." or ".." component
// (the root alone excepted). Most paths a build joins are already clean.
bool isCleanPath(std::string_view path) {
    if (path == "/") return true;
    // The walk begins after a leading slash. "a//b" and "a/" fail on their empty part, while "a/b"
    // passes.
    for (size_t start = path.starts_with('/') ? 1 : 0;;) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

}  // namespace

std::string cleanPath(const std::string& path) {
    if (path.empty() || isCleanPath(path)) return path;
    bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the size so that the part after the last slash is processed; a trailing
    // slash yields an empty part, which is skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // ".." removes the previous part. In an absolute path it is dropped at the root; in a
        // relative one it is kept when nothing can be removed. So "a/../../b" gives "../b" and
        // "/../x" gives "/x".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += '/';
        result += parts[i];
    }
    // A path that cancels out entirely, such as "a/..", gives ".".
    return result.empty() ? "." : result;
}

void makeDirectories(const std::string& path) {
    if (path.empty() || isDirectory(path)) return;
    std::string parent = directoryOf(path);
    // Parents are created first, stopping at "." or "/"; "a/b/c" creates "a", then "a/b", then
    // "a/b/c".
    if (parent != path && parent != "." && parent != "/") makeDirectories(parent);
    // EEXIST is tolerated so a directory made concurrently by another process does not fail. The
    // requested mode 0777 is reduced by the creation mask.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw HException("cannot create directory " + path + ": " + std::strerror(errno));
}

}  // namespace orrin
