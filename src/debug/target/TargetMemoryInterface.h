// Byte-addressed target memory. A concrete memory supplies writeBytes and
// readBytes (and erase where it has erasable memory); everything else here
// is built on those two: typed accessors in the target's byte order, fills,
// verify, searches and checksums, each split into bounded transfers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {

// One range of the target's memory map.
struct TargetMemoryRange {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string name;         // "FLASH", "RAM": used in progress messages
    bool erasable = false;    // flash: must be erased before it is written
    uint32_t eraseBlock = 0;  // erase granularity in bytes (0: none)

    uint64_t end() const { return uint64_t(start) + length; }
    bool contains(uint32_t address, uint32_t size) const {
        return address >= start && uint64_t(address) + size <= end();
    }
};

class TargetMemoryInterface {
public:
    // Typed and filled transfers go out in blocks of this many bytes.
    static constexpr uint32_t kTransferBlock = 256;
    // verify() reads back at most this many bytes at a time.
    static constexpr uint32_t kVerifyBlock = 1024;

    TargetMemoryInterface() = default;
    TargetMemoryInterface(const TargetMemoryInterface&) = delete;
    TargetMemoryInterface& operator=(const TargetMemoryInterface&) = delete;
    virtual ~TargetMemoryInterface() = default;

    // The two primitives. Both return false (or throw HException with the
    // target's message) when the target refuses the access.
    virtual bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) = 0;
    virtual bool readBytes(uint32_t address, uint32_t length, uint8_t* data) = 0;

    // Reads the range back through read() and compares.
    virtual bool verifyBytes(uint32_t address, uint32_t length, const uint8_t* data);
    virtual bool write(uint32_t address, uint32_t length, const uint8_t* data) {
        return writeBytes(address, length, data);
    }
    // The write a download uses; a memory with a faster programming path
    // overrides this one only.
    virtual bool writeForDownload(uint32_t address, uint32_t length, const uint8_t* data) {
        return write(address, length, data);
    }
    // The bytes a download hands to writeForDownload at a time.
    virtual uint32_t downloadBlockSize() const { return kTransferBlock; }
    // Runs once every byte of a download is written, before the download
    // counts as done: a memory that programs at the end does it here and
    // throws HException when that fails.
    virtual void finishDownload() {}
    virtual bool read(uint32_t address, uint32_t length, uint8_t* data) {
        return readBytes(address, length, data);
    }
    bool fillBytes(uint32_t address, uint32_t length, uint8_t value);
    // False at the first block that differs.
    virtual bool verify(uint32_t address, uint32_t length, const uint8_t* data);

    virtual void beginErase() {}
    virtual void endErase() {}
    // Erases the range; the range really erased (widened to whole erase
    // blocks where the memory needs it) comes back through the optional
    // out-parameters. By default nothing needs erasing.
    virtual bool eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart = nullptr,
                            uint32_t* erasedLength = nullptr);
    virtual bool eraseAll() { return true; }
    // True when programming needs an erase first.
    virtual bool needsErase() const { return needsErase_; }
    // Throws HException "Blank check not possible on this target interface".
    virtual bool blankCheck(uint32_t address, uint32_t length);

    bool writeUint16s(uint32_t address, uint32_t count, const uint16_t* values);
    bool readUint16s(uint32_t address, uint32_t count, uint16_t* values);
    bool fillUint16(uint32_t address, uint32_t count, uint16_t value);
    bool writeUint32s(uint32_t address, uint32_t count, const uint32_t* values);
    bool readUint32s(uint32_t address, uint32_t count, uint32_t* values);
    bool fillUint32(uint32_t address, uint32_t count, uint32_t value);

    // Single values; the readers throw MemoryAccessException when the read fails.
    bool writeUint8(uint32_t address, uint8_t value) { return writeBytes(address, 1, &value); }
    uint8_t readUint8(uint32_t address);
    bool writeUint16(uint32_t address, uint16_t value) { return writeUint16s(address, 1, &value); }
    uint16_t readUint16(uint32_t address);
    bool writeUint32(uint32_t address, uint32_t value) { return writeUint32s(address, 1, &value); }
    uint32_t readUint32(uint32_t address);
    // A word of the target's natural width (32 bits here).
    virtual bool writeWord(uint32_t address, uint32_t value);
    virtual uint32_t readWord(uint32_t address);
    bool fillWords(uint32_t address, uint32_t count, uint32_t value) {
        return fillUint32(address, count, value);
    }
    // True when all `count` words equal `value`.
    bool compareWords(uint32_t address, uint32_t count, uint32_t value);

    // Index of the first byte equal (not equal) to `value`, `length` when
    // there is none; reads in blocks.
    uint32_t findByte(uint32_t address, uint32_t length, uint8_t value);
    uint32_t findNotByte(uint32_t address, uint32_t length, uint8_t value);
    // CRC-32/BZIP2 of the range (0 for an empty one).
    uint32_t crc32(uint32_t address, uint32_t length);

    bool isBigEndian() const { return bigEndian_; }
    void setBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }
    // Throws HException when the range runs past the top of the 32-bit
    // address space, so that no transfer or erase wraps round to address 0.
    static void requireWithinAddressSpace(uint32_t address, uint64_t bytes);
    // True when every byte of the range lies in some range of the memory map.
    bool coveredByMemoryMap(uint32_t address, uint32_t length) const;
    // True when the range lies inside one range of the memory map.
    bool isInMemoryMap(uint32_t address, uint32_t length) const;
    // The range holding `address`, or null.
    const TargetMemoryRange* memoryRangeAt(uint32_t address) const;
    const std::vector<TargetMemoryRange>& memoryMap() const { return memoryMap_; }
    void setMemoryMap(std::vector<TargetMemoryRange> map) { memoryMap_ = std::move(map); }

    // Preferred granularities; -1 means no preference.
    virtual int64_t eraseBlockSize() const { return -1; }
    virtual int64_t programBlockSize() const { return -1; }
    virtual int64_t readBlockSize() const { return -1; }
    virtual int64_t verifyBlockSize() const { return -1; }
    virtual int64_t checksumBlockSize() const { return -1; }

protected:
    bool bigEndian_ = false;
    bool needsErase_ = false;
    std::vector<TargetMemoryRange> memoryMap_;

private:
    template <class T>
    bool writeValues(uint32_t address, uint32_t count, const T* values);
    template <class T>
    bool readValues(uint32_t address, uint32_t count, T* values);
    template <class T>
    bool fillValue(uint32_t address, uint32_t count, T value);
    template <class Match>
    uint32_t findFirst(uint32_t address, uint32_t length, Match match);
};

}  // namespace orrin
