// A program image put together from several load files and edited the way
// firmware builds need: inputs moved by an offset, address ranges cropped or
// excluded, holes filled, a checksum written into the image.
#pragma once

#include "objfile/LoadFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orrin {

class LoadFileImage : public StandardLoadFile {
public:
    // One past the highest address.
    static constexpr uint64_t kAddressSpaceEnd = uint64_t(1) << 32;

    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    // One section per run of bytes, in address order.
    bool readSections() override;

    // Copies every section of `file`, each address moved by `offset`; the
    // first input with an entry point gives the image's, moved likewise.
    // Within one input a later section replaces the bytes of an earlier one
    // (its reader has warned); bytes of two inputs that overlap are refused
    // with both names. Throws HException when a byte would land outside the
    // 32-bit address space.
    void add(LoadFileInterface& file, const std::string& name, int64_t offset = 0);

    // Keeps only the bytes in [start, end).
    void crop(uint64_t start, uint64_t end);
    // Drops the bytes in [start, end).
    void exclude(uint64_t start, uint64_t end) { removeRange(start, end); }
    // Sets every address in [start, end) that holds no byte to `value`.
    // Throws HException, before anything changes, when that would add more
    // than `maxBytes` bytes.
    void fill(uint8_t value, uint64_t start, uint64_t end, uint64_t maxBytes);
    // CRC-32/BZIP2 of the bytes in [start, end) in ascending address order;
    // addresses that hold no byte are skipped.
    uint32_t crc32(uint64_t start, uint64_t end) const;
    // Writes `value` as four bytes at `address`. Throws HException when they
    // would overwrite bytes of the image or leave the address space; `what`
    // names the value in that message.
    void insertWord(uint64_t address, uint32_t value, bool bigEndian, const std::string& what);

    bool empty() const { return runs_.empty(); }
    // Lowest address that holds a byte, and one past the highest (0 and 0
    // when empty).
    uint64_t lowestAddress() const;
    uint64_t endAddress() const;

private:
    struct Run {
        std::vector<uint8_t> bytes;
        size_t origin;  // index into origins_
    };
    using Runs = std::map<uint64_t, Run>;

    size_t originIndex(const std::string& name);
    // The first run that holds an address at or above `address`.
    Runs::iterator firstReaching(uint64_t address);
    Runs::const_iterator firstReaching(uint64_t address) const;
    void removeRange(uint64_t start, uint64_t end);
    void insertRun(uint64_t address, const uint8_t* data, size_t size, size_t origin);
    // Sections point into the runs: drop them whenever the runs change.
    void changed();

    Runs runs_;  // disjoint, keyed by first address
    std::vector<std::string> origins_;
};

}  // namespace orrin
