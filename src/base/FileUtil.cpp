#include "base/FileUtil.h"

#include "base/HException.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orrin {
namespace {

// Closes a descriptor when it leaves scope.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

bool readAll(int fd, std::vector<uint8_t>& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out.clear();
    if (S_ISREG(st.st_mode)) out.reserve(size_t(st.st_size));
    uint8_t chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return !S_ISREG(st.st_mode) || out.size() >= size_t(st.st_size);
}

}  // namespace

bool tryReadFile(const std::string& path, std::vector<uint8_t>& out) {
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return false;
    return readAll(fd.fd, out);
}

bool tryReadFile(const std::string& path, ByteBuffer& out) {
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {  // a pipe or device: the size is not known up front
        std::vector<uint8_t> bytes;
        if (!readAll(fd.fd, bytes)) return false;
        out = ByteBuffer(bytes.size());
        std::copy(bytes.begin(), bytes.end(), out.data());
        return true;
    }
    const size_t expected = size_t(st.st_size);
    out = ByteBuffer(expected);
    size_t done = 0;
    while (done < expected) {
        ssize_t n = ::read(fd.fd, out.data() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    out.setSize(done);
    return done == expected;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) throw HException("cannot open " + path);
    std::vector<uint8_t> data;
    if (!readAll(fd.fd, data)) throw HException("cannot read " + path);
    return data;
}

std::string readFileText(const std::string& path) {
    auto bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    std::string dir = directoryOf(path_);
    tempPath_ = joinPath(dir, "." + fileNameOf(path_) + ".tmpXXXXXX");
    std::vector<char> name(tempPath_.begin(), tempPath_.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw HException("cannot write " + path_ + ": " + std::strerror(errno));
    tempPath_ = name.data();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tempPath_.c_str());
    }
}

void AtomicFileWriter::write(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HException("cannot write " + path_ + ": " + std::strerror(errno));
        }
        p += n;
        length -= size_t(n);
    }
}

void AtomicFileWriter::commit() {
    // Keep the permissions of the file being replaced, else the usual 0666 & ~umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        throw HException("cannot write " + path_ + ": " + std::strerror(errno));
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        ::unlink(tempPath_.c_str());
        throw HException("cannot write " + path_ + ": " + std::strerror(errno));
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tempPath_.c_str());
        throw HException("cannot write " + path_ + ": " + std::strerror(err));
    }
}

void writeFileAtomic(const std::string& path, std::string_view data) {
    AtomicFileWriter writer(path);
    writer.write(data);
    writer.commit();
}

void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
    writeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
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
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (name.empty()) return dir;
    if (name[0] == '/' || dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string cleanPath(const std::string& path) {
    if (path.empty()) return path;
    bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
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
    return result.empty() ? "." : result;
}

void makeDirectories(const std::string& path) {
    if (path.empty() || isDirectory(path)) return;
    std::string parent = directoryOf(path);
    if (parent != path && parent != "." && parent != "/") makeDirectories(parent);
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw HException("cannot create directory " + path + ": " + std::strerror(errno));
}

}  // namespace orrin
