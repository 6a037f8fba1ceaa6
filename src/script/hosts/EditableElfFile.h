// An ELF executable that a script reads and patches by target address:
// words and bytes of its loadable program headers or sections, symbol values,
// checksums over address ranges, and writing the patched file back.
#pragma once

#include "objfile/ElfFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orrin::hosts {

// How an address is looked up: through the PT_LOAD program headers at their
// virtual (p_vaddr) or physical (p_paddr) addresses, or through the allocated
// sections at sh_addr (where virtual and physical are the same).
struct ElfAddressing {
    bool virtualNotPhysical = true;
    bool programNotSection = true;
};

// A program header or section as scripts see it.
struct ElfRegion {
    uint32_t start = 0;
    // The memory it occupies: p_memsz or sh_size (more than data for .bss).
    uint32_t size = 0;
    std::vector<uint8_t> data;
};

class EditableElfFile {
public:
    // Throws the reader's HException messages; a failed load leaves the file empty.
    void load(const std::string& path);
    // Writes the (patched) image; messages as the reader's save.
    void save(const std::string& path) const;
    bool loaded() const { return !image_.empty(); }
    size_t imageSize() const { return image_.size(); }

    // Words in the file's own byte order, through the program headers.
    uint32_t peekUint32(uint32_t address, bool virtualNotPhysical) const;
    void pokeUint32(uint32_t address, uint32_t value, bool virtualNotPhysical);

    // Without `padding` every byte of the range must come from the file; with
    // it, bytes without file data read as the padding.
    std::vector<uint8_t> peekBytes(uint32_t address, uint64_t length, ElfAddressing addressing,
                                   std::optional<uint8_t> padding) const;
    // Every byte written must land in file data (through the program headers).
    void pokeBytes(uint32_t address, const std::vector<uint8_t>& bytes, bool virtualNotPhysical);
    // CRC-32/BZIP2 of the bytes peekBytes would return, computed without
    // building them.
    uint32_t crc32(uint32_t address, uint64_t length, ElfAddressing addressing,
                   std::optional<uint8_t> padding) const;

    // The symbol's value (ARM code symbols without the Thumb bit), or none.
    std::optional<uint32_t> symbolValue(const std::string& name) const;
    bool isLittleEndian() const;
    uint32_t entryPoint() const;
    // The PT_LOAD header whose [p_vaddr, p_vaddr + p_memsz) holds the address,
    // with its file bytes and memory size.
    std::optional<ElfRegion> findProgram(uint32_t address) const;
    std::optional<ElfRegion> section(const std::string& name) const;

private:
    // A run of file bytes placed at an address.
    struct Placement {
        uint64_t start;
        size_t fileOffset;
        size_t size;
    };
    using Visit = std::function<void(uint64_t from, uint64_t to, size_t fileOffset)>;

    void requireLoaded() const;
    void reparse(std::vector<uint8_t> image);
    void collectPlacements();
    const std::vector<Placement>& placements(ElfAddressing addressing) const;
    // Calls `visit` for each overlap of [address, end) with a placement, in
    // placement order, and returns the number of bytes of the range covered.
    uint64_t visitOverlaps(uint64_t address, uint64_t end, ElfAddressing addressing,
                           const Visit& visit) const;
    void requireCovered(const char* what, uint32_t address, uint64_t length, ElfAddressing addressing) const;
    bool touchesStructure(size_t fileOffset, size_t length) const;

    orrin::ElfFile elf_;
    // The bytes pokes change; elf_ holds the layout read from them.
    std::vector<uint8_t> image_;
    std::string path_;
    std::vector<Placement> programsVirtual_, programsPhysical_, sections_;
    // File ranges that hold headers and tables: a poke there changes the layout.
    std::vector<std::pair<size_t, size_t>> structure_;
};

}  // namespace orrin::hosts
