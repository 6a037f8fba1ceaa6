// A file named on the command line is tried before a library reads it, so
// that a missing or unreadable input is reported before any work starts, in
// the words of the library that would have read it ("missing.xml does not
// exist", "Cannot open x.ld for reading: Permission denied"), with the
// system's reason after them where those words do not already say it.
#pragma once

#include "Command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace orrin::cli {

// What reads the file, which decides the words of the error.
enum class InputKind {
    LoadFile,        // load files and ELF files: "cannot open PATH: REASON"
    Solution,        // "PATH does not exist", "PATH cannot access: REASON"
    LinkerScript,    // "Cannot open PATH for reading: REASON"
    PackageArchive,  // "PATH does not exist", "cannot read PATH: REASON"
    PackageSource,   // a file to pack: "cannot read PATH: REASON"
    StaplProgram,    // "Can't open file PATH: REASON"
    ForthSource,     // "PATH: non-existent file", "PATH: file I/O exception: REASON"
    Other,           // "cannot open PATH: REASON"
};

namespace detail {

inline std::string inputError(const std::string& path, InputKind kind, int error) {
    const std::string reason = std::strerror(error);
    const bool missing = error == ENOENT;
    switch (kind) {
        case InputKind::Solution:
            return missing ? path + " does not exist" : path + " cannot access: " + reason;
        case InputKind::LinkerScript:
            return "Cannot open " + path + " for reading: " + reason;
        case InputKind::PackageArchive:
            return missing ? path + " does not exist" : "cannot read " + path + ": " + reason;
        case InputKind::PackageSource:
            return "cannot read " + path + ": " + reason;
        case InputKind::StaplProgram:
            return "Can't open file " + path + ": " + reason;
        case InputKind::ForthSource:
            return missing ? path + ": non-existent file" : path + ": file I/O exception: " + reason;
        case InputKind::LoadFile:
        case InputKind::Other:
            break;
    }
    return "cannot open " + path + ": " + reason;
}

}  // namespace detail

// Throws CommandError in the words of `kind` when `path` cannot be opened
// for reading. "-" (standard input) and a symbolic link whose target is
// missing pass: what to do with those is the command's own decision.
inline void checkInputFile(const std::string& path, InputKind kind) {
    if (path == "-") return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Opening a FIFO's read end, even for a moment, lets a waiting writer
        // write and leave, and what it wrote is dropped when the check
        // closes it: the real read would then wait for ever. Only the
        // permission is checked.
        if (::access(path.c_str(), R_OK) == 0) return;
        throw CommandError(detail::inputError(path, kind, errno));
    }
    // Non-blocking, so that a device that waits for a peer does not stop the check.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    int error = errno;
    if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return;
    throw CommandError(detail::inputError(path, kind, error));
}

}  // namespace orrin::cli
