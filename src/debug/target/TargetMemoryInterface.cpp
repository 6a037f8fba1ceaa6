/*
 * Builds typed, filled, searched and checksummed memory access on top of two byte primitives,
 * readBytes and writeBytes, plus the overridable read and write. Each operation first rejects
 * ranges that would run past the 32-bit top. It then splits the work into fixed-size blocks held
 * in a buffer, kTransferBlock for typed transfers and kVerifyBlock for read-backs. Multi-byte
 * values are encoded or decoded in the byte order set by setBigEndian. The memory-map queries walk
 * the memoryMap_ vector in its stored order.
 */
#include "debug/target/TargetMemoryInterface.h"

#include "base/ByteOrder.h"
#include "base/Crc32.h"
#include "base/HException.h"
#include "debug/expressions/MemoryAccessException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orrin {
namespace {

void checkRange(uint32_t address, uint64_t bytes) {
    TargetMemoryInterface::requireWithinAddressSpace(address, bytes);
}

[[noreturn]] void throwReadFailure(uint32_t address);

}  // namespace

// The sum is taken in 64 bits so it cannot wrap. 0xFFFFFFF0 + 16 ends exactly at 2^32 and passes;
// 0xFFFFFFF0 + 17 throws.
void TargetMemoryInterface::requireWithinAddressSpace(uint32_t address, uint64_t bytes) {
    if (uint64_t(address) + bytes > (uint64_t(1) << 32)) {
        char message[96];
        std::snprintf(message, sizeof message, "address range 0x%08X + %llu runs past 0xFFFFFFFF", address,
                      static_cast<unsigned long long>(bytes));
        throw HException(message);
    }
}

// Each step jumps to the end of the range holding `at`, so adjacent ranges chain together.
// Example: with [0x0,0x100) and [0x100,0x200), address 0x80 and length 0x100 visits 0x80, then
// 0x100, then 0x200 ≥ 0x180, giving true. A gap returns false, and length 0 returns true.
bool TargetMemoryInterface::coveredByMemoryMap(uint32_t address, uint32_t length) const {
    uint64_t at = address, end = uint64_t(address) + length;
    while (at < end) {
        const TargetMemoryRange* range = memoryRangeAt(uint32_t(at));
        if (range == nullptr) return false;
        at = range->end();
    }
    return true;
}

namespace {

[[noreturn]] void throwReadFailure(uint32_t address) {
    char message[64];
    std::snprintf(message, sizeof message, "cannot read target memory at 0x%08X", address);
    throw MemoryAccessException(message);
}

template <class T>
void encode(uint8_t* out, T value, Endian e) {
    if constexpr (sizeof(T) == 2)
        writeU16(out, value, e);
    else
        writeU32(out, value, e);
}

template <class T>
T decode(const uint8_t* in, Endian e) {
    if constexpr (sizeof(T) == 2)
        return readU16(in, e);
    else
        return readU32(in, e);
}

}  // namespace

// The buffer is only as large as the first block, so short checks stay small. A failed read and a
// mismatch both return false and cannot be told apart. Blocks before a failure have already been
// compared.
bool TargetMemoryInterface::verifyBytes(uint32_t address, uint32_t length, const uint8_t* data) {
    checkRange(address, length);
    std::vector<uint8_t> actual(std::min(length, kVerifyBlock));
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(length - done, kVerifyBlock);
        if (!read(address + done, n, actual.data())) return false;
        if (std::memcmp(actual.data(), data + done, n) != 0) return false;
        done += n;
    }
    return true;
}

bool TargetMemoryInterface::verify(uint32_t address, uint32_t length, const uint8_t* data) {
    // The qualified call bypasses virtual dispatch, so a subclass that overrides verifyBytes does
    // not change what verify does.
    return TargetMemoryInterface::verifyBytes(address, length, data);
}

bool TargetMemoryInterface::fillBytes(uint32_t address, uint32_t length, uint8_t value) {
    return fillValue<uint8_t>(address, length, value);
}

// Reports the requested range unchanged as the range erased.
bool TargetMemoryInterface::eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart,
                                       uint32_t* erasedLength) {
    if (erasedStart) *erasedStart = address;
    if (erasedLength) *erasedLength = length;
    return true;
}

bool TargetMemoryInterface::blankCheck(uint32_t, uint32_t) {
    throw HException("Blank check not possible on this target interface");
}

// Values are encoded into the stack block and sent through writeBytes, not write. Example:
// uint16_t with count 300 gives 128 values per block, so the blocks hold 128, 128 and 44 values at
// offsets 0, 256 and 512. The first failed block returns false, and earlier blocks stay written.
template <class T>
bool TargetMemoryInterface::writeValues(uint32_t address, uint32_t count, const T* values) {
    checkRange(address, uint64_t(count) * sizeof(T));
    const Endian e = bigEndian_ ? Endian::Big : Endian::Little;
    constexpr uint32_t perBlock = kTransferBlock / sizeof(T);
    uint8_t block[kTransferBlock];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(count - done, perBlock);
        for (uint32_t i = 0; i < n; ++i) encode<T>(block + i * sizeof(T), values[done + i], e);
        if (!writeBytes(address + done * sizeof(T), n * sizeof(T), block)) return false;
        done += n;
    }
    return true;
}

// Mirrors writeValues, reading each block through readBytes before decoding it. On failure,
// `values` holds the blocks decoded so far.
template <class T>
bool TargetMemoryInterface::readValues(uint32_t address, uint32_t count, T* values) {
    checkRange(address, uint64_t(count) * sizeof(T));
    const Endian e = bigEndian_ ? Endian::Big : Endian::Little;
    constexpr uint32_t perBlock = kTransferBlock / sizeof(T);
    uint8_t block[kTransferBlock];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(count - done, perBlock);
        if (!readBytes(address + done * sizeof(T), n * sizeof(T), block)) return false;
        for (uint32_t i = 0; i < n; ++i) values[done + i] = decode<T>(block + i * sizeof(T), e);
        done += n;
    }
    return true;
}

// The pattern block is built once and reused. Each write sends only its first n*sizeof(T) bytes.
template <class T>
bool TargetMemoryInterface::fillValue(uint32_t address, uint32_t count, T value) {
    checkRange(address, uint64_t(count) * sizeof(T));
    constexpr uint32_t perBlock = kTransferBlock / sizeof(T);
    uint8_t block[kTransferBlock];
    for (uint32_t i = 0; i < perBlock; ++i) {
        if constexpr (sizeof(T) == 1)
            block[i] = value;
        else
            encode<T>(block + i * sizeof(T), value, bigEndian_ ? Endian::Big : Endian::Little);
    }
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(count - done, perBlock);
        if (!writeBytes(address + done * sizeof(T), n * sizeof(T), block)) return false;
        done += n;
    }
    return true;
}

bool TargetMemoryInterface::writeUint16s(uint32_t address, uint32_t count, const uint16_t* values) {
    return writeValues(address, count, values);
}
bool TargetMemoryInterface::readUint16s(uint32_t address, uint32_t count, uint16_t* values) {
    return readValues(address, count, values);
}
bool TargetMemoryInterface::fillUint16(uint32_t address, uint32_t count, uint16_t value) {
    return fillValue(address, count, value);
}
bool TargetMemoryInterface::writeUint32s(uint32_t address, uint32_t count, const uint32_t* values) {
    return writeValues(address, count, values);
}
bool TargetMemoryInterface::readUint32s(uint32_t address, uint32_t count, uint32_t* values) {
    return readValues(address, count, values);
}
bool TargetMemoryInterface::fillUint32(uint32_t address, uint32_t count, uint32_t value) {
    return fillValue(address, count, value);
}

// readBytes is called directly with no range check. A single byte at any 32-bit address ends at or
// below 2^32.
uint8_t TargetMemoryInterface::readUint8(uint32_t address) {
    uint8_t value = 0;
    if (!readBytes(address, 1, &value)) throwReadFailure(address);
    return value;
}

uint16_t TargetMemoryInterface::readUint16(uint32_t address) {
    uint16_t value = 0;
    if (!readUint16s(address, 1, &value)) throwReadFailure(address);
    return value;
}

uint32_t TargetMemoryInterface::readUint32(uint32_t address) {
    uint32_t value = 0;
    if (!readUint32s(address, 1, &value)) throwReadFailure(address);
    return value;
}

// Goes through the overridable write() rather than writeBytes, unlike writeUint32.
bool TargetMemoryInterface::writeWord(uint32_t address, uint32_t value) {
    checkRange(address, 4);
    uint8_t bytes[4];
    writeU32(bytes, value, bigEndian_ ? Endian::Big : Endian::Little);
    return write(address, 4, bytes);
}

uint32_t TargetMemoryInterface::readWord(uint32_t address) {
    checkRange(address, 4);
    uint8_t bytes[4];
    if (!read(address, 4, bytes)) throwReadFailure(address);
    return readU32(bytes, bigEndian_ ? Endian::Big : Endian::Little);
}

// Reads up to 64 words at a time. A read failure throws, which keeps it distinct from a mismatch
// (false). count 0 returns true.
bool TargetMemoryInterface::compareWords(uint32_t address, uint32_t count, uint32_t value) {
    std::vector<uint32_t> words(std::min<uint32_t>(count, kTransferBlock / 4));
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min<uint32_t>(count - done, uint32_t(words.size()));
        if (!readUint32s(address + done * 4, n, words.data())) throwReadFailure(address + done * 4);
        for (uint32_t i = 0; i < n; ++i)
            if (words[i] != value) return false;
        done += n;
    }
    return true;
}

// The result is an offset from `address`, not an absolute address. A failed read throws rather
// than reporting "not found".
template <class Match>
uint32_t TargetMemoryInterface::findFirst(uint32_t address, uint32_t length, Match match) {
    checkRange(address, length);
    uint8_t block[kVerifyBlock];
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(length - done, kVerifyBlock);
        if (!read(address + done, n, block)) throwReadFailure(address + done);
        for (uint32_t i = 0; i < n; ++i)
            if (match(block[i])) return done + i;
        done += n;
    }
    return length;
}

uint32_t TargetMemoryInterface::findByte(uint32_t address, uint32_t length, uint8_t value) {
    return findFirst(address, length, [value](uint8_t b) { return b == value; });
}

uint32_t TargetMemoryInterface::findNotByte(uint32_t address, uint32_t length, uint8_t value) {
    return findFirst(address, length, [value](uint8_t b) { return b != value; });
}

// Reads the range in kVerifyBlock chunks through read() and feeds each chunk into the running CRC.
uint32_t TargetMemoryInterface::crc32(uint32_t address, uint32_t length) {
    checkRange(address, length);
    Crc32Bzip2 crc;
    uint8_t block[kVerifyBlock];
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(length - done, kVerifyBlock);
        if (!read(address + done, n, block)) throwReadFailure(address + done);
        crc.update(block, n);
        done += n;
    }
    return crc.value();
}

// The whole range must fit inside one entry. A range spanning two adjacent entries is false here
// but true for coveredByMemoryMap.
bool TargetMemoryInterface::isInMemoryMap(uint32_t address, uint32_t length) const {
    return std::any_of(memoryMap_.begin(), memoryMap_.end(),
                       [&](const TargetMemoryRange& r) { return r.contains(address, length); });
}

// With overlapping entries, the first one in map order wins.
const TargetMemoryRange* TargetMemoryInterface::memoryRangeAt(uint32_t address) const {
    for (const auto& r : memoryMap_)
        if (r.contains(address, 1)) return &r;
    return nullptr;
}

}  // namespace orrin
