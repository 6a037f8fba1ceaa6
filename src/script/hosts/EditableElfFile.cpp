/*
 * Keeps an editable copy of a loaded ELF file's bytes next to the parsed ElfFile and maps 32-bit
 * addresses to offsets in that copy. collectPlacements derives three address-to-offset lists from
 * the parse: loadable program data by virtual address, the same by physical address, and allocated
 * section data. It also lists the byte ranges the parser's view depends on. Reads and writes go
 * through visitOverlaps on the list chosen by ElfAddressing. A write that touches a structural
 * range goes to a copy and is parsed again, so the placements are rebuilt and a rejected image
 * leaves the old one. Most methods call requireLoaded first.
 */
#include "script/hosts/EditableElfFile.h"

#include "base/ByteOrder.h"
#include "base/Crc32.h"
#include "base/HException.h"
#include "script/hosts/HostLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orrin::hosts {

namespace {

// One past the highest 32-bit address.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

std::string hex(uint64_t value) {
    char text[24];
    // Zero-padded to at least eight hex digits, for example 0x20000000.
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// "0x20000000..0x20000003"
std::string rangeText(uint64_t address, uint64_t length) {
    // The end is inclusive: address 0x20000000 with length 4 ends at 0x20000003.
    return hex(address) + ".." + hex(address + length - 1);
}

void checkAddressRange(const char* what, uint64_t address, uint64_t length) {
    // The size limit is checked first, then the end. Address 0xFFFFFFFE with length 4 ends at
    // 0x100000002, which is past 2^32, so it is refused.
    checkImageSize(what, length);
    if (address + length > kAddressSpace)
        throw HException(std::string(what) + ": " + rangeText(address, length) +
                         " reaches past the 32-bit address space");
}

size_t offsetIn(const orrin::ElfFile& elf, const uint8_t* data) {
    // The pointer must point into the parser's current image. The result is an offset that is also
    // valid in image_, because image_ holds the same bytes.
    return size_t(data - elf.image().data());
}

}  // namespace

void EditableElfFile::requireLoaded() const {
    if (!loaded()) throw HException("no ELF file loaded");
}

void EditableElfFile::load(const std::string& path) {
    // Both are cleared before loading, so a failed load leaves nothing loaded. Because image_ is
    // empty, collectPlacements in the handler only empties the lists before the exception is
    // rethrown.
    image_.clear();
    path_.clear();
    try {
        elf_.load(path);
    } catch (...) {
        collectPlacements();
        throw;
    }
    // Edits go to this copy, while the parser keeps its own bytes. Offsets computed from the
    // parser's pointers still index image_, because the two images have the same layout.
    image_.assign(elf_.image().begin(), elf_.image().end());
    path_ = path;
    collectPlacements();
}

void EditableElfFile::save(const std::string& path) const {
    requireLoaded();
    ElfFile::saveImage(path, image_);
}

void EditableElfFile::reparse(std::vector<uint8_t> image) {
    // The parser gets its own copy, and image_ takes the new bytes only after the parse succeeds.
    // A failed parse therefore leaves image_ as it was.
    std::vector<uint8_t> copy = image;
    elf_.parse(std::move(copy), path_);
    image_ = std::move(image);
    collectPlacements();
}

void EditableElfFile::collectPlacements() {
    programsVirtual_.clear();
    programsPhysical_.clear();
    sections_.clear();
    structure_.clear();
    if (image_.empty()) return;

    for (const ElfProgram& p : elf_.programs()) {
        // Only PT_LOAD segments with file bytes are kept, and their length is dataSize. Any part
        // of memory size beyond the file bytes cannot be addressed.
        if (p.type != orrin::ElfFile::PT_LOAD || p.filesz == 0 || p.data == nullptr) continue;
        size_t offset = offsetIn(elf_, p.data);
        programsVirtual_.push_back({p.vaddr, offset, p.dataSize});
        programsPhysical_.push_back({p.paddr, offset, p.dataSize});
    }
    const ElfHeader& h = elf_.header();
    // Structure entries are (file offset, length): the file header, the program header table
    // (phnum entries) and the section header table.
    structure_.push_back({0, orrin::ElfFile::kHeaderSize});
    structure_.push_back({h.phoff, size_t(h.phnum) * orrin::ElfFile::kProgramHeaderSize});
    structure_.push_back({h.shoff, elf_.sectionCount() * orrin::ElfFile::kSectionHeaderSize});
    for (size_t i = 0; i < elf_.sectionCount(); ++i) {
        const ElfSection& s = *elf_.section(i);
        if (s.bytes().empty()) continue;
        size_t offset = offsetIn(elf_, s.bytes().data());
        // Only allocated sections that have file bytes and a non-zero size become section
        // placements.
        if ((s.flags & orrin::ElfFile::SHF_ALLOC) != 0 && s.size != 0 && s.type != orrin::ElfFile::SHT_NOBITS)
            sections_.push_back({s.address, offset, s.bytes().size()});
        // Symbol and string tables, notes and the like: the reader's layout
        // depends on them, loadable bytes it does not.
        if (!s.isProgramData) structure_.push_back({offset, s.bytes().size()});
    }
}

const std::vector<EditableElfFile::Placement>& EditableElfFile::placements(ElfAddressing addressing) const {
    // programNotSection picks the program lists, and virtualNotPhysical then picks the vaddr or
    // the paddr list.
    if (!addressing.programNotSection) return sections_;
    return addressing.virtualNotPhysical ? programsVirtual_ : programsPhysical_;
}

uint64_t EditableElfFile::visitOverlaps(uint64_t address, uint64_t end, ElfAddressing addressing,
                                        const Visit& visit) const {
    // Placements may overlap one another, so coverage is measured on the
    // merged intervals rather than by adding up overlaps.
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (const Placement& p : placements(addressing)) {
        // Each placement is clipped to [address, end). For example, a placement at 0x08000000 with
        // file offset 0x1000, asked for 0x08000080..0x08000090, yields file offset 0x1080.
        uint64_t from = std::max(p.start, address);
        uint64_t to = std::min(p.start + p.size, end);
        if (from >= to) continue;
        if (visit) visit(from, to, p.fileOffset + size_t(from - p.start));
        covered.push_back({from, to});
    }
    std::sort(covered.begin(), covered.end());
    uint64_t total = 0, reached = address;
    // Merging counts shared bytes once: [0,8) and [4,12) cover 12 bytes, not 16.
    for (auto [from, to] : covered) {
        from = std::max(from, reached);
        if (to > from) total += to - from;
        reached = std::max(reached, to);
    }
    return total;
}

void EditableElfFile::requireCovered(const char* what, uint32_t address, uint64_t length,
                                     ElfAddressing addressing) const {
    checkAddressRange(what, address, length);
    // The coverage equals the length only when every byte lies in at least one placement.
    if (visitOverlaps(address, address + length, addressing, nullptr) == length) return;
    throw HException(std::string(what) + ": " + rangeText(address, length) + " is not all in the file's " +
                     (addressing.programNotSection ? "program data" : "section data"));
}

bool EditableElfFile::touchesStructure(size_t fileOffset, size_t length) const {
    for (auto [start, size] : structure_)
        if (size != 0 && fileOffset < start + size && start < fileOffset + length) return true;
    return false;
}

std::vector<uint8_t> EditableElfFile::peekBytes(uint32_t address, uint64_t length, ElfAddressing addressing,
                                                std::optional<uint8_t> padding) const {
    requireLoaded();
    // With padding, gaps are filled with the padding byte, so only the address range is checked.
    // Without padding, every byte must be covered. Where placements overlap, a later placement's
    // bytes overwrite earlier ones.
    if (padding)
        checkAddressRange("peekBytes", address, length);
    else
        requireCovered("peekBytes", address, length, addressing);
    std::vector<uint8_t> out(size_t(length), padding.value_or(0));
    visitOverlaps(address, uint64_t(address) + length, addressing,
                  [&](uint64_t from, uint64_t to, size_t at) {
                      std::memcpy(out.data() + (from - address), image_.data() + at, size_t(to - from));
                  });
    return out;
}

uint32_t EditableElfFile::crc32(uint32_t address, uint64_t length, ElfAddressing addressing,
                                std::optional<uint8_t> padding) const {
    requireLoaded();
    // There is no image-size check here, only the address-space limit. Memory use is bounded by
    // the 64 KiB chunk instead, and a length of 0x30000 is hashed in three chunks.
    if (address + length > kAddressSpace)
        throw HException("crc32: " + rangeText(address, length) + " reaches past the 32-bit address space");
    if (!padding) requireCovered("crc32", address, length, addressing);
    // In chunks, so a checksum over a whole flash range needs no buffer of its size.
    constexpr uint64_t kChunk = 64 * 1024;
    std::vector<uint8_t> chunk(size_t(std::min(length, kChunk)));
    Crc32Bzip2 crc;
    for (uint64_t at = address, end = uint64_t(address) + length; at < end; at += kChunk) {
        uint64_t stop = std::min(end, at + kChunk);
        // The chunk is refilled each time, so uncovered bytes get the padding and not leftovers
        // from the previous chunk.
        std::fill(chunk.begin(), chunk.end(), padding.value_or(0));
        visitOverlaps(at, stop, addressing, [&](uint64_t from, uint64_t to, size_t fileAt) {
            std::memcpy(chunk.data() + (from - at), image_.data() + fileAt, size_t(to - from));
        });
        // Only stop - at bytes are hashed, so a short final chunk does not include stale bytes.
        crc.update(chunk.data(), size_t(stop - at));
    }
    return crc.value();
}

void EditableElfFile::pokeBytes(uint32_t address, const std::vector<uint8_t>& bytes,
                                bool virtualNotPhysical) {
    requireLoaded();
    // Writes always use program placements; section addressing cannot be written.
    ElfAddressing addressing{virtualNotPhysical, true};
    requireCovered("pokeBytes", address, bytes.size(), addressing);
    bool structural = false;
    // This first pass only detects whether any written byte falls in a structural range. The
    // copying happens afterwards, in the write lambda.
    visitOverlaps(
        address, uint64_t(address) + bytes.size(), addressing,
        [&](uint64_t from, uint64_t to, size_t at) { structural |= touchesStructure(at, to - from); });
    auto write = [&](std::vector<uint8_t>& image) {
        visitOverlaps(address, uint64_t(address) + bytes.size(), addressing,
                      [&](uint64_t from, uint64_t to, size_t at) {
                          std::memcpy(image.data() + at, bytes.data() + (from - address), size_t(to - from));
                      });
    };
    // A write of plain data goes into image_ in place. The placements stay valid because no
    // structure changed.
    if (!structural) {
        write(image_);
        return;
    }
    // A patch of headers or tables must leave a file the reader accepts;
    // if it does not, the image stays as it was.
    std::vector<uint8_t> patched = image_;
    write(patched);
    try {
        reparse(std::move(patched));
    } catch (...) {
        // The parser is rebuilt from the unchanged image_ before rethrowing, so the parser and the
        // placements match the bytes again.
        reparse(image_);
        throw;
    }
}

uint32_t EditableElfFile::peekUint32(uint32_t address, bool virtualNotPhysical) const {
    std::vector<uint8_t> word = peekBytes(address, 4, {virtualNotPhysical, true}, std::nullopt);
    // Uses the file's byte order, not the host's.
    return readU32(word.data(), elf_.endian());
}

void EditableElfFile::pokeUint32(uint32_t address, uint32_t value, bool virtualNotPhysical) {
    // The check comes before elf_.endian() is used.
    requireLoaded();
    std::vector<uint8_t> word(4);
    writeU32(word.data(), value, elf_.endian());
    pokeBytes(address, word, virtualNotPhysical);
}

std::optional<uint32_t> EditableElfFile::symbolValue(const std::string& name) const {
    requireLoaded();
    const ElfSymbol* symbol = elf_.symbolByName(name);
    // An absent name gives nullopt rather than an exception.
    if (symbol == nullptr) return std::nullopt;
    return symbol->value();
}

bool EditableElfFile::isLittleEndian() const {
    requireLoaded();
    return !elf_.swapBytes();
}

uint32_t EditableElfFile::entryPoint() const {
    requireLoaded();
    return elf_.header().entry;
}

std::optional<ElfRegion> EditableElfFile::findProgram(uint32_t address) const {
    requireLoaded();
    const ElfProgram* p = elf_.programContainingAddress(address);
    if (p == nullptr) return std::nullopt;
    // The size is memsz, while data holds only the dataSize file bytes, so data can be shorter
    // than size. The bytes are copied from image_, so earlier pokes are included.
    ElfRegion region{p->vaddr, p->memsz, {}};
    if (p->data != nullptr) {
        auto first = image_.begin() + std::ptrdiff_t(offsetIn(elf_, p->data));
        region.data.assign(first, first + std::ptrdiff_t(p->dataSize));
    }
    return region;
}

std::optional<ElfRegion> EditableElfFile::section(const std::string& name) const {
    requireLoaded();
    const ElfSection* s = elf_.sectionByName(name);
    if (s == nullptr) return std::nullopt;
    // A section without file bytes gets its size with empty data.
    ElfRegion region{s->address, s->size, {}};
    if (!s->bytes().empty()) {
        auto first = image_.begin() + std::ptrdiff_t(offsetIn(elf_, s->bytes().data()));
        region.data.assign(first, first + std::ptrdiff_t(s->bytes().size()));
    }
    return region;
}

}  // namespace orrin::hosts
