/*
 * Opens a file read-only, checks that it is regular, and maps its full size as private read-only
 * pages. The descriptor closes on return, and the mapping stays valid without it.
 */
#include "base/MappedFile.h"

#include "base/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace orrin {

std::optional<MappedFile> MappedFile::open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    // mmap refuses a zero length, so an empty file gives an empty MappedFile with no mapping.
    if (info.st_size == 0) return MappedFile();
    void* address = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) return std::nullopt;
    return MappedFile(UniqueMapping(address, size_t(info.st_size)));
}

}  // namespace orrin
