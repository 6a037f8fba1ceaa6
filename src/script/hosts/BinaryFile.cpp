/*
 * Keeps a file's bytes in one vector and gives bounds-checked reads and writes of 32-bit words,
 * byte ranges and checksums over it. Every offset access first passes checkRange with the method's
 * name, so an out-of-range request throws before any byte changes. load and resize are held to
 * kMaxByteImageSize through checkImageSize.
 */
#include "script/hosts/BinaryFile.h"

#include "base/ByteOrder.h"
#include "base/Crc32.h"
#include "base/FileUtil.h"
#include "base/HException.h"
#include "script/hosts/HostLimits.h"

#include <sys/stat.h>
#include <algorithm>
#include <string_view>

namespace orrin::hosts {

namespace {

Endian endianOf(bool littleEndian) {
    return littleEndian ? Endian::Little : Endian::Big;
}

// The caller must already have range-checked offset and length. The view borrows the vector's
// storage, so it is valid only while the vector is unchanged.
std::string_view viewOf(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length) {
    return {reinterpret_cast<const char*>(bytes.data()) + offset, size_t(length)};
}

}  // namespace

void BinaryFile::load(const std::string& path) {
    // Refuse an oversized file before reading it rather than after.
    struct stat info {};
    // stat gives a meaningful size only for a regular file. When stat fails or the path is a
    // stream, this early check is skipped and the cap passed to readFileBytes applies instead.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        checkImageSize(path.c_str(), uint64_t(info.st_size));
    // A stream (a pipe, a device) meets the same limit while it is read.
    std::vector<uint8_t> bytes = readFileBytes(path, kMaxByteImageSize);
    checkImageSize(path.c_str(), bytes.size());
    // bytes_ is assigned only after reading and the size check succeed, so a failed load leaves
    // the previous contents in place.
    bytes_ = std::move(bytes);
}

void BinaryFile::save(const std::string& path) const {
    writeFileAtomic(path, bytes_);
}

void BinaryFile::saveRange(const std::string& path, uint64_t offset, uint64_t length) const {
    checkRange("saveRange", offset, length, bytes_.size());
    writeFileAtomic(path, viewOf(bytes_, offset, length));
}

uint32_t BinaryFile::peekUint32(uint64_t offset, bool littleEndian) const {
    checkRange("peekUint32", offset, 4, bytes_.size());
    return readU32(bytes_.data() + offset, endianOf(littleEndian));
}

void BinaryFile::pokeUint32(uint64_t offset, uint32_t value, bool littleEndian) {
    checkRange("pokeUint32", offset, 4, bytes_.size());
    writeU32(bytes_.data() + offset, value, endianOf(littleEndian));
}

std::vector<uint8_t> BinaryFile::peekBytes(uint64_t offset, uint64_t length) const {
    checkRange("peekBytes", offset, length, bytes_.size());
    auto first = bytes_.begin() + std::ptrdiff_t(offset);
    return {first, first + std::ptrdiff_t(length)};
}

void BinaryFile::pokeBytes(uint64_t offset, const std::vector<uint8_t>& bytes) {
    checkRange("pokeBytes", offset, bytes.size(), bytes_.size());
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + std::ptrdiff_t(offset));
}

uint32_t BinaryFile::crc32(uint64_t offset, uint64_t length) const {
    checkRange("crc32", offset, length, bytes_.size());
    return Crc32Bzip2::compute(bytes_.data() + offset, size_t(length));
}

void BinaryFile::resize(uint64_t length, uint8_t fill) {
    // The limit is checked before resizing, so an oversized length throws with the data unchanged.
    // Shrinking keeps the leading bytes.
    checkImageSize("resize", length);
    bytes_.resize(size_t(length), fill);
}

}  // namespace orrin::hosts
