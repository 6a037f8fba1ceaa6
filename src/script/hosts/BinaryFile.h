// A file held in memory as bytes that a script reads, patches and writes
// back: firmware images, headers, calibration tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin::hosts {

class BinaryFile {
public:
    // Replaces the contents with the file's bytes. Throws HException
    // "cannot open <path>" / "cannot read <path>", or the size limit.
    void load(const std::string& path);
    // Writes all bytes, or [offset, offset + length), replacing `path` only
    // once the whole file is written.
    void save(const std::string& path) const;
    void saveRange(const std::string& path, uint64_t offset, uint64_t length) const;

    uint32_t peekUint32(uint64_t offset, bool littleEndian) const;
    void pokeUint32(uint64_t offset, uint32_t value, bool littleEndian);
    std::vector<uint8_t> peekBytes(uint64_t offset, uint64_t length) const;
    // Overwrites bytes in place; the range must lie within the data (resize
    // first to grow it).
    void pokeBytes(uint64_t offset, const std::vector<uint8_t>& bytes);
    // CRC-32/BZIP2 of [offset, offset + length).
    uint32_t crc32(uint64_t offset, uint64_t length) const;

    uint64_t length() const { return bytes_.size(); }
    // Cuts the data, or grows it with `fill` bytes, up to kMaxByteImageSize.
    void resize(uint64_t length, uint8_t fill);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace orrin::hosts
