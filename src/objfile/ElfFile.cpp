/*
 * Parses a 32-bit ELF image, either held by the object or a borrowed view, and answers queries
 * about it. Parsing runs in stages: header, program headers, section headers, a name index of the
 * sections, the symbol table's location and, if enabled, the symbols. Any stage that throws clears
 * every member before rethrowing. Programs, sections and symbols point into the image, so the
 * image must outlive them. After parsing, the class serves lookups by index, name, address and
 * offset, reads bytes by load address, and writes readelf-style text reports.
 */
#include "objfile/ElfFile.h"

#include "base/ByteReader.h"
#include "base/FileUtil.h"
#include "base/HException.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

namespace orrin {
namespace {

// Identification bytes: magic at 0..3, class at byte 4 (2 means 64-bit), data encoding at byte 5
// (1 means little-endian).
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
// Section types that carry program data count only with at least one of these flags; with flags 0
// a progbits section is never program data.
constexpr uint32_t kLoadableFlags = 7;  // SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR

constexpr uint16_t SHN_XINDEX = 0xFFFF;
constexpr uint8_t STT_FUNC = 2;
constexpr uint8_t STT_ARM_TFUNC = 13;
constexpr uint8_t STT_ARM_16BIT = 15;
constexpr std::string_view kAdsLinkerComment = "ARM Linker, ADS1.2";

bool isProgramDataType(uint32_t type) {
    return type == SHT_PROGBITS || type == ElfFile::SHT_NOBITS || type == SHT_INIT_ARRAY ||
           type == SHT_FINI_ARRAY || type == SHT_ARM_EXIDX;
}

// GNU v3 demangling; "__Z" names carry one extra leading underscore. A name
// that does not demangle is kept as it is.
std::string demangle(std::string_view name) {
    // The GNU demangler expects "_Z", so "__Zfoo" is passed as "_Zfoo". On any failure (status not
    // 0, or no result) the original name, underscores included, is returned.
    std::string mangled(name.starts_with("__Z") ? name.substr(1) : name);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

bool isNamedSymbol(std::string_view name) {
    // Empty names and names that start with '$', '!' or '.' are kept out of the name-sorted list.
    return !name.empty() && name[0] != '$' && name[0] != '!' && name[0] != '.';
}

// One 16-byte symbol record at the reader's position.
ElfSymbolRecord readSymbolRecord(ByteReader& in) {
    // Fields in Elf32_Sym order: name offset, value, size, info, other, section index; 4+4+4+1+1+2
    // = 16 bytes.
    ElfSymbolRecord r;
    r.nameOffset = in.u32();
    r.value = in.u32();
    r.size = in.u32();
    r.info = in.u8();
    r.other = in.u8();
    r.sectionIndex = in.u16();
    return r;
}

// Sorting symbols by name, ties in table order. Each key carries eight bytes
// of its name from `depth` on, packed most significant first and padded with
// zeros: comparing them compares those bytes, and a name that ends sorts
// before its extensions (names hold no NUL). Keys are sorted on these
// integers, then each run of equal ones that has not reached the end of its
// names is sorted again on the next eight bytes. Most comparisons thus stay
// within the key array instead of reaching into the string table, and names
// with a long common prefix ("function_1", "function_2" ...) cost one pass
// per eight bytes of prefix.
struct NameKey {
    uint64_t bytes;
    const char* text;
    uint32_t size;
    uint32_t order;
};

// For example, "ab" at depth 0 gives 0x6162000000000000, and at depth 8 every byte lies past its
// end, so it gives 0.
uint64_t nameBytesAt(const NameKey& key, size_t depth) {
    uint64_t packed = 0;
    for (size_t i = 0; i < 8; ++i) {
        size_t at = depth + i;
        packed = packed << 8 | (at < key.size ? static_cast<unsigned char>(key.text[at]) : 0u);
    }
    return packed;
}

// Iterative instead of recursive: runs waiting to be refined at a deeper byte offset sit on a
// stack, so a long common prefix does not deepen the call stack.
void sortNames(std::vector<NameKey>& keys) {
    struct Run {
        size_t begin;
        size_t end;
        size_t depth;
    };
    auto less = [](const NameKey& a, const NameKey& b) {
        // Equal bytes fall back to the original index, so the order is stable without
        // std::stable_sort.
        return a.bytes != b.bytes ? a.bytes < b.bytes : a.order < b.order;
    };
    std::vector<Run> runs{{0, keys.size(), 0}};
    while (!runs.empty()) {
        Run run = runs.back();
        runs.pop_back();
        NameKey* first = keys.data() + run.begin;
        NameKey* last = keys.data() + run.end;
        for (NameKey* k = first; k != last; ++k) k->bytes = nameBytesAt(*k, run.depth);
        // Keys come in table order, so a run whose bytes are all alike is
        // already sorted.
        if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
        for (NameKey* k = first; k != last;) {
            NameKey* same = k + 1;
            while (same != last && same->bytes == k->bytes) ++same;
            // Names that end within these bytes are equal: table order, as
            // sorted. So are names that are one string of the table, which
            // many symbols may share.
            bool ended = (k->bytes & 0xFF) == 0;
            bool shared = std::all_of(
                k, same, [k](const NameKey& x) { return x.text == k->text && x.size == k->size; });
            // For example, "function_1" and "function_2" share "function" at depth 0 and are not
            // ended, so they are pushed with depth 8, where "_1" and "_2" differ.
            if (same - k > 1 && !ended && !shared)
                runs.push_back({size_t(k - keys.data()), size_t(same - keys.data()), run.depth + 8});
            k = same;
        }
    }
}
}  // namespace

// The low bit of an STT_FUNC value marks Thumb code and is cleared from the address: 0x08000101
// becomes a Thumb symbol at 0x08000100. The two ARM Thumb types keep their value as it is.
// Whatever the kind, the address then goes through the file's translateAddress.
ARMElfSymbol::ARMElfSymbol(const ElfSymbolRecord& record, std::string_view name, uint32_t index,
                           uint32_t sectionIndex, const ElfFile& file)
    : ElfSymbol(record, name, index, sectionIndex) {
    uint8_t type = record.type();
    if (type == STT_FUNC) {
        kind_ = (record.value & 1) != 0 ? Kind::Thumb : Kind::Arm;
        address_ = record.value & ~uint32_t(1);
    } else if (type == STT_ARM_TFUNC || type == STT_ARM_16BIT) {
        kind_ = Kind::Thumb;
        address_ = record.value;
    } else {
        kind_ = Kind::Data;
        address_ = record.value;
    }
    address_ = file.translateAddress(address_);
}

void ElfFile::load(const std::string& path) {
    clear();
    // The whole file is read into memory; only the magic is checked here, and parse() checks the
    // rest.
    std::vector<uint8_t> bytes = readFileBytes(path);
    if (bytes.size() < 4 || !std::equal(kElfMagic, kElfMagic + 4, bytes.begin()))
        throw HException("invalid ELF file: " + path);
    parse(std::move(bytes), path);
}

void ElfFile::parse(std::vector<uint8_t> image, std::string name) {
    clear();
    // The image moves in before image_ is set to view it, so image_ always spans the owned bytes.
    ownedImage_ = std::move(image);
    image_ = ownedImage_;
    parseImage(std::move(name));
}

void ElfFile::parseView(std::span<const uint8_t> image, std::string name) {
    clear();
    // Borrows the caller's buffer: it must outlive this object and everything read from it.
    image_ = image;
    parseImage(std::move(name));
}

void ElfFile::parseImage(std::string name) {
    // The stages depend on each other in this order. Programs and sections need the header, the
    // name index needs the sections and their name table, and finding the symbol table needs the
    // name index. Reading symbols needs the symbol table, and happens only when readSymbols_ is
    // set.
    path_ = std::move(name);
    try {
        parseHeader();
        parsePrograms();
        parseSections();
        indexSections();
        findSymbolTable();
        if (readSymbols_) readSymbols();
    } catch (...) {
        // Leaves no half-parsed state behind: a failed parse looks like an empty file.
        clear();
        throw;
    }
}

// Checks only that the program and section header tables fit in the image; it parses nothing past
// the header. A table whose count in e_phnum or e_shnum is 0 is not checked.
void ElfFile::checkExtent(std::span<const uint8_t> image, const std::string& name) {
    ElfFile probe;
    probe.image_ = image;
    probe.path_ = name;
    probe.parseHeader();
    const ElfHeader& h = probe.header_;
    auto inside = [&](uint64_t offset, uint64_t size) {
        // Written as size <= image.size() - offset so that offset + size cannot overflow; the
        // count times entry size is computed in 64 bits for the same reason.
        return offset <= image.size() && size <= image.size() - offset;
    };
    if ((h.phnum && !inside(h.phoff, uint64_t(h.phnum) * h.phentsize)) ||
        (h.shnum && !inside(h.shoff, uint64_t(h.shnum) * h.shentsize)))
        probe.throwTruncated();
}

void ElfFile::clear() {
    // Resets every parsed member. The readSymbols_ and demangleNames_ settings are not touched, so
    // they carry over to the next load.
    ownedImage_.clear();
    image_ = {};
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
    extendedIndexTable_ = nullptr;
    adsLinker_ = false;
    demangledNames_.clear();
    plainSymbols_.clear();
    armSymbols_.clear();
    namedSymbols_.clear();
    addressedSymbols_.clear();
    otherSymbols_.clear();
}

void ElfFile::save(const std::string& path) const {
    // Writes the image bytes exactly as loaded or viewed; parsing never changes them.
    saveImage(path, image_);
}

// The bytes go through an AtomicFileWriter and are committed only after the whole image is
// written. Failures to open, and failures to write or commit, are thrown again with this
// function's own messages.
void ElfFile::saveImage(const std::string& path, std::span<const uint8_t> image) {
    std::optional<AtomicFileWriter> writer;
    try {
        writer.emplace(path);
    } catch (const HException&) {
        throw HException("cannot open " + path);
    }
    try {
        writer->write(image.data(), image.size());
        writer->commit();
    } catch (const HException&) {
        throw HException("write read " + path);
    }
}

void ElfFile::throwTruncated() const {
    throw HException("truncated ELF file: " + path_);
}

const uint8_t* ElfFile::offsetToPointer(uint64_t offset) const {
    // An offset equal to the image size also counts as truncated, even when nothing would be read
    // there.
    if (offset >= image_.size()) throwTruncated();
    return image_.data() + offset;
}

void ElfFile::parseHeader() {
    // A whole 52-byte ELF32 header is required before any field is read.
    if (image_.size() < kHeaderSize) throwTruncated();
    if (image_[kIdentClass] == kClass64) throw HException("unsupported 64-bit ELF file: " + path_);
    // Only class byte 2 is rejected; any other class is parsed as 32-bit. Any data byte other than
    // 1 means big-endian.
    endian_ = image_[kIdentData] == kDataLittle ? Endian::Little : Endian::Big;
    // The fields after the 16 identification bytes, in header order.
    ByteReader r(image_.data(), kHeaderSize, endian_);
    r.skip(16);
    header_.type = r.u16();
    header_.machine = r.u16();
    header_.version = r.u32();
    header_.entry = r.u32();
    header_.phoff = r.u32();
    header_.shoff = r.u32();
    header_.flags = r.u32();
    header_.ehsize = r.u16();
    header_.phentsize = r.u16();
    header_.phnum = r.u16();
    header_.shentsize = r.u16();
    header_.shnum = r.u16();
    header_.shstrndx = r.u16();
}

void ElfFile::parsePrograms() {
    // The table start is checked even without entries, as a sanity check of e_phoff.
    offsetToPointer(header_.phoff);
    ByteReader r(image_, endian_);
    r.seek(header_.phoff);
    // sub() takes the whole table at once; if it runs past the image, r reports failure and the
    // file counts as truncated.
    ByteReader table = r.sub(size_t(header_.phnum) * kProgramHeaderSize);
    if (r.failed()) throwTruncated();
    programs_.reserve(header_.phnum);
    for (uint32_t i = 0; i < header_.phnum; ++i) {
        ElfProgram program;
        program.type = table.u32();
        program.offset = table.u32();
        program.vaddr = table.u32();
        program.paddr = table.u32();
        program.filesz = table.u32();
        program.memsz = table.u32();
        program.flags = table.u32();
        program.align = table.u32();
        // A segment with file bytes must start inside the image, and its data is cut at the
        // image's end. For example, offset 0x80 with filesz 0x100 in a 0x120-byte image gives
        // dataSize 0xA0. Segments with filesz 0 keep a null data pointer.
        if (program.filesz != 0) {
            program.data = offsetToPointer(program.offset);
            program.dataSize = std::min<uint64_t>(program.filesz, image_.size() - program.offset);
        }
        programs_.push_back(program);
    }
}

ElfSection ElfFile::readSectionHeader(ByteReader& r, uint32_t index) const {
    ElfSection s;
    s.index = index;
    // Ten 32-bit fields in Elf32_Shdr order, 40 bytes per header.
    s.nameOffset = r.u32();
    s.type = r.u32();
    s.flags = r.u32();
    s.address = r.u32();
    s.offset = r.u32();
    s.size = r.u32();
    s.link = r.u32();
    s.info = r.u32();
    s.addressAlign = r.u32();
    s.entrySize = r.u32();
    s.isProgramData = isProgramDataType(s.type) && (s.flags & kLoadableFlags) != 0;
    return s;
}

void ElfFile::bindSectionData(ElfSection& section) const {
    // SHT_NOBITS sections occupy no file bytes, so they keep no data pointer. Any other section
    // must start inside the image, and its data is cut at the image's end, like segment data.
    if (section.type == SHT_NOBITS) return;
    section.data_ = offsetToPointer(section.offset);
    section.dataSize_ = std::min<uint64_t>(section.size, image_.size() - section.offset);
}

void ElfFile::parseSections() {
    // e_shoff 0 means the file has no section header table.
    if (header_.shoff == 0) return;
    offsetToPointer(header_.shoff);
    ByteReader r(image_, endian_);
    r.seek(header_.shoff);
    ByteReader firstHeader = r.sub(kSectionHeaderSize);
    if (r.failed()) throwTruncated();
    // Section 0 is read before the count is known, because it may hold the count and the
    // name-table index.
    ElfSection first = readSectionHeader(firstHeader, 0);

    // Counts past 0xFEFF and the name-table index past 0xFEFF live in section 0.
    uint64_t count = header_.shnum != 0 ? header_.shnum : first.size;
    nameTableIndex_ = header_.shstrndx == kExtendedIndex ? first.link : header_.shstrndx;
    // A count of 0 leaves sections_ empty, not even holding section 0.
    if (count == 0) return;
    ByteReader rest = r.sub(size_t(count - 1) * kSectionHeaderSize);
    if (r.failed()) throwTruncated();

    sections_.reserve(size_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        // Section 0 was already read; the loop reads headers 1 to count-1 from the rest of the
        // table in order.
        ElfSection s = i == 0 ? first : readSectionHeader(rest, i);
        bindSectionData(s);
        sections_.push_back(s);
    }
}

void ElfFile::indexSections() {
    // Without a name table nothing is indexed, so every sectionByName lookup returns null.
    if (sectionNameTable() == nullptr) return;
    sectionsByName_.reserve(sections_.size());
    // The keys are views into the image. emplace keeps the first section of a repeated name.
    for (const ElfSection& s : sections_) sectionsByName_.emplace(sectionName(s), s.index);
}

void ElfFile::findSymbolTable() {
    stringTable_ = sectionByName(".strtab");
    if (const ElfSection* comment = sectionByName(".comment")) {
        // adsLinker_ is set when .comment starts with the ADS linker text.
        std::span<const uint8_t> text = comment->bytes();
        adsLinker_ = text.size() >= kAdsLinkerComment.size() &&
                     std::equal(kAdsLinkerComment.begin(), kAdsLinkerComment.end(), text.begin());
    }
    extendedIndexTable_ = sectionByName(".symtab_shndx");
    symbolTable_ = sectionByName(".symtab");
    if (symbolTable_ == nullptr || symbolTable_->entrySize == 0) return;
    size_t declared = symbolTable_->size / symbolTable_->entrySize;
    // The count is the smaller of what the headers declare and what fits in the bytes actually
    // present. For example, size 0x200 and entrySize 16 declare 32 records, but only 21 fit if the
    // image holds just 0x150 bytes of the table. An entrySize of 0 leaves the count at 0 instead
    // of dividing by zero.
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
    // Only SHT_STRTAB sections are accepted. An offset past the end gives an empty name, and a
    // string without a NUL runs to the section's end.
    if (s.type != SHT_STRTAB) throw HException("not a string section");
    std::span<const uint8_t> bytes = s.bytes();
    if (offset >= bytes.size()) return {};
    const char* start = reinterpret_cast<const char*>(bytes.data()) + offset;
    size_t room = bytes.size() - offset;
    const void* nul = std::memchr(start, 0, room);
    return {start, nul ? size_t(static_cast<const char*>(nul) - start) : room};
}

ElfSymbolRecord ElfFile::symbolRecord(size_t index) const {
    // An index past the table gives a zero-initialized record.
    if (index >= symbolCount_) return {};
    ByteReader in(symbolTable_->bytes(), endian_);
    in.seek(index * kSymbolSize);
    return readSymbolRecord(in);
}

std::string_view ElfFile::symbolName(const ElfSymbolRecord& record) {
    // Without .strtab every symbol name is empty.
    if (stringTable_ == nullptr) return {};
    std::string_view name = stringAt(*stringTable_, record.nameOffset);
    if (demangleNames_ && (name.starts_with("_Z") || name.starts_with("__Z")))
        return demangledNames_.emplace_back(demangle(name));
    return name;
}

uint32_t ElfFile::symbolSectionIndex(const ElfSymbolRecord& record, size_t index) const {
    // A symbol whose section index is 0xFFFF has its real index in .symtab_shndx: the 4-byte entry
    // at its table index. A missing table, or an entry past the table's end, gives kNoSection.
    if (record.sectionIndex != SHN_XINDEX) return record.sectionIndex;
    if (extendedIndexTable_ == nullptr) return ElfSymbol::kNoSection;
    ByteReader entries(extendedIndexTable_->bytes(), endian_);
    entries.seek(index * 4);
    uint32_t sectionIndex = entries.u32();
    return entries.ok() ? sectionIndex : ElfSymbol::kNoSection;
}

void ElfFile::readSymbols() {
    // Reserved up front: the collections point into these tables.
    if (isArm())
        armSymbols_.reserve(symbolCount_);
    else
        plainSymbols_.reserve(symbolCount_);
    // The reservation above happens even when there are no symbols.
    if (symbolCount_ == 0) return;
    // symbolCount_ records fit in the section's bytes: one pass in table order.
    ByteReader in(symbolTable_->bytes(), endian_);
    for (size_t i = 0; i < symbolCount_; ++i) {
        ElfSymbolRecord record = readSymbolRecord(in);
        std::string_view name = symbolName(record);
        uint32_t sectionIndex = symbolSectionIndex(record, i);
        // Exactly one of the two vectors is filled, chosen by isArm(), and sortSymbols relies on
        // that.
        if (isArm())
            armSymbols_.emplace_back(record, name, uint32_t(i), sectionIndex, *this);
        else
            plainSymbols_.emplace_back(record, name, uint32_t(i), sectionIndex);
    }
    sortSymbols();
}

void ElfFile::sortSymbols() {
    auto collect = [this](const ElfSymbol& symbol) {
        // Unnamed symbols go only to otherSymbols_. Named ones go to namedSymbols_, and also to
        // addressedSymbols_ when their section index is below the section count, which includes
        // index 0 whenever sections exist.
        if (!isNamedSymbol(symbol.name())) {
            otherSymbols_.push_back(&symbol);
            return;
        }
        namedSymbols_.push_back(&symbol);
        if (symbol.sectionIndex() < sections_.size()) addressedSymbols_.push_back(&symbol);
    };
    namedSymbols_.reserve(symbolCount_);
    addressedSymbols_.reserve(symbolCount_);
    for (const ElfSymbol& symbol : plainSymbols_) collect(symbol);
    for (const ARMElfSymbol& symbol : armSymbols_) collect(symbol);
    {
        std::vector<NameKey> names;
        names.reserve(namedSymbols_.size());
        // Each key's order is the symbol's position in namedSymbols_; after sorting, it picks the
        // pointer for each sorted slot from a copy.
        for (size_t i = 0; i < namedSymbols_.size(); ++i) {
            std::string_view name = namedSymbols_[i]->name();
            names.push_back({0, name.data(), uint32_t(name.size()), uint32_t(i)});
        }
        sortNames(names);
        std::vector<const ElfSymbol*> unsorted(namedSymbols_);
        for (size_t i = 0; i < names.size(); ++i) namedSymbols_[i] = unsorted[names[i].order];
    }
    // Addresses sorted as keys beside the pointers (address, then table
    // order, as a stable sort keeps it): no virtual call per comparison.
    struct Keyed {
        uint64_t key;
        const ElfSymbol* symbol;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(addressedSymbols_.size());
    for (const ElfSymbol* symbol : addressedSymbols_)
        keyed.push_back({uint64_t(symbol->value()) << 32 | symbol->index(), symbol});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (size_t i = 0; i < keyed.size(); ++i) addressedSymbols_[i] = keyed[i].symbol;
}

const ElfSymbol* ElfFile::symbolByName(std::string_view name) const {
    // The sort above puts names in the same order as string_view's operator<: byte by byte as
    // unsigned, with a prefix first, so the binary search is valid. Among equal names the one
    // earliest in the table is found.
    auto it = std::lower_bound(namedSymbols_.begin(), namedSymbols_.end(), name,
                               [](const ElfSymbol* s, std::string_view n) { return s->name() < n; });
    return it != namedSymbols_.end() && (*it)->name() == name ? *it : nullptr;
}

const ElfSection* ElfFile::sectionContaining(uint32_t address, uint32_t length) const {
    // Returns the first section, in table order and of any type, that holds the whole range. The
    // end is computed in 64 bits so that ranges near 0xFFFFFFFF do not wrap.
    uint64_t end = uint64_t(address) + length;
    for (const ElfSection& s : sections_)
        if (s.address <= address && end <= uint64_t(s.address) + s.size) return &s;
    return nullptr;
}

const ElfProgram* ElfFile::programContainingAddress(uint32_t address) const {
    // The address range uses memsz, so it includes the zero-filled tail past the file bytes, while
    // only loadable segments with file bytes count.
    for (const ElfProgram& p : programs_)
        if (p.type == PT_LOAD && p.filesz != 0 && p.vaddr <= address && address < uint64_t(p.vaddr) + p.memsz)
            return &p;
    return nullptr;
}

const ElfProgram* ElfFile::programContainingOffset(uint32_t offset) const {
    // Unlike the address lookup, the offset range uses filesz, which covers only bytes present in
    // the file.
    for (const ElfProgram& p : programs_)
        if (p.type == PT_LOAD && p.filesz != 0 && p.offset <= offset &&
            offset < uint64_t(p.offset) + p.filesz)
            return &p;
    return nullptr;
}

const uint8_t* ElfFile::read(uint32_t address, uint32_t length, ElfAddressKind kind, uint8_t* buffer,
                             uint8_t padding, ElfReadSource source) const {
    // A range that would pass 0xFFFFFFFF is refused.
    const uint64_t end = uint64_t(address) + length;
    if (end > (uint64_t(1) << 32)) return nullptr;
    if (buffer != nullptr) std::memset(buffer, padding, length);

    // Each candidate is a run of file bytes at a start address; runs whose
    // header claims more bytes than the image holds are cut at its end.
    const uint8_t* found = nullptr;
    // Two modes. Without a buffer it returns a pointer into the first run that holds the whole
    // range; a range split across two runs gives null even when they touch. With a buffer it fills
    // the range with padding, then copies in the overlapping part of every run, so a later run
    // overwrites an earlier one. For example, 4 bytes from 0x08000006 take 7, 8 from .text and
    // 0xA, 0xB from the data stored at 0x08000008.
    auto visit = [&](uint64_t start, const uint8_t* data, size_t size) {
        uint64_t stop = start + size;
        if (buffer == nullptr) {
            if (found == nullptr && start <= address && end <= stop) found = data + (address - start);
            return;
        }
        uint64_t from = std::max<uint64_t>(start, address);
        uint64_t to = std::min(stop, end);
        if (from < to) std::memcpy(buffer + (from - address), data + (from - start), size_t(to - from));
    };
    // Program mode places segments at their virtual or physical address as asked; section mode
    // always uses the section address and ignores kind.
    if (source == ElfReadSource::Programs) {
        for (const ElfProgram& p : programs_)
            if (p.type == PT_LOAD && p.filesz != 0 && p.data != nullptr)
                visit(kind == ElfAddressKind::Virtual ? p.vaddr : p.paddr, p.data, p.dataSize);
    } else {
        for (const ElfSection& s : sections_)
            if ((s.flags & SHF_ALLOC) != 0 && s.size != 0 && s.type != SHT_NOBITS && !s.bytes().empty())
                visit(s.address, s.bytes().data(), s.bytes().size());
    }
    return buffer != nullptr ? buffer : found;
}

// ---- Text reports ----

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char line[256];
    // Formats into a 256-byte stack buffer first. If the text does not fit, vsnprintf still
    // returns its full length, and the second pass uses the copied argument list, because the
    // first one is used up. A result of 0 or an error appends nothing.
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0 && size_t(n) < sizeof line) {
        out.append(line, size_t(n));
    } else if (n > 0) {
        // Long names: format again straight into the output.
        size_t at = out.size();
        // One extra byte makes room for vsnprintf's terminating NUL, which the resize after it
        // trims off.
        out.resize(at + size_t(n) + 1);
        std::vsnprintf(out.data() + at, size_t(n) + 1, format, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

}  // namespace

std::string elfProgramTypeName(uint32_t type) {
    static const char* const kNames[] = {"PT_NULL", "PT_LOAD",  "PT_DYNAMIC", "PT_INTERP",
                                         "PT_NOTE", "PT_SHLIB", "PT_PHDR",    "PT_TLS"};
    // Types 0 to 7 come from the table; a few known higher values have names, and any other type
    // prints as hex.
    if (type < std::size(kNames)) return kNames[type];
    switch (type) {
        case 0x60000000:
            return "PT_LOOS";
        case 0x6FFFFFFF:
            return "PT_HIOS";
        case 0x70000001:
            return "EXIDX";
        case 0x6474E551:
            return "GNU_STACK";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", type);
    return text;
}

std::string elfSectionTypeName(uint32_t type) {
    static const char* const kNames[] = {
        "NULL",       "PROGBITS",   "SYMTAB",        "STRTAB", "RELA",        "HASH", "DYNAMIC",
        "NOTE",       "NOBITS",     "REL",           "SHLIB",  "DYNSYM",      "",     "",
        "INIT_ARRAY", "FINI_ARRAY", "PREINIT_ARRAY", "GROUP",  "SYMTAB_SHNDX"};
    // Empty table entries (types 12 and 13) fall through to the switch and then to hex, like any
    // unlisted type.
    if (type < std::size(kNames) && *kNames[type] != '\0') return kNames[type];
    switch (type) {
        case 0x70000001:
            return "ARM_EXIDX";
        case 0x70000002:
            return "ARM_PREEMPTMAP";
        case 0x70000003:
            return "ARM_ATTRIBUTES";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", type);
    return text;
}

// Flag letters in bit order, as the GNU tools print them.
std::string elfSectionFlagLetters(uint32_t flags) {
    static const struct {
        uint32_t bit;
        char letter;
    } kLetters[] = {{0x1, 'W'},   {0x2, 'A'},        {0x4, 'X'},       {0x10, 'M'},  {0x20, 'S'},
                    {0x40, 'I'},  {0x80, 'L'},       {0x100, 'O'},     {0x200, 'G'}, {0x400, 'T'},
                    {0x800, 'C'}, {0x20000000, 'y'}, {0x80000000, 'E'}};
    std::string letters;
    for (const auto& l : kLetters)
        if (flags & l.bit) letters += l.letter;
    return letters;
}

std::string elfProgramFlagLetters(uint32_t flags) {
    // Always three characters, R W E in fixed places with a space for each missing flag: flags 5
    // give "R E".
    std::string letters = "   ";
    if (flags & 4) letters[0] = 'R';
    if (flags & 2) letters[1] = 'W';
    if (flags & 1) letters[2] = 'E';
    return letters;
}

namespace {

const char* symbolTypeName(uint8_t type) {
    static const char* const kNames[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
    // Out-of-range values give null, which callers turn into a decimal number or a number column.
    return type < std::size(kNames) ? kNames[type] : nullptr;
}

const char* symbolBindName(uint8_t binding) {
    static const char* const kNames[] = {"LOCAL", "GLOBAL", "WEAK"};
    return binding < std::size(kNames) ? kNames[binding] : nullptr;
}

}  // namespace

std::string elfSymbolTypeName(uint8_t type) {
    const char* name = symbolTypeName(type);
    return name ? name : std::to_string(type);
}

std::string elfSymbolBindName(uint8_t binding) {
    const char* name = symbolBindName(binding);
    return name ? name : std::to_string(binding);
}

std::string elfSymbolSectionText(uint32_t index) {
    switch (index) {
        case 0:
            // 0xFFF1 and 0xFFF2 are the ELF reserved indices for absolute and common symbols.
            return "UND";
        case 0xFFF1:
            return "ABS";
        case 0xFFF2:
            return "COM";
        case ElfSymbol::kNoSection:
            return "?";
    }
    return std::to_string(index);
}

namespace {

// A field of a known word, padded to its column and followed by the
// separating space, in eight bytes so that it is copied as one block.
using PaddedField = std::array<char, 8>;

// Callers keep width at 7 or less and the text no longer than width. For example, "ABS" at width
// 5, right-aligned, gives "  ABS" followed by spaces, so the separating space at index 5 is
// already in the field.
PaddedField padded(std::string_view text, size_t width, bool alignRight) {
    PaddedField field;
    field.fill(' ');
    std::copy(text.begin(), text.end(), field.begin() + (alignRight ? width - text.size() : 0));
    return field;
}

// A line of fixed-width fields built in place: a quarter of a million lines
// would otherwise spend most of their time formatting through printf.
class LineWriter {
public:
    // Pads on the left, then the text, then one separating space; left() puts the padding after
    // the text.
    void right(std::string_view text, size_t width) {
        pad(width, text.size());
        put(text);
        line_[used_++] = ' ';
    }
    void left(std::string_view text, size_t width) {
        put(text);
        pad(width, text.size());
        line_[used_++] = ' ';
    }
    // Widths are at most 8; a longer number widens its field.
    void right(uint32_t value, size_t width) {
        // Ten digits hold any uint32_t. Eight spaces are copied first so that, for widths up to 8,
        // every position before the digits is a space; the digits are then written right to left.
        // For example, 42 at width 6 gives "    42 ".
        char digits[10];
        size_t n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::memcpy(line_ + used_, "        ", 8);
        used_ += std::max(width, n);
        for (size_t i = 0; i < n; ++i) line_[used_ - 1 - i] = digits[i];
        line_[used_++] = ' ';
    }
    void field(const PaddedField& field, size_t width) {
        // Copies all 8 bytes of the field but advances only width + 1, so the next write
        // overwrites the unused tail.
        std::memcpy(line_ + used_, field.data(), field.size());
        used_ += width + 1;
    }
    void hex(uint32_t value) {
        line_[used_++] = '0';
        line_[used_++] = 'x';
        // Always 0x plus 8 uppercase digits and a space, 11 characters.
        for (int i = 0; i < 8; ++i) line_[used_++] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
        line_[used_++] = ' ';
    }
    void appendTo(std::string& out) const { out.append(line_, used_); }

private:
    // Every field is far shorter than the line; texts longer than a field's
    // width only come from names of types and bindings, a few characters.
    void put(std::string_view text) {
        // Leaves 16 bytes of the line free after any text, so that the 8-byte copies and the hex
        // writes that follow stay inside line_.
        size_t n = std::min(text.size(), sizeof line_ - used_ - 16);
        std::memcpy(line_ + used_, text.data(), n);
        used_ += n;
    }
    void pad(size_t width, size_t length) {
        while (length++ < width) line_[used_++] = ' ';
    }
    // A whole symbol line before the name is about 65 characters, well within 128; the name is
    // appended to the output separately.
    char line_[128];
    size_t used_ = 0;
};

const char* symbolKindName(const ElfSymbol& symbol, bool arm) {
    if (!arm) return "-";
    switch (static_cast<const ARMElfSymbol&>(symbol).kind()) {
        case ARMElfSymbol::Kind::Arm:
            return "ARM";
        case ARMElfSymbol::Kind::Thumb:
            return "Thumb";
        case ARMElfSymbol::Kind::Data:
            return "Data";
    }
    return "-";
}

// The padded fields of the symbol lines' words, made once.
struct SymbolFields {
    static constexpr size_t kTypeWidth = 7, kBindWidth = 6, kSectionWidth = 5, kKindWidth = 5;
    std::array<PaddedField, 7> types;
    std::array<PaddedField, 3> binds;
    PaddedField undefined, absolute, common, unknownSection;
    std::array<PaddedField, 3> kinds;
    PaddedField noKind;

    SymbolFields() {
        for (uint8_t i = 0; i < types.size(); ++i) types[i] = padded(symbolTypeName(i), kTypeWidth, false);
        for (uint8_t i = 0; i < binds.size(); ++i) binds[i] = padded(symbolBindName(i), kBindWidth, false);
        undefined = padded("UND", kSectionWidth, true);
        absolute = padded("ABS", kSectionWidth, true);
        common = padded("COM", kSectionWidth, true);
        unknownSection = padded("?", kSectionWidth, true);
        kinds = {padded("ARM", kKindWidth, false), padded("Thumb", kKindWidth, false),
                 padded("Data", kKindWidth, false)};
        noKind = padded("-", kKindWidth, false);
    }
};

// `arm`: the symbols are ARMElfSymbols (the file is an Arm file).
void appendSymbolLine(std::string& out, const ElfSymbol& symbol, bool arm) {
    // Built once, on first use, as a function-local static.
    static const SymbolFields fields;
    const ElfSymbolRecord& r = symbol.record();
    LineWriter line;
    line.right(symbol.index(), 6);
    // The raw value from the record, then the symbol's own value(), in two columns.
    line.hex(r.value);
    line.hex(symbol.value());
    line.right(r.size, 8);
    // Types and bindings past the tables are printed as decimal numbers, left-aligned in their
    // column.
    if (r.type() < fields.types.size())
        line.field(fields.types[r.type()], SymbolFields::kTypeWidth);
    else
        line.left(std::to_string(r.type()), SymbolFields::kTypeWidth);
    if (r.binding() < fields.binds.size())
        line.field(fields.binds[r.binding()], SymbolFields::kBindWidth);
    else
        line.left(std::to_string(r.binding()), SymbolFields::kBindWidth);
    switch (uint32_t section = symbol.sectionIndex()) {
        case 0:
            line.field(fields.undefined, SymbolFields::kSectionWidth);
            break;
        case 0xFFF1:
            line.field(fields.absolute, SymbolFields::kSectionWidth);
            break;
        case 0xFFF2:
            line.field(fields.common, SymbolFields::kSectionWidth);
            break;
        case ElfSymbol::kNoSection:
            line.field(fields.unknownSection, SymbolFields::kSectionWidth);
            break;
        default:
            line.right(section, SymbolFields::kSectionWidth);
    }
    if (arm)
        line.field(fields.kinds[size_t(static_cast<const ARMElfSymbol&>(symbol).kind())],
                   SymbolFields::kKindWidth);
    else
        line.field(fields.noKind, SymbolFields::kKindWidth);
    line.appendTo(out);
    out += symbol.name();
    out += '\n';
}

}  // namespace

const char* elfSymbolKindName(const ElfSymbol& symbol) {
    // The kind is shown only when the symbol's dynamic type is ARMElfSymbol; otherwise it is "-".
    return symbolKindName(symbol, dynamic_cast<const ARMElfSymbol*>(&symbol) != nullptr);
}

std::string ElfFile::headerReport() const {
    std::string out = "ELF Header:\n";
    // An image shorter than a header gives just the title line.
    if (image_.size() < kHeaderSize) return out;
    out += "e_ident     :";
    for (size_t i = 0; i < 16; ++i) appendf(out, " %02X", image_[i]);
    out += '\n';
    // The identification bytes are printed from the image, since header_ holds only the fields
    // after them.
    uint8_t elfClass = image_[kIdentClass];
    uint8_t data = image_[kIdentData];
    appendf(out, "CLASS       : %s\n",
            elfClass == 1          ? "ELFCLASS32"
            : elfClass == kClass64 ? "ELFCLASS64"
                                   : "ELFCLASSNONE");
    appendf(out, "EI_DATA     : %s\n", data == 1 ? "ELFDATA2LSB" : data == 2 ? "ELFDATA2MSB" : "ELFDATANONE");
    appendf(out, "VERSION     : 0x%X\n", image_[6]);
    appendf(out, "OSABI       : 0x%X\n", image_[7]);
    appendf(out, "ABIVERSION  : 0x%X\n", image_[8]);
    const ElfHeader& h = header_;
    appendf(out, "e_type      : 0x%X\n", h.type);
    appendf(out, "e_machine   : 0x%X\n", h.machine);
    appendf(out, "e_version   : 0x%X\n", h.version);
    appendf(out, "e_entry     : 0x%X\n", h.entry);
    appendf(out, "e_phoff     : 0x%X\n", h.phoff);
    appendf(out, "e_shoff     : 0x%X\n", h.shoff);
    appendf(out, "e_flags     : 0x%X\n", h.flags);
    appendf(out, "e_ehsize    : 0x%X\n", h.ehsize);
    appendf(out, "e_phentsize : 0x%X\n", h.phentsize);
    appendf(out, "e_phnum     : 0x%X\n", h.phnum);
    appendf(out, "e_shentsize : 0x%X\n", h.shentsize);
    appendf(out, "e_shnum     : 0x%X\n", h.shnum);
    appendf(out, "e_shstrndx  : 0x%X\n", h.shstrndx);
    return out;
}

std::string ElfFile::programReport() const {
    std::string out = "Program Headers:\n";
    appendf(out, "  %-12s %-8s %-10s %-10s %-8s %-8s %-3s %s\n", "Type", "Offset", "VirtAddr", "PhysAddr",
            "FileSiz", "MemSiz", "Flg", "Align");
    for (const ElfProgram& p : programs_)
        appendf(out, "  %-12s 0x%06x 0x%08x 0x%08x 0x%06x 0x%06x %s 0x%x\n",
                elfProgramTypeName(p.type).c_str(), p.offset, p.vaddr, p.paddr, p.filesz, p.memsz,
                elfProgramFlagLetters(p.flags).c_str(), p.align);
    return out;
}

std::string ElfFile::sectionReport() const {
    std::string out = "Section Headers:\n";
    appendf(out, "  [Nr] %-17s %-15s %-8s %-6s %-6s %2s %3s %2s %3s %2s\n", "Name", "Type", "Addr", "Offset",
            "Size", "ES", "Flg", "Lk", "Inf", "Al");
    for (const ElfSection& s : sections_) {
        std::string name(sectionName(s));
        // An empty name is printed when the file has no section name table.
        appendf(out, "  [%2u] %-17s %-15s %08x %06x %06x %02x %3s %2u %3u %2u\n", s.index, name.c_str(),
                elfSectionTypeName(s.type).c_str(), s.address, s.offset, s.size, s.entrySize,
                elfSectionFlagLetters(s.flags).c_str(), s.link, s.info, s.addressAlign);
    }
    return out;
}

namespace {

// Report lines gathered in a block that is written out whenever it fills, so
// a long listing is neither built whole in memory nor written line by line.
class BlockWriter {
public:
    // The extra 256 bytes hold the line that crosses the 64 KiB threshold, so the reservation
    // covers it.
    explicit BlockWriter(std::ostream& out) : out_(out) { block_.reserve(kBlockSize + 256); }
    // The last partial block is written when the writer goes out of scope, so output is complete
    // only after that.
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    std::string& block() { return block_; }
    void columns() {
        appendf(block_, "%6s %-10s %-10s %8s %-7s %-6s %5s %-5s %s\n", "Num", "Value", "Address", "Size",
                "Type", "Bind", "Ndx", "Kind", "Name");
    }
    void symbols(std::span<const ElfSymbol* const> symbols, bool arm) {
        for (const ElfSymbol* symbol : symbols) {
            appendSymbolLine(block_, *symbol, arm);
            // Flushed after the line that reaches 64 KiB, so each write is at least one block,
            // except the last.
            if (block_.size() >= kBlockSize) flush();
        }
    }
    void flush() {
        out_.write(block_.data(), std::streamsize(block_.size()));
        block_.clear();
    }

private:
    static constexpr size_t kBlockSize = size_t(1) << 16;
    std::ostream& out_;
    std::string block_;
};

}  // namespace

void ElfFile::writeSymbolLines(std::ostream& out, std::span<const ElfSymbol* const> symbols) {
    BlockWriter writer(out);
    // Callers pass symbols of one file; the first symbol's class decides the Kind column for all
    // of them.
    writer.columns();
    // Symbols of one file: all of one class.
    writer.symbols(symbols,
                   !symbols.empty() && dynamic_cast<const ARMElfSymbol*>(symbols.front()) != nullptr);
}

std::string ElfFile::symbolLines(std::span<const ElfSymbol* const> symbols) {
    std::ostringstream out;
    writeSymbolLines(out, symbols);
    return std::move(out).str();
}

std::string ElfFile::symbolCountLine() const {
    std::string out;
    appendf(out, "Symbols: %zu named, %zu addressed, %zu other\n", namedSymbols_.size(),
            addressedSymbols_.size(), otherSymbols_.size());
    return out;
}

// Lists the named symbols in name order. The unnamed ones follow under their own heading and
// column line only when asked for; addressedSymbols_ is not listed here.
void ElfFile::writeSymbolReport(std::ostream& out, bool includeOther) const {
    BlockWriter writer(out);
    writer.columns();
    writer.symbols(namedSymbols_, isArm());
    if (includeOther) {
        writer.block() += "Other symbols:\n";
        writer.columns();
        writer.symbols(otherSymbols_, isArm());
    }
}

std::string ElfFile::symbolReport(bool includeOther) const {
    std::ostringstream out;
    writeSymbolReport(out, includeOther);
    return std::move(out).str();
}

}  // namespace orrin
