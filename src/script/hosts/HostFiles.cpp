/*
 * Implements the script-facing file operations on POSIX calls and the base file helpers. Every
 * failure becomes an HException built by fail, naming the operation, the path and the strerror
 * text. Reads go through readLimited, which checks the size from stat against kMaxByteImageSize
 * before reading and the byte count again after. Whole-file writes and copies go through
 * writeFileAtomic, and only appends write the target in place.
 */
#include "script/hosts/HostFiles.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "script/hosts/HostLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orrin::hosts {

namespace {

// Callers pass errno straight from the failing call, or a fixed code such as EISDIR when the call
// succeeded but the file is of the wrong kind.
[[noreturn]] void fail(const char* operation, const std::string& path, int error) {
    throw HException(std::string(operation) + " " + path + ": " + std::strerror(error));
}

// Size of a regular file; throws for missing files and directories.
uint64_t regularFileSize(const char* operation, const std::string& path) {
    // stat follows symbolic links, so a link to a regular file reports that file's size; devices
    // and other non-directories pass with whatever st_size holds.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail(operation, path, errno);
    if (S_ISDIR(info.st_mode)) fail(operation, path, EISDIR);
    return uint64_t(info.st_size);
}

std::vector<uint8_t> readLimited(const char* operation, const std::string& path) {
    // The first check rejects a large file before any byte is read; the second applies the same
    // limit to the bytes actually read, which can differ from the stat size for files that change
    // or are not regular.
    checkImageSize(path.c_str(), regularFileSize(operation, path));
    std::vector<uint8_t> bytes = readFileBytes(path, kMaxByteImageSize);
    checkImageSize(path.c_str(), bytes.size());
    return bytes;
}

}  // namespace

void renameFile(const std::string& oldPath, const std::string& newPath) {
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0)
        fail("cannot rename", oldPath + " to " + newPath, errno);
}

void copyFile(const std::string& srcPath, const std::string& destPath) {
    // Called only for its checks: a missing source or a directory throws "cannot copy ..." before
    // anything is read or written.
    regularFileSize("cannot copy", srcPath);
    writeFileAtomic(destPath, readFileBytes(srcPath));
}

void removeFile(const std::string& path) {
    struct stat info {};
    // lstat, so a symbolic link is judged by itself and unlinked, while a real directory gets the
    // fixed EISDIR message rather than whatever unlink reports; if lstat fails, unlink runs and
    // its own errno (e.g. ENOENT) is reported.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) fail("cannot remove", path, EISDIR);
    if (::unlink(path.c_str()) != 0) fail("cannot remove", path, errno);
}

bool fileExists(const std::string& path) {
    return orrin::fileExists(path);
}

uint64_t fileSize(const std::string& path) {
    return regularFileSize("cannot get the size of", path);
}

void makeDirectory(const std::string& path) {
    makeDirectories(path);
}

void removeDirectory(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) fail("cannot remove directory", path, errno);
}

void writeStringToFile(const std::string& path, const std::string& text) {
    writeFileAtomic(path, text);
}

void appendStringToFile(const std::string& path, const std::string& text) {
    // Appending never rewrites what is already there, so it needs no temporary file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    // close is checked too, so a write error reported only at close is not lost; the errno of
    // whichever step failed goes into the message, e.g. "Is a directory" from open.
    if (!fd || !writeAll(fd.get(), text.data(), text.size()) || !fd.close())
        fail("cannot append to", path, errno);
}

std::string readStringFromFile(const std::string& path) {
    std::vector<uint8_t> bytes = readLimited("cannot read", path);
    return {bytes.begin(), bytes.end()};
}

void writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileAtomic(path, bytes);
}

std::vector<uint8_t> readBytesFromFile(const std::string& path) {
    return readLimited("cannot read", path);
}

}  // namespace orrin::hosts
