// Builds small ELF32 relocatable images, LTO symbol-table records and ar
// archives in memory, so tests can make exactly the fixture a case needs.
#pragma once

#include "base/ByteOrder.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orrin::testing {

using Bytes = std::vector<uint8_t>;

// Copies the characters of s as bytes with no terminating NUL, so callers add one where a format
// needs it.
inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Collects sections, symbols and program headers, then lays out a whole ELF32 file in build();
// every multi-byte field goes through put16 or put32 so one builder covers both byte orders.
// Section indices handed to callers count from 1 because build() emits the null section first, and
// the symbol, string and section-name tables are appended after the caller's sections, so their
// indices follow.
class ElfImageBuilder {
public:
    explicit ElfImageBuilder(Endian endian = Endian::Little) : endian_(endian) {}

    // Returns the new section's index (section 0 is the null section).
    uint32_t addSection(const std::string& name, uint32_t type, Bytes data, uint32_t flags = 0,
                        uint32_t entrySize = 0) {
        // Link is 0 for caller sections; address and info keep their defaults until the setters
        // below change them.
        sections_.push_back({name, type, std::move(data), flags, entrySize, 0});
        // The size after the push equals the new section's ELF index: the first section added is
        // vector entry 0 and section 1.
        return uint32_t(sections_.size());
    }

    // Adds a symbol to ".symtab" (created with ".strtab" on build).
    void addSymbol(const std::string& name, uint8_t binding, uint16_t sectionIndex, uint32_t value = 0,
                   uint8_t type = 0) {
        // Symbols are kept in call order and written after the null symbol, so the first one added
        // becomes symbol 1.
        symbols_.push_back({name, binding, sectionIndex, value, type});
    }
    // Adds ".symtab_shndx" with one 32-bit entry per symbol (the null symbol first).
    void setExtendedSymbolIndices(std::vector<uint32_t> indices) { extendedIndices_ = std::move(indices); }

    // Stores the section count and name-table index in section 0 (e_shnum 0,
    // e_shstrndx 0xFFFF), as files with very many sections do.
    void useExtendedNumbering() { extended_ = true; }
    void setMachine(uint16_t machine) { machine_ = machine; }
    void setFileType(uint16_t type) { fileType_ = type; }
    void setEntry(uint32_t entry) { entry_ = entry; }
    // sh_addr of a section made by addSection.
    // sh_info (a relocation section's target).
    void setSectionInfo(uint32_t sectionIndex, uint32_t info) { sections_.at(sectionIndex - 1).info = info; }
    void setSectionAddress(uint32_t sectionIndex, uint32_t address) {
        sections_.at(sectionIndex - 1).address = address;
    }
    // A program header over the file bytes of a section made by addSection
    // (sectionIndex 0: no file bytes); filesz is the section's size unless given.
    void addProgram(uint32_t type, uint32_t sectionIndex, uint32_t vaddr, uint32_t paddr, uint32_t memsz,
                    uint32_t flags = 5, int64_t filesz = -1) {
        // The section is resolved only in build(), so its size and file offset come from the final
        // layout.
        programs_.push_back({type, sectionIndex, vaddr, paddr, memsz, flags, filesz});
    }
    // Any value but the default 16 makes build() emit .symtab even with no symbols, still written
    // with 16-byte records whatever this value says.
    void setSymtabEntrySize(uint32_t size) { symtabEntrySize_ = size; }
    // Gives ".strtab" another section type (for the "not a string section" path).
    void setStrtabType(uint32_t type) { strtabType_ = type; }
    // Without .strtab the symbol table's link stays 0.
    void omitStrtab() { omitStrtab_ = true; }

    // Lays out the 52-byte file header, then each section's bytes in order, then, at a 4-byte
    // boundary, the section header table (a zeroed null entry plus one 40-byte entry per section)
    // directly followed by any 32-byte program headers; the file header is filled in last because
    // it needs the offsets found on the way.
    Bytes build() const {
        // Works on a copy so build() stays const and can be called again after further changes.
        std::vector<Section> all = sections_;
        if (!symbols_.empty() || symtabEntrySize_ != 16) appendSymbolTables(all);
        // Offset 0 is the empty string the table starts with; each name is appended after it and
        // .shstrtab's own name last, so nameOffsets lines up with all once .shstrtab is pushed.
        Bytes shstrtab(1, 0);
        std::vector<uint32_t> nameOffsets;
        for (const Section& s : all) nameOffsets.push_back(appendString(shstrtab, s.name));
        nameOffsets.push_back(appendString(shstrtab, ".shstrtab"));
        // Type 3 is the ELF string-table type; as the last entry it gets the highest section
        // index, which nameIndex below points to.
        all.push_back({".shstrtab", 3, shstrtab, 0, 0, 0});

        // The file header bytes stay zero until the end of build().
        Bytes image(52, 0);
        std::vector<uint32_t> offsets;
        // Section data is packed with no alignment of its own; offsets[i] is where section i+1
        // starts.
        for (const Section& s : all) {
            offsets.push_back(uint32_t(image.size()));
            image.insert(image.end(), s.data.begin(), s.data.end());
        }
        while (image.size() % 4) image.push_back(0);
        uint32_t shoff = uint32_t(image.size());
        // count includes the null section, so with two caller sections and .shstrtab it is 4 and
        // nameIndex is 3.
        uint32_t count = uint32_t(all.size() + 1);
        uint32_t nameIndex = count - 1;

        // Program headers follow the whole section header table, 40 bytes per section entry.
        uint32_t phoff = uint32_t(image.size() + size_t(count) * 40);
        image.resize(image.size() + size_t(count) * 40 + programs_.size() * 32, 0);
        for (size_t i = 0; i < programs_.size(); ++i) {
            const Program& p = programs_[i];
            uint8_t* ph = image.data() + phoff + i * 32;
            // A program tied to section 0 covers no file bytes: its offset and default filesz are
            // both 0.
            uint32_t size = p.sectionIndex ? uint32_t(all[p.sectionIndex - 1].data.size()) : 0;
            put32(ph, p.type);
            put32(ph + 4, p.sectionIndex ? offsets[p.sectionIndex - 1] : 0);
            put32(ph + 8, p.vaddr);
            put32(ph + 12, p.paddr);
            // A negative filesz, the default -1, stands for the section's own size; 0 or more is
            // written as given, which lets a test make filesz disagree with the section.
            put32(ph + 16, p.filesz >= 0 ? uint32_t(p.filesz) : size);
            put32(ph + 20, p.memsz);
            put32(ph + 24, p.flags);
            // p_align is always 4.
            put32(ph + 28, 4);
        }
        // The null entry was zeroed by resize and stays zero unless extended numbering stores the
        // real count in its sh_size and the name-table index in its sh_link.
        uint8_t* sh = image.data() + shoff;
        if (extended_) {
            put32(sh + 20, count);
            put32(sh + 24, nameIndex);
        }
        for (size_t i = 0; i < all.size(); ++i) {
            // Entry i+1, since entry 0 is the null section; offset 32 (sh_addralign) is left zero.
            uint8_t* p = sh + (i + 1) * 40;
            put32(p, nameOffsets[i]);
            put32(p + 4, all[i].type);
            put32(p + 8, all[i].flags);
            put32(p + 12, all[i].address);
            put32(p + 16, offsets[i]);
            put32(p + 20, uint32_t(all[i].data.size()));
            put32(p + 24, all[i].link);
            put32(p + 28, all[i].info);
            put32(p + 36, all[i].entrySize);
        }

        uint8_t* h = image.data();
        // Identification bytes: magic, class, data encoding (1 little, 2 big endian) and version 1
        // at byte 6; the remaining identification bytes stay zero.
        h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F';
        h[4] = 1;  // ELFCLASS32
        h[5] = endian_ == Endian::Little ? 1 : 2;
        h[6] = 1;
        put16(h + 16, fileType_);
        put16(h + 18, machine_);
        put32(h + 20, 1);
        put32(h + 24, entry_);
        // e_phoff and e_phentsize are 0 when there are no program headers.
        put32(h + 28, programs_.empty() ? 0 : phoff);
        put32(h + 32, shoff);
        put16(h + 40, 52);
        put16(h + 42, programs_.empty() ? 0 : 32);
        put16(h + 44, uint16_t(programs_.size()));
        put16(h + 46, 40);
        // With extended numbering e_shnum is 0 and e_shstrndx is 0xFFFF, which sends readers to
        // section 0 for both values.
        put16(h + 48, extended_ ? 0 : uint16_t(count));
        put16(h + 50, extended_ ? 0xFFFF : uint16_t(nameIndex));
        return image;
    }

private:
    // Field order matters: the brace initialisers in this file give name, type, data, flags, entry
    // size and link in that order, leaving address and info at 0.
    struct Section {
        std::string name;
        uint32_t type;
        Bytes data;
        uint32_t flags;
        uint32_t entrySize;
        uint32_t link;
        uint32_t address = 0;
        uint32_t info = 0;
    };
    // One program header request; a filesz below 0 means the section's size.
    struct Program {
        uint32_t type;
        uint32_t sectionIndex;
        uint32_t vaddr;
        uint32_t paddr;
        uint32_t memsz;
        uint32_t flags;
        int64_t filesz;
    };
    struct Symbol {
        std::string name;
        uint8_t binding;
        uint16_t sectionIndex;
        uint32_t value;
        uint8_t type;
    };

    // Appends s and a NUL and returns where s starts; two equal names are stored twice at
    // different offsets.
    static uint32_t appendString(Bytes& table, const std::string& s) {
        uint32_t offset = uint32_t(table.size());
        table.insert(table.end(), s.begin(), s.end());
        table.push_back(0);
        return offset;
    }

    // Builds .symtab from the null symbol plus one 16-byte record per symbol, with names in a
    // fresh .strtab, then appends .symtab_shndx and .strtab after it as requested; links are
    // section indices, that is vector position plus 1.
    void appendSymbolTables(std::vector<Section>& all) const {
        Bytes strtab(1, 0);
        Bytes symtab(16, 0);  // the null symbol
        for (const Symbol& s : symbols_) {
            uint8_t rec[16] = {};
            put32(rec, appendString(strtab, s.name));
            put32(rec + 4, s.value);
            // st_info packs the binding into the high four bits and the type into the low four;
            // st_size at offset 8 and st_other at 13 stay zero.
            rec[12] = uint8_t((s.binding << 4) | s.type);
            put16(rec + 14, s.sectionIndex);
            symtab.insert(symtab.end(), rec, rec + 16);
        }
        // Type 2 is the ELF symbol-table type; its link is patched below once .strtab has an
        // index.
        all.push_back({".symtab", 2, symtab, 0, symtabEntrySize_, 0});
        size_t symtabAt = all.size() - 1;
        if (!extendedIndices_.empty()) {
            Bytes shndx(extendedIndices_.size() * 4);
            for (size_t i = 0; i < extendedIndices_.size(); ++i)
                put32(shndx.data() + 4 * i, extendedIndices_[i]);
            // Evaluated before the push, all.size() is .symtab's vector position plus 1, its
            // section index, so the index table links to .symtab; entries are written as given,
            // one per symbol counting the null symbol, with no check that the counts agree.
            all.push_back({".symtab_shndx", 18, shndx, 0, 4, uint32_t(all.size())});
        }
        if (!omitStrtab_) all.push_back({".strtab", strtabType_, strtab, 0, 0, 0});
        // After the push all.size() is .strtab's section index; with .strtab omitted the link
        // stays 0.
        if (!omitStrtab_) all[symtabAt].link = uint32_t(all.size());
    }

    // Every multi-byte field of the image goes through these two helpers so the chosen byte order
    // applies throughout.
    void put16(uint8_t* p, uint32_t v) const { writeU16(p, uint16_t(v), endian_); }
    void put32(uint8_t* p, uint32_t v) const { writeU32(p, v, endian_); }

    Endian endian_;
    uint16_t machine_ = 40;
    uint16_t fileType_ = 1;  // ET_REL
    uint32_t entry_ = 0;
    std::vector<Program> programs_;
    std::vector<uint32_t> extendedIndices_;
    bool extended_ = false;
    uint32_t symtabEntrySize_ = 16;
    uint32_t strtabType_ = 3;
    bool omitStrtab_ = false;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
};

// One record of an LTO symbol table.
struct LtoRecord {
    // Field order is the aggregate order, so braces may give just name and kind and leave slot,
    // comdat, visibility and size at their defaults.
    std::string name;
    uint8_t kind;
    uint32_t slot = 0;
    std::string comdat = "";
    uint8_t visibility = 0;
    uint64_t size = 0;
};

// Serialises the records back to back: name and comdat each with a NUL, one byte each of kind and
// visibility, then an 8-byte size and a 4-byte slot, both always little endian whatever the
// surrounding ELF object uses. Example: name "f", empty comdat gives 2 + 1 + 2 + 12 = 17 bytes.
inline Bytes ltoSymbolTable(const std::vector<LtoRecord>& records) {
    Bytes out;
    for (const LtoRecord& r : records) {
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(0);
        out.insert(out.end(), r.comdat.begin(), r.comdat.end());
        out.push_back(0);
        out.push_back(r.kind);
        out.push_back(r.visibility);
        uint8_t tail[12];
        writeU64(tail, r.size, Endian::Little);
        writeU32(tail + 8, r.slot, Endian::Little);
        out.insert(out.end(), tail, tail + 12);
    }
    return out;
}

// An ELF object carrying an LTO symbol table (and nothing else of note).
inline Bytes irObject(const std::vector<LtoRecord>& records, const std::string& id = "1f2e3d",
                      Endian endian = Endian::Little) {
    ElfImageBuilder b(endian);
    // Type 1 is the ELF program-data type; the table is the section's whole content, and the id
    // only changes the name suffix.
    b.addSection(".gnu.lto_.symtab." + id, 1, ltoSymbolTable(records));
    return b.build();
}

// A plain relocatable object: `defined` global in section 1, `undefined`
// global references, `weak` weak definitions.
inline Bytes plainObject(const std::vector<std::string>& defined,
                         const std::vector<std::string>& undefined = {},
                         const std::vector<std::string>& weak = {}) {
    ElfImageBuilder b;
    // Flags 6 combine the ELF allocate and executable bits; the 4 zero bytes give defined symbols
    // a section to belong to.
    uint32_t text = b.addSection(".text", 1, Bytes(4, 0), 6);
    for (const auto& n : defined) b.addSymbol(n, 1, uint16_t(text));
    // Section index 0 makes these references undefined; binding 1 is global and 2 is weak.
    for (const auto& n : undefined) b.addSymbol(n, 1, 0);
    for (const auto& n : weak) b.addSymbol(n, 2, uint16_t(text));
    return b.build();
}

// An ar archive in the GNU layout: symbol index, long-name table for names
// over 15 characters, members padded to even offsets with a line feed.
class ArchiveBuilder {
public:
    // Members are written in call order; each symbol listed here points at this member's header in
    // the index.
    void addMember(const std::string& name, Bytes data, const std::vector<std::string>& symbols = {}) {
        members_.push_back({name, std::move(data), symbols});
    }
    // Offset of member `i`'s header in the last built archive.
    uint32_t headerOffset(size_t i) const { return headerOffsets_.at(i); }

    // Member offsets are computed from the sizes before anything is written, because the symbol
    // index at the front must already hold them. Example: one member "a.o" of 5 bytes and no
    // symbols gives a 4-byte index, so its header is at 8 + 60 + 4 = 72.
    Bytes build() {
        Bytes longNames;
        std::vector<std::string> nameFields;
        for (const Member& m : members_) {
            // A short name is stored as "name/" in the 16-byte name field; a longer one as "/"
            // plus its offset into the long-name table, where it ends with "/\n".
            if (m.name.size() <= 15) {
                nameFields.push_back(m.name + "/");
            } else {
                nameFields.push_back("/" + std::to_string(longNames.size()));
                longNames.insert(longNames.end(), m.name.begin(), m.name.end());
                longNames.push_back('/');
                longNames.push_back('\n');
            }
        }
        size_t symbolCount = 0;
        size_t namesSize = 0;
        for (const Member& m : members_) {
            symbolCount += m.symbols.size();
            for (const auto& s : m.symbols) namesSize += s.size() + 1;
        }
        // A 4-byte count, a 4-byte offset per symbol, then the NUL-terminated names.
        size_t indexSize = 4 + 4 * symbolCount + namesSize;
        // 8 for the archive magic and 60 for each member header; every member body is padded to an
        // even size.
        size_t pos = 8 + 60 + padded(indexSize);
        if (!longNames.empty()) pos += 60 + padded(longNames.size());
        // Cleared so headerOffset reflects only the last build.
        headerOffsets_.clear();
        for (const Member& m : members_) {
            headerOffsets_.push_back(uint32_t(pos));
            pos += 60 + padded(m.data.size());
        }

        // Index numbers are big endian, whatever the members' byte order.
        Bytes index(4);
        writeU32(index.data(), uint32_t(symbolCount), Endian::Big);
        Bytes names;
        for (size_t i = 0; i < members_.size(); ++i) {
            for (const auto& s : members_[i].symbols) {
                uint8_t off[4];
                writeU32(off, headerOffsets_[i], Endian::Big);
                index.insert(index.end(), off, off + 4);
                names.insert(names.end(), s.begin(), s.end());
                names.push_back(0);
            }
        }
        index.insert(index.end(), names.begin(), names.end());

        Bytes out = bytesOf("!<arch>\n");
        // The symbol index member is written even with no symbols, then holding just a zero count.
        appendMember(out, "/", index);
        if (!longNames.empty()) appendMember(out, "//", longNames);
        for (size_t i = 0; i < members_.size(); ++i) appendMember(out, nameFields[i], members_[i].data);
        return out;
    }

    // Writes the 60-byte ar header: name, date, uid, gid, mode and decimal size, each
    // left-justified and space-padded, then the closing backquote and line feed; the 61st byte
    // only takes snprintf's NUL, which is not copied.
    static void appendMember(Bytes& out, const std::string& nameField, const Bytes& data) {
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", nameField.c_str(), "0", "0",
                      "0", "644", data.size());
        out.insert(out.end(), header, header + 60);
        out.insert(out.end(), data.begin(), data.end());
        // An odd body gets a padding line feed, which the header's size does not count.
        if (data.size() % 2) out.push_back('\n');
    }

private:
    struct Member {
        std::string name;
        Bytes data;
        std::vector<std::string> symbols;
    };
    // Rounds up to even: 5 gives 6, 6 stays 6.
    static size_t padded(size_t n) { return n + (n % 2); }

    std::vector<Member> members_;
    std::vector<uint32_t> headerOffsets_;
};

}  // namespace orrin::testing
