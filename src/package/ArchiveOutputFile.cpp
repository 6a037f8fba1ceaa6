/*
 * Writes an archive through a hidden temporary file that mkostemp makes in the target's directory,
 * named after the target with a random suffix, so the rename in commit() stays within one
 * directory. Until commit() succeeds, the destructor closes and removes the temporary, leaving any
 * existing target untouched.
 */
#include "package/ArchiveOutputFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orrin {

ArchiveOutputFile::ArchiveOutputFile(std::string path) : path_(std::move(path)) {
    std::string pattern = joinPath(directoryOf(path_), "." + fileNameOf(path_) + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw HException("cannot open output file");
    tempPath_ = name.data();
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        ::unlink(tempPath_.c_str());
        throw HException("cannot open output file");
    }
}

ArchiveOutputFile::~ArchiveOutputFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        ::unlink(tempPath_.c_str());
    }
}

void ArchiveOutputFile::commit() {
    auto fail = [this](int error) {
        return HException("cannot write " + path_ + ": " + std::strerror(error));
    };
    // Keep the permissions of the archive being replaced, else 0666 & ~umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int fd = ::fileno(file_);
    if (std::fflush(file_) != 0 || std::ferror(file_)) throw fail(errno);
    ::fchmod(fd, mode);
    // EINVAL, returned for files that cannot be synced, is tolerated; other errors stop before the
    // rename.
    if (::fsync(fd) != 0 && errno != EINVAL) throw fail(errno);
    FILE* file = file_;
    // Cleared before fclose so the destructor neither closes the stream twice nor repeats the
    // unlink done here.
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        int error = errno;
        ::unlink(tempPath_.c_str());
        throw fail(error);
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int error = errno;
        ::unlink(tempPath_.c_str());
        throw fail(error);
    }
}

}  // namespace orrin
