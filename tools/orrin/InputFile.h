// A file named on the command line is tried before a library reads it, so
// that a missing or unreadable input reads the same from every command:
// "cannot open x.hex: No such file or directory".
#pragma once

#include "Command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace orrin::cli {

// Throws CommandError "cannot open PATH: REASON" when `path` cannot be
// opened for reading. "-" (standard input) and a symbolic link whose target
// is missing pass: what to do with those is the command's own decision.
inline void checkInputFile(const std::string& path) {
    if (path == "-") return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Opening a FIFO's read end, even for a moment, lets a waiting writer
        // write and leave, and what it wrote is dropped when the check
        // closes it: the real read would then wait for ever. Only the
        // permission is checked.
        if (::access(path.c_str(), R_OK) == 0) return;
        throw CommandError("cannot open " + path + ": " + std::strerror(errno));
    }
    // Non-blocking, so that a device that waits for a peer does not stop the check.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    int error = errno;
    if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return;
    throw CommandError("cannot open " + path + ": " + std::strerror(error));
}

}  // namespace orrin::cli
