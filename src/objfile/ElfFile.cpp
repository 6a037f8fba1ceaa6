#include "objfile/ElfFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <algorithm>
#include <cstring>

namespace orrin {
namespace {

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kIdentClass = 4;
constexpr size_t kIdentData = 5;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittle = 1;
constexpr uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX in e_shstrndx

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_ARM_EXIDX = 0x70000001;
constexpr uint32_t kLoadableFlags = 7;  // SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR

bool isProgramDataType(uint32_t type) {
    return type == SHT_PROGBITS || type == ElfFile::SHT_NOBITS || type == SHT_INIT_ARRAY ||
           type == SHT_FINI_ARRAY || type == SHT_ARM_EXIDX;
}

}  // namespace

void ElfFile::load(const std::string& path) {
    clear();
    std::vector<uint8_t> bytes = readFileBytes(path);
    if (bytes.size() < 4 || !std::equal(kElfMagic, kElfMagic + 4, bytes.begin()))
        throw HException("invalid ELF file: " + path);
    parse(std::move(bytes), path);
}

void ElfFile::parse(std::vector<uint8_t> image, std::string name) {
    clear();
    image_ = std::move(image);
    path_ = std::move(name);
    try {
        parseHeader();
        parsePrograms();
        parseSections();
        indexSections();
        findSymbolTable();
    } catch (...) {
        clear();
        throw;
    }
}

void ElfFile::clear() {
    image_.clear();
    path_.clear();
    endian_ = Endian::Little;
    header_ = ElfHeader{};
    programs_.clear();
    sections_.clear();
    nameTableIndex_ = 0;
    sectionsByName_.clear();
    symbolTable_ = nullptr;
    stringTable_ = nullptr;
    symbolCount_ = 0;
}

void ElfFile::throwTruncated() const {
    throw HException("truncated ELF file: " + path_);
}

const uint8_t* ElfFile::offsetToPointer(uint64_t offset) const {
    if (offset >= image_.size()) throwTruncated();
    return image_.data() + offset;
}

void ElfFile::parseHeader() {
    if (image_.size() < kHeaderSize) throwTruncated();
    if (image_[kIdentClass] == kClass64) throw HException("unsupported 64-bit ELF file: " + path_);
    endian_ = image_[kIdentData] == kDataLittle ? Endian::Little : Endian::Big;
    const uint8_t* p = image_.data();
    header_.type = readU16(p + 16, endian_);
    header_.machine = readU16(p + 18, endian_);
    header_.version = readU32(p + 20, endian_);
    header_.entry = readU32(p + 24, endian_);
    header_.phoff = readU32(p + 28, endian_);
    header_.shoff = readU32(p + 32, endian_);
    header_.flags = readU32(p + 36, endian_);
    header_.ehsize = readU16(p + 40, endian_);
    header_.phentsize = readU16(p + 42, endian_);
    header_.phnum = readU16(p + 44, endian_);
    header_.shentsize = readU16(p + 46, endian_);
    header_.shnum = readU16(p + 48, endian_);
    header_.shstrndx = readU16(p + 50, endian_);
}

void ElfFile::parsePrograms() {
    // The table start is checked even without entries, as a sanity check of e_phoff.
    const uint8_t* table = offsetToPointer(header_.phoff);
    if (uint64_t(header_.phoff) + uint64_t(header_.phnum) * kProgramHeaderSize > image_.size())
        throwTruncated();
    programs_.reserve(header_.phnum);
    for (uint32_t i = 0; i < header_.phnum; ++i) {
        const uint8_t* p = table + size_t(i) * kProgramHeaderSize;
        ElfProgram program;
        program.type = readU32(p, endian_);
        program.offset = readU32(p + 4, endian_);
        program.vaddr = readU32(p + 8, endian_);
        program.paddr = readU32(p + 12, endian_);
        program.filesz = readU32(p + 16, endian_);
        program.memsz = readU32(p + 20, endian_);
        program.flags = readU32(p + 24, endian_);
        program.align = readU32(p + 28, endian_);
        if (program.filesz != 0) {
            program.data = offsetToPointer(program.offset);
            program.dataSize = std::min<uint64_t>(program.filesz, image_.size() - program.offset);
        }
        programs_.push_back(program);
    }
}

ElfSection ElfFile::readSectionHeader(const uint8_t* p, uint32_t index) const {
    ElfSection s;
    s.index = index;
    s.nameOffset = readU32(p, endian_);
    s.type = readU32(p + 4, endian_);
    s.flags = readU32(p + 8, endian_);
    s.address = readU32(p + 12, endian_);
    s.offset = readU32(p + 16, endian_);
    s.size = readU32(p + 20, endian_);
    s.link = readU32(p + 24, endian_);
    s.info = readU32(p + 28, endian_);
    s.addressAlign = readU32(p + 32, endian_);
    s.entrySize = readU32(p + 36, endian_);
    s.isProgramData = isProgramDataType(s.type) && (s.flags & kLoadableFlags) != 0;
    return s;
}

void ElfFile::bindSectionData(ElfSection& section) const {
    if (section.type == SHT_NOBITS) return;
    section.data_ = offsetToPointer(section.offset);
    section.dataSize_ = std::min<uint64_t>(section.size, image_.size() - section.offset);
}

void ElfFile::parseSections() {
    // e_shoff 0 means the file has no section header table.
    if (header_.shoff == 0) return;
    const uint8_t* table = offsetToPointer(header_.shoff);
    if (uint64_t(header_.shoff) + kSectionHeaderSize > image_.size()) throwTruncated();
    ElfSection first = readSectionHeader(table, 0);

    // Counts past 0xFEFF and the name-table index past 0xFEFF live in section 0.
    uint64_t count = header_.shnum != 0 ? header_.shnum : first.size;
    nameTableIndex_ = header_.shstrndx == kExtendedIndex ? first.link : header_.shstrndx;
    if (uint64_t(header_.shoff) + count * kSectionHeaderSize > image_.size()) throwTruncated();

    sections_.reserve(size_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        ElfSection s = i == 0 ? first : readSectionHeader(table + size_t(i) * kSectionHeaderSize, i);
        bindSectionData(s);
        sections_.push_back(s);
    }
}

void ElfFile::indexSections() {
    if (sectionNameTable() == nullptr) return;
    sectionsByName_.reserve(sections_.size());
    for (const ElfSection& s : sections_) sectionsByName_.emplace(sectionName(s), s.index);
}

void ElfFile::findSymbolTable() {
    stringTable_ = sectionByName(".strtab");
    symbolTable_ = sectionByName(".symtab");
    if (symbolTable_ == nullptr || symbolTable_->entrySize == 0) return;
    size_t declared = symbolTable_->size / symbolTable_->entrySize;
    symbolCount_ = std::min(declared, symbolTable_->bytes().size() / kSymbolSize);
}

const ElfSection* ElfFile::section(size_t index) const {
    return index < sections_.size() ? &sections_[index] : nullptr;
}

const ElfSection* ElfFile::sectionNameTable() const {
    // Index 0 is the null section: no name table.
    return nameTableIndex_ == 0 ? nullptr : section(nameTableIndex_);
}

std::string_view ElfFile::sectionName(const ElfSection& s) const {
    const ElfSection* names = sectionNameTable();
    return names == nullptr ? std::string_view() : stringAt(*names, s.nameOffset);
}

const ElfSection* ElfFile::sectionByName(std::string_view name) const {
    auto it = sectionsByName_.find(name);
    return it == sectionsByName_.end() ? nullptr : &sections_[it->second];
}

std::string_view ElfFile::stringAt(const ElfSection& s, uint32_t offset) const {
    if (s.type != SHT_STRTAB) throw HException("not a string section");
    std::span<const uint8_t> bytes = s.bytes();
    if (offset >= bytes.size()) return {};
    const char* start = reinterpret_cast<const char*>(bytes.data()) + offset;
    size_t room = bytes.size() - offset;
    const void* nul = std::memchr(start, 0, room);
    return {start, nul ? size_t(static_cast<const char*>(nul) - start) : room};
}

ElfSymbolRecord ElfFile::symbolRecord(size_t index) const {
    ElfSymbolRecord r;
    if (index >= symbolCount_) return r;
    const uint8_t* p = symbolTable_->bytes().data() + index * kSymbolSize;
    r.nameOffset = readU32(p, endian_);
    r.value = readU32(p + 4, endian_);
    r.size = readU32(p + 8, endian_);
    r.info = p[12];
    r.other = p[13];
    r.sectionIndex = readU16(p + 14, endian_);
    return r;
}

}  // namespace orrin
