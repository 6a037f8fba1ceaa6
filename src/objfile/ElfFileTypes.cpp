/*
 * Classifies a file from its first bytes. The ar magic is tested first, then the ELF magic with at
 * least 18 bytes, and e_type is read in the byte order EI_DATA names. The three kinds are
 * function-local statics, so the returned pointers stay valid for the program's life and are equal
 * across calls.
 */
#include "objfile/ElfFileTypes.h"

#include "base/ByteOrder.h"

#include <algorithm>
#include <string_view>

namespace orrin {

const ElfFileType* elfFileTypeOf(std::span<const uint8_t> bytes) {
    static const ElfObjectFileType object;
    static const ElfArchiveFileType archive;
    static const ElfExecutableFileType executable;

    constexpr std::string_view kArchiveMagic = "!<arch>\n";
    if (bytes.size() >= kArchiveMagic.size() &&
        std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), bytes.begin()))
        return &archive;
    // e_type sits at offset 16, in the byte order named by EI_DATA.
    if (bytes.size() < 18 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return nullptr;
    // EI_DATA 1 selects little-endian; any other value is read as big-endian.
    uint16_t type = readU16(bytes.data() + 16, bytes[5] == 1 ? Endian::Little : Endian::Big);
    if (type == 1) return &object;
    // ET_EXEC and ET_DYN are both listed as executables; every other e_type gives null.
    if (type == 2 || type == 3) return &executable;
    return nullptr;
}

}  // namespace orrin
