/*
 * Packs and unpacks 32-bit words at byte offsets of a growable byte array in either byte order,
 * after size and range checks from HostLimits.
 */
#include "script/hosts/ByteArrays.h"

#include "base/ByteOrder.h"
#include "script/hosts/HostLimits.h"

namespace orrin::hosts {

static Endian endianOf(bool littleEndian) {
    return littleEndian ? Endian::Little : Endian::Big;
}

void packU32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value, bool littleEndian) {
    // When the offset alone is over the limit, it is passed unchanged, so offset + 4 is never
    // computed where it could wrap.
    checkImageSize("packU32", offset > kMaxByteImageSize ? offset : offset + 4);
    // New bytes between the old end and the word are zero.
    if (bytes.size() < offset + 4) bytes.resize(size_t(offset + 4), 0);
    writeU32(bytes.data() + offset, value, endianOf(littleEndian));
}

uint32_t unpackU32(const std::vector<uint8_t>& bytes, uint64_t offset, bool littleEndian) {
    checkRange("unpackU32", offset, 4, bytes.size());
    return readU32(bytes.data() + offset, endianOf(littleEndian));
}

}  // namespace orrin::hosts
