// Reader of 32-bit ELF images: the header, program headers, sections and the
// symbol table, with lookups, byte access by address and text reports. The
// image is kept exactly as loaded; every field is read through the endian
// accessors, so nothing is converted in place, every read is bounded by the
// image and save() writes back exactly the loaded bytes.
#pragma once

#include "base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

// Host-order copy of the ELF32 file header fields that follow e_ident.
struct ElfHeader {
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t version = 0;
    uint32_t entry = 0;
    uint32_t phoff = 0;
    uint32_t shoff = 0;
    uint32_t flags = 0;
    uint16_t ehsize = 0;
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint16_t shentsize = 0;
    uint16_t shnum = 0;
    uint16_t shstrndx = 0;
};

// One program header, host order, with the file bytes it covers.
struct ElfProgram {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 0;
    uint32_t align = 0;
    // Null when p_filesz is 0. `dataSize` is p_filesz cut to the end of the image.
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

// One section header, host order, with the file bytes it covers.
class ElfSection {
public:
    uint32_t index = 0;
    uint32_t nameOffset = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addressAlign = 0;
    uint32_t entrySize = 0;
    // Loadable bytes that a download or an address read may use.
    bool isProgramData = false;

    // The section's bytes in the image: empty for SHT_NOBITS, and cut at the
    // end of the image when sh_size reaches past it.
    std::span<const uint8_t> bytes() const { return {data_, dataSize_}; }

private:
    friend class ElfFile;
    const uint8_t* data_ = nullptr;
    size_t dataSize_ = 0;
};

// One 16-byte ELF32 symbol record, host order.
struct ElfSymbolRecord {
    uint32_t nameOffset = 0;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t info = 0;
    uint8_t other = 0;
    uint16_t sectionIndex = 0;

    uint8_t binding() const { return info >> 4; }
    uint8_t type() const { return info & 0xF; }
};

class ElfFile;
class ByteReader;

// Which start address of a program header ElfFile::read places its bytes at.
enum class ElfAddressKind : uint8_t { Virtual, Physical };  // p_vaddr, p_paddr
// The headers ElfFile::read takes its runs of bytes from.
enum class ElfReadSource : uint8_t { Programs, Sections };

// One symbol of ".symtab" with its name (demangled when the file was loaded
// with demangling on) and the index of the section it belongs to. The name is
// a view into the file's string table, or into the file's store of demangled
// names: it lives as long as the file stays loaded.
class ElfSymbol {
public:
    ElfSymbol(const ElfSymbolRecord& record, std::string_view name, uint32_t index, uint32_t sectionIndex)
        : record_(record), name_(name), index_(index), sectionIndex_(sectionIndex) {}
    virtual ~ElfSymbol() = default;
    ElfSymbol(ElfSymbol&&) = default;
    ElfSymbol& operator=(ElfSymbol&&) = default;

    // st_value for plain symbols; ARM symbols give their code or data address.
    virtual uint32_t value() const { return record_.value; }

    const ElfSymbolRecord& record() const { return record_; }
    std::string_view name() const { return name_; }
    // Position in the symbol table.
    uint32_t index() const { return index_; }
    // st_shndx, or the symbol's ".symtab_shndx" entry when st_shndx is
    // SHN_XINDEX (kNoSection when that entry is missing).
    uint32_t sectionIndex() const { return sectionIndex_; }

    static constexpr uint32_t kNoSection = 0xFFFFFFFF;

private:
    ElfSymbolRecord record_;
    std::string_view name_;
    uint32_t index_;
    uint32_t sectionIndex_;
};

// A symbol of an ARM file, classified as ARM code, Thumb code or data. Bit 0
// of a Thumb function's st_value marks the instruction set, so it is not part
// of the address.
class ARMElfSymbol : public ElfSymbol {
public:
    enum class Kind : uint8_t { Arm = 0, Thumb = 1, Data = 2 };

    ARMElfSymbol(const ElfSymbolRecord& record, std::string_view name, uint32_t index, uint32_t sectionIndex,
                 const ElfFile& file);

    uint32_t value() const override { return address_; }
    Kind kind() const { return kind_; }
    uint32_t address() const { return address_; }

private:
    Kind kind_;
    uint32_t address_;
};

class ElfFile {
public:
    static constexpr uint32_t SHT_NOBITS = 8;
    static constexpr uint32_t SHT_STRTAB = 3;
    static constexpr uint32_t SHF_ALLOC = 2;
    static constexpr uint32_t PT_LOAD = 1;
    static constexpr uint8_t STB_GLOBAL = 1;
    static constexpr uint8_t STB_WEAK = 2;
    static constexpr size_t kHeaderSize = 52;
    static constexpr size_t kProgramHeaderSize = 32;
    static constexpr size_t kSectionHeaderSize = 40;
    static constexpr size_t kSymbolSize = 16;

    ElfFile() = default;
    virtual ~ElfFile() = default;
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // Applied to ARM symbol addresses; the identity here.
    virtual uint32_t translateAddress(uint32_t value) const { return value; }

    // Load option: demangle C++ names (GNU v3) as the symbols are read; a name
    // that does not demangle stays as it is. Takes effect at the next load.
    void setDemangleNames(bool demangle) { demangleNames_ = demangle; }
    bool demangleNames() const { return demangleNames_; }
    // Load option: build the symbol collections below (on by default). A
    // reader that only walks the raw records (symbolRecord) can skip them.
    void setReadSymbols(bool read) { readSymbols_ = read; }
    bool readsSymbols() const { return readSymbols_; }

    // Reads a whole file and parses it. Throws HException "cannot open <path>",
    // "cannot read <path>" or "invalid ELF file: <path>" (wrong magic), then
    // whatever parse() throws. A failed load leaves the object empty.
    void load(const std::string& path);

    // Parses an image already in memory (an archive member, say); `name` is
    // used in messages in place of a path. Throws HException
    // "truncated ELF file: <name>" when a table or section starts at or runs
    // past the end of the image, and "unsupported 64-bit ELF file: <name>"
    // for ELFCLASS64. A failed parse leaves the object empty.
    void parse(std::vector<uint8_t> image, std::string name);
    // The same over bytes the file does not own (a mapped input, say), which
    // are not copied: they must stay in place, unchanged, while it is loaded.
    void parseView(std::span<const uint8_t> image, std::string name);

    void clear();

    // Writes the image back, exactly as loaded, replacing `path` only once the
    // whole file is written. Throws HException "cannot open <path>" when the
    // file cannot be created and "write read <path>" when writing fails.
    void save(const std::string& path) const;
    // Writes `image` to `path` as save() does, with the same messages ("cannot
    // open <path>", "write read <path>"), for callers that edit a copy.
    static void saveImage(const std::string& path, std::span<const uint8_t> image);

    // Throws "truncated ELF file: NAME" unless the header of `image` and its
    // tables of program and section headers lie inside it: the check of a
    // whole parse, for the cost of reading the header alone.
    static void checkExtent(std::span<const uint8_t> image, const std::string& name);

    const std::string& path() const { return path_; }
    std::span<const uint8_t> image() const { return image_; }
    bool swapBytes() const { return endian_ != Endian::Little; }
    Endian endian() const { return endian_; }
    bool isArm() const { return header_.machine == 40; }
    const ElfHeader& header() const { return header_; }

    // The image address of a file offset; throws "truncated ELF file: <path>"
    // when the offset is not below the image size.
    const uint8_t* offsetToPointer(uint64_t offset) const;

    const std::vector<ElfProgram>& programs() const { return programs_; }

    size_t sectionCount() const { return sections_.size(); }
    // Null when `index` is not below the section count.
    const ElfSection* section(size_t index) const;
    const ElfSection* sectionNameTable() const;
    // Empty when the file has no section-name table.
    std::string_view sectionName(const ElfSection& section) const;
    const ElfSection* sectionByName(std::string_view name) const;

    // The NUL-terminated string at `offset` of a string-table section; the
    // string stops at the end of the section's bytes, and an offset past them
    // gives "". Throws HException "not a string section" for other types.
    std::string_view stringAt(const ElfSection& section, uint32_t offset) const;

    // The ".symtab" and ".strtab" sections, or null.
    const ElfSection* symbolTable() const { return symbolTable_; }
    const ElfSection* stringTable() const { return stringTable_; }
    // Records of ".symtab" from index 0: sh_size / sh_entsize of them, as far
    // as the section's bytes reach; none when sh_entsize is 0.
    size_t symbolRecordCount() const { return symbolCount_; }
    ElfSymbolRecord symbolRecord(size_t index) const;

    // True when ".comment" begins with the text that ARM's ADS 1.2 linker leaves.
    bool adsLinker() const { return adsLinker_; }

    // Symbols with a name that is not empty and does not begin with '$', '!'
    // or '.', sorted by name (ties in table order).
    const std::vector<const ElfSymbol*>& namedSymbols() const { return namedSymbols_; }
    // Those named symbols whose section index is below the section count,
    // sorted by value() (ties in table order).
    const std::vector<const ElfSymbol*>& addressedSymbols() const { return addressedSymbols_; }
    // The rest (the null symbol, section symbols, mapping symbols such as $t,
    // local labels such as .L1), in table order.
    const std::vector<const ElfSymbol*>& otherSymbols() const { return otherSymbols_; }
    // Exact match among namedSymbols(); null when absent.
    const ElfSymbol* symbolByName(std::string_view name) const;

    // The first section, in index order, whose [sh_addr, sh_addr + sh_size)
    // holds all of [address, address + length).
    const ElfSection* sectionContaining(uint32_t address, uint32_t length) const;
    // The first PT_LOAD header with file bytes whose [p_vaddr, p_vaddr + p_memsz)
    // holds `address`, or whose [p_offset, p_offset + p_filesz) holds `offset`.
    const ElfProgram* programContainingAddress(uint32_t address) const;
    const ElfProgram* programContainingOffset(uint32_t offset) const;

    // The image bytes at [address, address + length). From programs: PT_LOAD
    // headers with file bytes at p_vaddr or p_paddr (`kind`); from sections:
    // allocated sections with file bytes at sh_addr (`kind` does not apply).
    // Without a buffer the result points into the image at the first
    // candidate holding the whole range, or is null. With a buffer, the
    // buffer is filled with `padding`, every candidate overlapping the range
    // copies its bytes into place, and the buffer is returned. Null when the
    // range reaches past the 32-bit address space.
    const uint8_t* read(uint32_t address, uint32_t length, ElfAddressKind kind, uint8_t* buffer,
                        uint8_t padding, ElfReadSource source) const;

    // Text reports of the header, the program headers and the section headers.
    std::string headerReport() const;
    std::string programReport() const;
    std::string sectionReport() const;
    // "Symbols: N named, N addressed, N other" and a line feed.
    std::string symbolCountLine() const;
    // The column line and the named symbols by name, then (with
    // `includeOther`) a heading, the column line and the other symbols in
    // table order.
    std::string symbolReport(bool includeOther) const;
    // The column line of symbolReport and one line per symbol, in the order given.
    static std::string symbolLines(std::span<const ElfSymbol* const> symbols);
    // The same two written to `out` in blocks as they are formatted: a
    // listing of a quarter of a million symbols is never held whole.
    void writeSymbolReport(std::ostream& out, bool includeOther) const;
    static void writeSymbolLines(std::ostream& out, std::span<const ElfSymbol* const> symbols);

private:
    [[noreturn]] void throwTruncated() const;
    void parseHeader();
    void parsePrograms();
    void parseSections();
    ElfSection readSectionHeader(ByteReader& reader, uint32_t index) const;
    void bindSectionData(ElfSection& section) const;
    void indexSections();
    void findSymbolTable();
    void readSymbols();
    void parseImage(std::string name);
    std::string_view symbolName(const ElfSymbolRecord& record);
    uint32_t symbolSectionIndex(const ElfSymbolRecord& record, size_t index) const;
    void sortSymbols();

    std::vector<uint8_t> ownedImage_;  // empty when the image is a view
    std::span<const uint8_t> image_;
    std::string path_;
    Endian endian_ = Endian::Little;
    ElfHeader header_;
    std::vector<ElfProgram> programs_;
    std::vector<ElfSection> sections_;
    uint32_t nameTableIndex_ = 0;
    std::unordered_map<std::string_view, uint32_t> sectionsByName_;
    const ElfSection* symbolTable_ = nullptr;
    const ElfSection* stringTable_ = nullptr;
    size_t symbolCount_ = 0;
    const ElfSection* extendedIndexTable_ = nullptr;  // ".symtab_shndx"
    bool adsLinker_ = false;
    bool demangleNames_ = false;
    bool readSymbols_ = true;

    // Demangled names, which the symbols view (a deque never moves them).
    std::deque<std::string> demangledNames_;
    // Symbols are held by value in one of the two tables (ARM files use the
    // second); the collections point into it.
    std::vector<ElfSymbol> plainSymbols_;
    std::vector<ARMElfSymbol> armSymbols_;
    std::vector<const ElfSymbol*> namedSymbols_;
    std::vector<const ElfSymbol*> addressedSymbols_;
    std::vector<const ElfSymbol*> otherSymbols_;
};

// The words and letters of the reports, for other listings of the same fields.
std::string elfProgramTypeName(uint32_t type);      // "PT_LOAD", "EXIDX", else "0x%X"
std::string elfProgramFlagLetters(uint32_t flags);  // "R E", "RW "
std::string elfSectionTypeName(uint32_t type);      // "PROGBITS", else "0x%X"
std::string elfSectionFlagLetters(uint32_t flags);  // "WAX" ... in bit order
std::string elfSymbolTypeName(uint8_t type);        // "FUNC", else the number
std::string elfSymbolBindName(uint8_t binding);     // "GLOBAL", else the number
// "UND", "ABS", "COM", "?" (no entry in ".symtab_shndx"), else the number.
std::string elfSymbolSectionText(uint32_t index);
// "ARM", "Thumb" or "Data" for a symbol of an Arm file, else "-".
const char* elfSymbolKindName(const ElfSymbol& symbol);

}  // namespace orrin
