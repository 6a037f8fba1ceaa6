/*
 * Unit tests for ElfFile and the relocation helpers, each building a small 32-bit ELF image in
 * memory with ElfImageBuilder, parsing it, and checking the parsed headers, sections, symbols,
 * address reads, reports and error messages. sampleObject and TwoSegmentExecutable are shared
 * fixtures: the first is an Arm relocatable object with four symbols, the second an executable
 * whose .data is stored at one address and runs at another. errorOf turns an HException into its
 * message text. Patched copies of a good image probe each bounds check in parse and parseView.
 */
#include "objfile/ElfFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/ElfFileRelocations.h"
#include "objfile/ElfListing.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace orrin {
namespace {

using testing::Bytes;
using testing::ElfImageBuilder;

// Returns the HException message, or "<no error>" when f returns normally; other exception types
// propagate and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HException& e) {
        return e.what();
    }
    return "<no error>";
}

// Holds .text with four bytes and flags 6, an empty .bss, and four symbols after the null one;
// extended switches the builder to extended numbering, so both layouts must parse to the same
// results.
Bytes sampleObject(Endian endian, bool extended) {
    ElfImageBuilder b(endian);
    uint32_t text = b.addSection(".text", 1, Bytes{1, 2, 3, 4}, 6);
    b.addSection(".bss", ElfFile::SHT_NOBITS, {}, 3);
    b.addSymbol("local_fn", 0, uint16_t(text), 0x10, 2);
    b.addSymbol("global_fn", ElfFile::STB_GLOBAL, uint16_t(text), 0x08000101, 2);
    b.addSymbol("ext_ref", ElfFile::STB_GLOBAL, 0);
    b.addSymbol("weak_fn", ElfFile::STB_WEAK, uint16_t(text), 0x20);
    if (extended) b.useExtendedNumbering();
    return b.build();
}

// Parameterised over byte order and extended numbering, four combinations in all.
class ElfFileLayouts : public ::testing::TestWithParam<std::tuple<Endian, bool>> {};

TEST_P(ElfFileLayouts, ReadsHeaderSectionsAndSymbolsInHostOrder) {
    auto [endian, extended] = GetParam();
    Bytes image = sampleObject(endian, extended);
    // The final check compares the stored image with this copy, so parsing must keep the file's
    // own byte order even when it reports fields in host order.
    const Bytes original = image;
    ElfFile elf;
    elf.parse(image, "sample.o");

    // Expected to be true exactly for the big-endian image.
    EXPECT_EQ(elf.swapBytes(), endian == Endian::Big);
    EXPECT_EQ(elf.header().type, 1);
    EXPECT_TRUE(elf.isArm());
    // null, .text, .bss, .symtab, .strtab, .shstrtab
    ASSERT_EQ(elf.sectionCount(), 6u);
    EXPECT_EQ(elf.sectionName(*elf.section(1)), ".text");
    EXPECT_EQ(elf.sectionNameTable(), elf.sectionByName(".shstrtab"));
    const ElfSection* text = elf.sectionByName(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Bytes(text->bytes().begin(), text->bytes().end()), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(text->isProgramData);
    EXPECT_TRUE(elf.sectionByName(".bss")->bytes().empty());
    // Index 6 is one past the last section, so the lookup gives null instead of reading past the
    // table.
    EXPECT_EQ(elf.section(6), nullptr);
    EXPECT_EQ(elf.sectionByName(".data"), nullptr);

    ASSERT_EQ(elf.symbolRecordCount(), 5u);
    struct Expected {
        const char* name;
        uint8_t binding;
        uint16_t section;
        uint32_t value;
    };
    // Row 0 is the null symbol; bindings 0, 1 and 2 are local, global and weak, and global_fn's
    // odd value is compared as the raw st_value.
    const Expected expected[] = {{"", 0, 0, 0},
                                 {"local_fn", 0, 1, 0x10},
                                 {"global_fn", 1, 1, 0x08000101},
                                 {"ext_ref", 1, 0, 0},
                                 {"weak_fn", 2, 1, 0x20}};
    for (size_t i = 0; i < 5; ++i) {
        ElfSymbolRecord r = elf.symbolRecord(i);
        EXPECT_EQ(elf.stringAt(*elf.stringTable(), r.nameOffset), expected[i].name);
        EXPECT_EQ(r.binding(), expected[i].binding) << i;
        EXPECT_EQ(r.sectionIndex, expected[i].section) << i;
        EXPECT_EQ(r.value, expected[i].value) << i;
    }
    EXPECT_EQ(Bytes(elf.image().begin(), elf.image().end()), original);
}

INSTANTIATE_TEST_SUITE_P(ByteOrderAndNumbering, ElfFileLayouts,
                         ::testing::Combine(::testing::Values(Endian::Little, Endian::Big),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param) == Endian::Little ? "Little" : "Big";
                             return name + (std::get<1>(info.param) ? "EndianExtendedNumbering" : "Endian");
                         });

// A relocation record: offset, symbol, type, and for RELA the addend.
void appendRelocation(Bytes& out, uint32_t offset, uint32_t symbol, uint32_t type, int32_t addend,
                      bool rela) {
    // Writes offset, then r_info with the symbol in the upper 24 bits and the type in the low 8,
    // then the addend; REL records drop the last four bytes. Fields are always little-endian.
    uint8_t record[12];
    writeU32(record, offset, Endian::Little);
    writeU32(record + 4, (symbol << 8) | type, Endian::Little);
    writeU32(record + 8, uint32_t(addend), Endian::Little);
    out.insert(out.end(), record, record + (rela ? 12 : 8));
}

TEST(ElfFile, DebugSectionsOfRelocatableObjectsAreCompletedByTheirRelocations) {
    // RISC-V: string offsets, label differences (ADD/SUB pairs, the 6-bit
    // advance of a line or frame program, ULEB128) filled in; records that
    // name no symbol or reach past the section are left alone.
    ElfImageBuilder b;
    b.setMachine(kMachineRiscv);
    uint32_t text = b.addSection(".text", 1, Bytes(0x40, 0), 6);
    uint32_t info =
        b.addSection(".debug_info", 1, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0x00, 0, 9, 9, 9, 9});
    Bytes relocations;
    appendRelocation(relocations, 0, 1, 1, 5, true);      // R_RISCV_32 .text + 5
    appendRelocation(relocations, 4, 3, 35, 0, true);     // R_RISCV_ADD32 b
    appendRelocation(relocations, 4, 2, 39, 0, true);     // R_RISCV_SUB32 a
    appendRelocation(relocations, 8, 3, 53, 0, true);     // R_RISCV_SET6 b
    appendRelocation(relocations, 8, 2, 52, 0, true);     // R_RISCV_SUB6 a
    appendRelocation(relocations, 9, 3, 60, 0, true);     // R_RISCV_SET_ULEB128 b
    appendRelocation(relocations, 9, 2, 61, 0, true);     // R_RISCV_SUB_ULEB128 a
    appendRelocation(relocations, 12, 99, 1, 0, true);    // no such symbol
    appendRelocation(relocations, 0x100, 3, 1, 0, true);  // past the section
    uint32_t rela = b.addSection(".rela.debug_info", kSectionRela, relocations, 0, 12);
    b.setSectionInfo(rela, info);
    // Symbol 1 is the .text section symbol with value 0, so record 0 resolves to its addend alone;
    // a and b become indices 2 and 3.
    b.addSymbol("", 0, uint16_t(text), 0, 3);  // the section symbol of .text
    b.addSymbol("a", 1, uint16_t(text), 0x10, 0);
    b.addSymbol("b", 1, uint16_t(text), 0x30, 0);
    ElfFile elf;
    elf.parse(b.build(), "rv.o");
    auto relocated = relocatedSectionBytes(elf, *elf.sectionByName(".debug_info"));
    ASSERT_TRUE(relocated);
    // Offset 0 gets 0 + 5. Offset 4 gets b (0x30) added and a (0x10) subtracted, giving 0x20. Byte
    // 8 goes from 0x40 to 0x70 and then 0x60. The ULEB128 at 9 becomes 0xA0 0x00. Bytes 12 to 15
    // keep their 9s because symbol 99 is skipped and offset 0x100 lies past the 16-byte section.
    EXPECT_EQ(*relocated, (Bytes{5, 0, 0, 0, 0x20, 0, 0, 0, 0x60, 0xA0, 0x00, 0, 9, 9, 9, 9}));
    EXPECT_FALSE(relocatedSectionBytes(elf, *elf.sectionByName(".text")));  // nothing applies to it

    auto sections = relocationSections(elf);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].appliesTo, ".debug_info");
    // All nine records are listed, including the two that relocatedSectionBytes skips, and the
    // nameless section symbol is shown as .text.
    ASSERT_EQ(sections[0].entries.size(), 9u);
    EXPECT_EQ(sections[0].entries[0].typeName, "R_RISCV_32");
    EXPECT_EQ(sections[0].entries[0].symbol, ".text");
    EXPECT_EQ(sections[0].entries[6].typeName, "R_RISCV_SUB_ULEB128");
    EXPECT_EQ(sections[0].entries[6].symbol, "a");

    // Arm keeps the addend in place (REL); an executable is left as it is.
    ElfImageBuilder arm;
    uint32_t armText = arm.addSection(".text", 1, Bytes(0x200, 0), 6);
    uint32_t armInfo = arm.addSection(".debug_info", 1, Bytes{7, 0, 0, 0});
    Bytes armRelocations;
    appendRelocation(armRelocations, 0, 1, 2, 0, false);  // R_ARM_ABS32 f
    uint32_t rel = arm.addSection(".rel.debug_info", kSectionRel, armRelocations, 0, 8);
    arm.setSectionInfo(rel, armInfo);
    arm.addSymbol("f", 1, uint16_t(armText), 0x100, 2);
    ElfFile armElf;
    armElf.parse(arm.build(), "arm.o");
    // ABS32 adds f's value 0x100 to the 7 in place, giving 0x107, stored little-endian as 07 01 00
    // 00.
    EXPECT_EQ(*relocatedSectionBytes(armElf, *armElf.sectionByName(".debug_info")),
              (Bytes{0x07, 0x01, 0, 0}));
    EXPECT_EQ(relocationTypeName(kMachineArm, 2), "R_ARM_ABS32");
    EXPECT_EQ(relocationTypeName(kMachineArm, 250), "");
    // The same sections rebuilt as ET_EXEC; only ET_REL is relocated, so no value comes back.
    arm.setFileType(2);  // ET_EXEC
    ElfFile executable;
    executable.parse(arm.build(), "arm.elf");
    EXPECT_FALSE(relocatedSectionBytes(executable, *executable.sectionByName(".debug_info")));
}

TEST(ElfFile, StringAtIsBoundedAndTypeChecked) {
    ElfFile elf;
    elf.parse(sampleObject(Endian::Little, false), "sample.o");
    const ElfSection& strtab = *elf.stringTable();
    // An offset equal to the table size, or 0xFFFFFFFF, gives an empty string instead of reading
    // past the section.
    EXPECT_EQ(elf.stringAt(strtab, uint32_t(strtab.bytes().size())), "");
    EXPECT_EQ(elf.stringAt(strtab, 0xFFFFFFFF), "");
    EXPECT_EQ(errorOf([&] { elf.stringAt(*elf.sectionByName(".text"), 0); }), "not a string section");

    // A string table whose last string has no terminator stops at the section end.
    ElfImageBuilder b;
    // Five bytes: ab, a NUL, then cd with no final NUL; offset 3 starts at c.
    b.addSection(".strings", ElfFile::SHT_STRTAB, testing::bytesOf(std::string("ab\0cd", 5)));
    elf.parse(b.build(), "x.o");
    EXPECT_EQ(elf.stringAt(*elf.sectionByName(".strings"), 3), "cd");
}

TEST(ElfFile, SymbolTableEdgeCases) {
    ElfFile elf;
    ElfImageBuilder zeroEntries;
    zeroEntries.addSymbol("f", 1, 1);
    // An sh_entsize of 0 leaves the table present with no records instead of raising an error.
    zeroEntries.setSymtabEntrySize(0);
    elf.parse(zeroEntries.build(), "a.o");
    EXPECT_NE(elf.symbolTable(), nullptr);
    EXPECT_EQ(elf.symbolRecordCount(), 0u);

    ElfImageBuilder noStrtab;
    noStrtab.addSymbol("f", 1, 1);
    noStrtab.omitStrtab();
    elf.parse(noStrtab.build(), "b.o");
    EXPECT_EQ(elf.stringTable(), nullptr);
    // Two records, the null symbol and f, are counted even though no names can be read.
    EXPECT_EQ(elf.symbolRecordCount(), 2u);

    // A .symtab whose size reaches past the image yields only the records present.
    Bytes image = sampleObject(Endian::Little, false);
    uint32_t shoff = readU32(image.data() + 32, Endian::Little);
    // Section header 3 is .symtab, after null, .text and .bss; headers are 40 bytes each, +20 is
    // sh_size and +16 is sh_offset.
    uint8_t* symtabHeader = image.data() + shoff + 3 * 40;
    writeU32(symtabHeader + 20, 0x7FFFFFF0, Endian::Little);
    elf.parse(image, "c.o");
    // Each 32-bit symbol record is 16 bytes, so the count is what fits between sh_offset and the
    // end of the image.
    size_t present = (image.size() - readU32(symtabHeader + 16, Endian::Little)) / 16;
    EXPECT_EQ(elf.symbolRecordCount(), present);
    // The index one past the last record reads as zeros.
    EXPECT_EQ(elf.symbolRecord(present).nameOffset, 0u);

    // Without symbol reading the raw records stay available and a broken
    // string table is only noticed by whoever reads the names.
    ElfImageBuilder badStrtab;
    badStrtab.addSymbol("f", 1, 1);
    // Type 1 is PROGBITS, so the string table is not a string section, and a parse that reads
    // symbols throws.
    badStrtab.setStrtabType(1);
    EXPECT_EQ(errorOf([&] { elf.parse(badStrtab.build(), "d.o"); }), "not a string section");
    elf.setReadSymbols(false);
    elf.parse(badStrtab.build(), "d.o");
    EXPECT_EQ(elf.symbolRecordCount(), 2u);
    EXPECT_TRUE(elf.namedSymbols().empty());
}

TEST(ElfFile, NoSectionHeaderTable) {
    Bytes image = sampleObject(Endian::Little, false);
    // Offset 32 is e_shoff and 48 is e_shnum; zeroing both removes the section table.
    writeU32(image.data() + 32, 0, Endian::Little);
    writeU16(image.data() + 48, 0, Endian::Little);
    ElfFile elf;
    elf.parse(image, "bare.o");
    EXPECT_EQ(elf.sectionCount(), 0u);
    EXPECT_EQ(elf.symbolTable(), nullptr);
}

TEST(ElfFile, BadImagesAreRejectedWithTheirName) {
    Bytes good = sampleObject(Endian::Little, false);
    uint32_t shoff = readU32(good.data() + 32, Endian::Little);
    auto patched = [&](size_t at, uint32_t value, bool wide = true) {
        Bytes b = good;
        if (wide)
            writeU32(b.data() + at, value, Endian::Little);
        else
            writeU16(b.data() + at, uint16_t(value), Endian::Little);
        return b;
    };
    struct Case {
        const char* what;
        Bytes image;
        const char* message;
    };
    Bytes sixtyFour = good;
    // EI_CLASS 2 marks a 64-bit file, which parse rejects with its own message.
    sixtyFour[4] = 2;
    // Patched fields are 28 e_phoff, 32 e_shoff, 44 e_phnum, 48 e_shnum and 50 e_shstrndx (pointed
    // at .text). shoff + 40 + 16 is the sh_offset of section 1, and 51 bytes is one short of the
    // 52-byte header.
    const Case cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 51), "truncated ELF file: m.o"},
        {"section table past the end", patched(32, uint32_t(good.size())), "truncated ELF file: m.o"},
        {"section table runs past the end", patched(32, shoff + 40), "truncated ELF file: m.o"},
        {"absurd section count", patched(48, 0xFFFF, false), "truncated ELF file: m.o"},
        {"section data past the end", patched(shoff + 40 + 16, uint32_t(good.size()) + 4),
         "truncated ELF file: m.o"},
        {"program table past the end", patched(28, uint32_t(good.size())), "truncated ELF file: m.o"},
        {"program headers past the end", patched(44, 0x1000, false), "truncated ELF file: m.o"},
        {"name table is not a string table", patched(50, 1, false), "not a string section"},
        {"64-bit", sixtyFour, "unsupported 64-bit ELF file: m.o"},
    };
    for (const Case& c : cases) {
        ElfFile elf;
        EXPECT_EQ(errorOf([&] { elf.parse(c.image, "m.o"); }), c.message) << c.what;
        // A failed parse leaves no sections, and a failed parseView also leaves no image.
        EXPECT_EQ(elf.sectionCount(), 0u) << c.what;
        EXPECT_EQ(errorOf([&] { elf.parseView(c.image, "m.o"); }), c.message) << c.what << " (view)";
        EXPECT_EQ(elf.sectionCount(), 0u) << c.what << " (view)";
        EXPECT_TRUE(elf.image().empty()) << c.what << " (view)";
    }
}

TEST(ElfFile, ParsesBytesItDoesNotOwnInPlace) {
    const Bytes image = sampleObject(Endian::Little, false);
    ElfFile elf;
    // parseView keeps pointers into image without copying, so image must outlive every use of
    // elf's sections and names.
    elf.parseView(image, "view.o");
    EXPECT_EQ(elf.image().data(), image.data());
    EXPECT_EQ(elf.path(), "view.o");
    const ElfSection* text = elf.sectionByName(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->bytes().data(), image.data() + text->offset);
    ASSERT_NE(elf.symbolByName("global_fn"), nullptr);
    const auto* name = reinterpret_cast<const uint8_t*>(elf.symbolByName("global_fn")->name().data());
    // The name's bytes lie inside the caller's buffer, which shows names point into the image.
    EXPECT_TRUE(name > image.data() && name < image.data() + image.size());  // not copied

    // Owned bytes parsed next replace the view.
    elf.parse(image, "copy.o");
    EXPECT_NE(elf.image().data(), image.data());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), elf.image().begin(), elf.image().end()));
    ASSERT_NE(elf.symbolByName("global_fn"), nullptr);
}

TEST(ElfFile, LoadChecksFileAndMagic) {
    std::string dir = ::testing::TempDir();
    std::string good = joinPath(dir, "elf_load_good.o");
    std::string text = joinPath(dir, "elf_load_text.ld");
    writeFileAtomic(good, sampleObject(Endian::Big, false));
    // Text content that fails the ELF magic check, giving the invalid-file message.
    writeFileAtomic(text, std::string_view("SECTIONS {}\n"));

    ElfFile elf;
    elf.load(good);
    EXPECT_EQ(elf.path(), good);
    EXPECT_NE(elf.sectionByName(".symtab"), nullptr);
    EXPECT_EQ(errorOf([&] { elf.load(text); }), "invalid ELF file: " + text);
    // The failed load also clears the sections of the earlier successful load.
    EXPECT_EQ(elf.sectionCount(), 0u);
    EXPECT_EQ(errorOf([&] { elf.load(dir + "/no-such.o"); }), "cannot open " + dir + "/no-such.o");
    ::unlink(good.c_str());
    ::unlink(text.c_str());
}

// A little-endian ARM executable: .text at 0x08000000 and .data running at
// 0x20000000 but stored at 0x08000010, each with its PT_LOAD header, and a
// .bss that takes no file bytes.
struct TwoSegmentExecutable {
    uint32_t text, data, bss;
    Bytes image;

    // dataNamedAtLoadAddress gives .data the sh_addr 0x08000010, where it is stored, in place of
    // 0x20000000, where it runs.
    explicit TwoSegmentExecutable(Endian endian = Endian::Little, bool dataNamedAtLoadAddress = false) {
        ElfImageBuilder b(endian);
        b.setFileType(2);
        b.setEntry(0x08000001);
        text = b.addSection(".text", 1, Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 6);
        data = b.addSection(".data", 1, Bytes{0xD0, 0xD1, 0xD2, 0xD3}, 3);
        bss = b.addSection(".bss", ElfFile::SHT_NOBITS, {}, 3);
        b.addSection(".comment", 1, testing::bytesOf("GCC: (15:12.2)"), 0x30);
        b.setSectionAddress(text, 0x08000000);
        b.setSectionAddress(data, dataNamedAtLoadAddress ? 0x08000010 : 0x20000000);
        b.setSectionAddress(bss, 0x20000004);
        b.addProgram(ElfFile::PT_LOAD, text, 0x08000000, 0x08000000, 8);
        // For .data, vaddr is 0x20000000 and paddr 0x08000010. The 0x10 becomes its memory size
        // while the file size follows the section's four bytes, as SectionAndProgramLookups
        // checks; flags 6 show as RW in the report.
        b.addProgram(ElfFile::PT_LOAD, data, 0x20000000, 0x08000010, 0x10, 6);
        // Section 0 supplies no bytes, so the report shows file size 0 and memory size 0x100 for
        // this header.
        b.addProgram(ElfFile::PT_LOAD, 0, 0x20000010, 0x20000010, 0x100, 6);  // no file bytes
        // The value has the Thumb bit set; later tests expect main's address as 0x08000000.
        b.addSymbol("main", ElfFile::STB_GLOBAL, uint16_t(text), 0x08000001, 2);
        image = b.build();
    }
};

TEST(ElfFile, SymbolCollectionsAndArmClassification) {
    ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, Bytes(16, 0), 6);
    struct Sym {
        const char* name;
        uint16_t section;
        uint32_t value;
        uint8_t type;
    };
    // Types are 2 function, 1 object, 0 no type, 3 section; section 0xFFF1 is SHN_ABS and 0 means
    // undefined.
    const Sym symbols[] = {
        {"thumb_fn", uint16_t(text), 0x08000101, 2},
        {"arm_fn", uint16_t(text), 0x200, 2},
        {"tfunc13", uint16_t(text), 0x301, 13},
        {"odd_data", uint16_t(text), 0x20000001, 1},
        {"$t", uint16_t(text), 0x100, 0},
        {".L1", uint16_t(text), 0x104, 0},
        {"!marker", uint16_t(text), 0, 0},
        {"", uint16_t(text), 0, 3},
        {"absolute", 0xFFF1, 0x1234, 0},
        {"undefined", 0, 0, 0},
    };
    for (const Sym& sym : symbols) b.addSymbol(sym.name, 1, sym.section, sym.value, sym.type);
    ElfFile elf;
    elf.parse(b.build(), "arm.o");

    auto names = [](const std::vector<const ElfSymbol*>& list) {
        std::vector<std::string> out;
        for (const ElfSymbol* s : list) out.emplace_back(s->name());
        return out;
    };
    using V = std::vector<std::string>;
    // Names come in byte order; $t, .L1, !marker and the empty names are left out here and appear
    // in otherSymbols, with the null symbol first.
    EXPECT_EQ(names(elf.namedSymbols()),
              (V{"absolute", "arm_fn", "odd_data", "tfunc13", "thumb_fn", "undefined"}));
    // Ordered by address; the absolute symbol has no section header.
    EXPECT_EQ(names(elf.addressedSymbols()), (V{"undefined", "arm_fn", "tfunc13", "thumb_fn", "odd_data"}));
    EXPECT_EQ(names(elf.otherSymbols()), (V{"", "$t", ".L1", "!marker", ""}));

    struct Expected {
        const char* name;
        ARMElfSymbol::Kind kind;
        uint32_t address;
    };
    // An odd function value is expected as Thumb with bit 0 cleared (0x08000101 becomes
    // 0x08000100); type 13 is expected as Thumb with 0x301 kept, and an odd object stays Data.
    const Expected expected[] = {{"thumb_fn", ARMElfSymbol::Kind::Thumb, 0x08000100},
                                 {"arm_fn", ARMElfSymbol::Kind::Arm, 0x200},
                                 {"tfunc13", ARMElfSymbol::Kind::Thumb, 0x301},
                                 {"odd_data", ARMElfSymbol::Kind::Data, 0x20000001}};
    for (const Expected& e : expected) {
        const auto* symbol = dynamic_cast<const ARMElfSymbol*>(elf.symbolByName(e.name));
        ASSERT_NE(symbol, nullptr) << e.name;
        EXPECT_EQ(symbol->kind(), e.kind) << e.name;
        EXPECT_EQ(symbol->value(), e.address) << e.name;
    }
    // record() still gives the raw st_value.
    EXPECT_EQ(elf.symbolByName("thumb_fn")->record().value, 0x08000101u);
    EXPECT_EQ(elf.symbolByName("$t"), nullptr);
    EXPECT_EQ(elf.symbolByName(".L1"), nullptr);
    EXPECT_EQ(elf.symbolByName("thumb"), nullptr);

    // Other machines keep st_value as it is.
    b.setMachine(243);
    elf.parse(b.build(), "riscv.o");
    const ElfSymbol* fn = elf.symbolByName("thumb_fn");
    EXPECT_EQ(dynamic_cast<const ARMElfSymbol*>(fn), nullptr);
    EXPECT_EQ(fn->value(), 0x08000101u);
}

// Many names with shared prefixes, names that are prefixes of others, bytes
// above 0x7F and repeated names: byte order, a name before its extensions,
// repeats in table order.
TEST(ElfFile, NamedSymbolsSortByBytesWithTiesInTableOrder) {
    ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, Bytes(4, 0), 6);
    std::vector<std::string> tableOrder;
    const std::string stems[] = {"f",      "fn", "fn_", "fn_1", "motor_\xE9t\xE9",
                                 "motor_", "Z",  "a",   "\xFF", "fn_10"};
    for (uint32_t i = 0; i < 400; ++i) {
        // 7 and 10 share no factor, so i*7 % 10 visits every stem, and i%3 copies of the digit i%5
        // are appended; e.g. i = 1 gives a1 and i = 3 gives fn.
        std::string name = stems[i * 7 % std::size(stems)] + std::string(i % 3, char('0' + i % 5));
        tableOrder.push_back(name);
        b.addSymbol(name, 1, uint16_t(text), i, 1);
    }
    ElfFile elf;
    elf.parse(b.build(), "names.o");
    ASSERT_EQ(elf.namedSymbols().size(), tableOrder.size());
    // Expected: table indices stably sorted by name (index 0 is the null symbol).
    std::vector<uint32_t> expected(tableOrder.size());
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    // std::string compares through char_traits<char>, which orders bytes as unsigned char, so
    // bytes above 0x7F sort after ASCII; stable_sort keeps repeated names in table order.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t x, uint32_t y) { return tableOrder[x - 1] < tableOrder[y - 1]; });
    std::vector<uint32_t> actual;
    // index() is the position in the symbol table, hence the +1 above for the null symbol.
    for (const ElfSymbol* s : elf.namedSymbols()) actual.push_back(s->index());
    EXPECT_EQ(actual, expected);
    for (const std::string& name : tableOrder) EXPECT_EQ(elf.symbolByName(name)->name(), name);
}

TEST(ElfFile, ArmSymbolAddressesPassThroughTranslateAddress) {
    struct BankedFile : ElfFile {
        // Overrides translateAddress to set the top bit of every address.
        uint32_t translateAddress(uint32_t value) const override { return value | 0x80000000; }
    };
    ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, Bytes(4, 0), 6);
    b.addSymbol("f", 1, uint16_t(text), 0x101, 2);
    BankedFile elf;
    elf.parse(b.build(), "banked.o");
    // 0x101 loses its Thumb bit and gains the top bit, giving 0x80000100.
    EXPECT_EQ(elf.symbolByName("f")->value(), 0x80000100u);
}

TEST(ElfFile, DemanglesOnRequestAndKeepsNamesThatDoNotDemangle) {
    ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, Bytes(4, 0), 6);
    b.addSymbol("_ZN5motor5startEi", 1, uint16_t(text), 0x10, 2);
    // The expectations below show that this name, with its extra leading underscore, still
    // demangles to motor::stop().
    b.addSymbol("__ZN5motor4stopEv", 1, uint16_t(text), 0x20, 2);
    b.addSymbol("_Znot_mangled", 1, uint16_t(text), 0x30, 2);
    b.addSymbol("plain_c", 1, uint16_t(text), 0x40, 2);

    ElfFile elf;
    elf.parse(b.build(), "raw.o");
    // Without setDemangleNames, the mangled name is the lookup key.
    EXPECT_NE(elf.symbolByName("_ZN5motor5startEi"), nullptr);

    elf.setDemangleNames(true);
    elf.parse(b.build(), "cxx.o");
    for (const char* name : {"motor::start(int)", "motor::stop()", "_Znot_mangled", "plain_c"})
        EXPECT_NE(elf.symbolByName(name), nullptr) << name;
    // Demangling changes only the name; the value stays 0x10.
    EXPECT_EQ(elf.symbolByName("motor::start(int)")->value(), 0x10u);
}

TEST(ElfFile, ExtendedSymbolSectionIndices) {
    ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, Bytes(4, 0), 6);
    // 0xFFFF is SHN_XINDEX, which sends the section lookup to the extended index table.
    b.addSymbol("via_table", 1, 0xFFFF, 0x10, 2);
    b.addSymbol("past_sections", 1, 0xFFFF, 0x20, 2);
    b.addSymbol("no_entry", 1, 0xFFFF, 0x30, 2);
    // One entry per symbol from the null symbol on; the table stops short of the last one.
    b.setExtendedSymbolIndices({0, text, 500});
    ElfFile elf;
    elf.parse(b.build(), "many.o");
    EXPECT_EQ(elf.symbolByName("via_table")->sectionIndex(), text);
    // 500 is returned as stored, yet past_sections is left out of addressedSymbols, as the check
    // below expects.
    EXPECT_EQ(elf.symbolByName("past_sections")->sectionIndex(), 500u);
    // no_entry has no table entry, so it gets kNoSection.
    EXPECT_EQ(elf.symbolByName("no_entry")->sectionIndex(), ElfSymbol::kNoSection);
    ASSERT_EQ(elf.addressedSymbols().size(), 1u);
    EXPECT_EQ(elf.addressedSymbols()[0]->name(), "via_table");
}

TEST(ElfFile, RecognisesTheAdsLinkerComment) {
    for (auto [comment, ads] :
         {std::pair{"ARM Linker, ADS1.2 [Build 848]", true}, std::pair{"GCC: (15:12.2.rel1) 12.2.1", false},
          std::pair{"ARM Linker", false}}) {
        ElfImageBuilder b;
        b.addSection(".comment", 1, testing::bytesOf(comment));
        ElfFile elf;
        elf.parse(b.build(), "c.o");
        EXPECT_EQ(elf.adsLinker(), ads) << comment;
    }
}

TEST(ElfFile, SectionAndProgramLookups) {
    TwoSegmentExecutable fixture;
    ElfFile elf;
    elf.parse(fixture.image, "app.elf");
    // The test expects .text (flags 6) to be found for 6 and nothing for 7, and .data (flags 3) to
    // be found for 2.
    EXPECT_EQ(elf.sectionContaining(0x08000002, 6), elf.section(fixture.text));
    EXPECT_EQ(elf.sectionContaining(0x08000002, 7), nullptr);
    EXPECT_EQ(elf.sectionContaining(0x20000001, 2), elf.section(fixture.data));

    ASSERT_EQ(elf.programs().size(), 3u);
    const ElfProgram* data = &elf.programs()[1];
    // p_memsz counts for addresses, p_filesz for offsets; no file bytes, no match.
    EXPECT_EQ(elf.programContainingAddress(0x2000000F), data);
    EXPECT_EQ(elf.programContainingAddress(0x20000010), nullptr);
    EXPECT_EQ(elf.programContainingAddress(0x08000007), &elf.programs()[0]);
    // Only offsets 0 to 3, .data's four file bytes, match.
    EXPECT_EQ(elf.programContainingOffset(data->offset + 3), data);
    EXPECT_EQ(elf.programContainingOffset(data->offset + 4), nullptr);
}

TEST(ElfFile, ReadByAddress) {
    TwoSegmentExecutable fixture;
    ElfFile elf;
    elf.parse(fixture.image, "app.elf");
    constexpr auto kVirtual = ElfAddressKind::Virtual, kPhysical = ElfAddressKind::Physical;
    constexpr auto kProgram = ElfReadSource::Programs, kSection = ElfReadSource::Sections;

    // Without a buffer: a pointer into the image, only when one candidate holds the whole range.
    const uint8_t* p = elf.read(0x08000002, 4, kVirtual, nullptr, 0, kProgram);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0x12, 0x13, 0x14, 0x15}));
    EXPECT_EQ(elf.read(0x08000006, 4, kVirtual, nullptr, 0, kProgram), nullptr);
    // Physical reads match p_paddr, so 0x08000011 is .data's second byte; as a virtual address it
    // matches no header.
    p = elf.read(0x08000011, 2, kPhysical, nullptr, 0, kProgram);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 2), (Bytes{0xD1, 0xD2}));
    EXPECT_EQ(elf.read(0x08000011, 2, kVirtual, nullptr, 0, kProgram), nullptr);
    p = elf.read(0x20000000, 1, kPhysical, nullptr, 0, kSection);  // sections sit at sh_addr
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0xD0);

    // With a buffer: padding where no file bytes are, across the gap between the two headers.
    Bytes buffer(0x16, 0);
    // 0x16 bytes from 0x08000004: four of .text, eight filler bytes up to 0x0800000F, four of
    // .data, then six filler bytes where .data's header has memory size but no file bytes.
    EXPECT_EQ(elf.read(0x08000004, 0x16, kPhysical, buffer.data(), 0xEE, kProgram), buffer.data());
    Bytes expected = {0x14, 0x15, 0x16, 0x17, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                      0xEE, 0xD0, 0xD1, 0xD2, 0xD3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(buffer, expected);
    // The .bss and the header without file bytes give padding only.
    Bytes bss(8, 0);
    // 0x20000004 to 0x2000000B lies in .data's header past its four file bytes, so all eight are
    // filler.
    elf.read(0x20000004, 8, kVirtual, bss.data(), 0x5A, kProgram);
    EXPECT_EQ(bss, Bytes(8, 0x5A));

    // Ranges past the 32-bit address space give null; one ending exactly at its top is fine.
    EXPECT_EQ(elf.read(0xFFFFFFF0, 0x11, kVirtual, buffer.data(), 0, kProgram), nullptr);
    EXPECT_EQ(elf.read(0xFFFFFFF0, 0x10, kVirtual, buffer.data(), 0, kProgram), buffer.data());
}

TEST(ElfFile, SaveWritesBackExactlyTheLoadedBytes) {
    std::string dir = ::testing::TempDir();
    std::string in = joinPath(dir, "elf_save_in.elf");
    std::string out = joinPath(dir, "elf_save_out.elf");
    TwoSegmentExecutable fixture(Endian::Big);
    writeFileAtomic(in, fixture.image);

    ElfFile elf;
    elf.load(in);
    // Big-endian on disk, yet header and program fields come back in host order, and main's
    // address drops its Thumb bit.
    EXPECT_TRUE(elf.swapBytes());
    EXPECT_EQ(elf.header().entry, 0x08000001u);
    EXPECT_EQ(elf.programs()[1].paddr, 0x08000010u);
    EXPECT_EQ(elf.symbolByName("main")->value(), 0x08000000u);
    elf.save(out);
    // The saved file matches the input byte for byte.
    EXPECT_EQ(readFileBytes(out), fixture.image);

    std::string badDir = joinPath(dir, "no-such-dir/x.elf");
    EXPECT_EQ(errorOf([&] { elf.save(badDir); }), "cannot open " + badDir);
    ::unlink(in.c_str());
    ::unlink(out.c_str());
}

TEST(ElfFile, Reports) {
    TwoSegmentExecutable fixture;
    ElfFile elf;
    elf.parse(fixture.image, "app.elf");
    // e_phoff and e_shoff depend on the builder's layout, so they are filled in from the parsed
    // header; e_shstrndx 7 is the last of the 8 sections.
    char expectedHeader[1024];
    std::snprintf(expectedHeader, sizeof expectedHeader,
                  "ELF Header:\n"
                  "e_ident     : 7F 45 4C 46 01 01 01 00 00 00 00 00 00 00 00 00\n"
                  "CLASS       : ELFCLASS32\n"
                  "EI_DATA     : ELFDATA2LSB\n"
                  "VERSION     : 0x1\n"
                  "OSABI       : 0x0\n"
                  "ABIVERSION  : 0x0\n"
                  "e_type      : 0x2\n"
                  "e_machine   : 0x28\n"
                  "e_version   : 0x1\n"
                  "e_entry     : 0x8000001\n"
                  "e_phoff     : 0x%X\n"
                  "e_shoff     : 0x%X\n"
                  "e_flags     : 0x0\n"
                  "e_ehsize    : 0x34\n"
                  "e_phentsize : 0x20\n"
                  "e_phnum     : 0x3\n"
                  "e_shentsize : 0x28\n"
                  "e_shnum     : 0x8\n"
                  "e_shstrndx  : 0x7\n",
                  elf.header().phoff, elf.header().shoff);
    EXPECT_EQ(elf.headerReport(), expectedHeader);

    std::string programs = elf.programReport();
    EXPECT_TRUE(
        programs.starts_with("Program Headers:\n"
                             "  Type         Offset   VirtAddr   PhysAddr   FileSiz  MemSiz   Flg Align\n"
                             "  PT_LOAD      0x000034 0x08000000 0x08000000 0x000008 0x000008 R E 0x4\n"))
        << programs;
    EXPECT_NE(programs.find("  PT_LOAD      0x000000 0x20000010 0x20000010 0x000000 0x000100 RW  0x4\n"),
              std::string::npos)
        << programs;

    std::string sections = elf.sectionReport();
    EXPECT_TRUE(sections.starts_with(
        "Section Headers:\n"
        "  [Nr] Name              Type            Addr     Offset Size   ES Flg Lk Inf Al\n"
        "  [ 0]                   NULL            00000000 000000 000000 00      0   0  0\n"
        "  [ 1] .text             PROGBITS        08000000 000034 000008 00  AX  0   0  0\n"))
        << sections;
    // .text sits at 0x34, right after the 52-byte header, and .data's four bytes at 0x3C, so .bss
    // and .comment both report 0x40; .bss takes no file bytes.
    EXPECT_NE(
        sections.find("  [ 3] .bss              NOBITS          20000004 000040 000000 00  WA  0   0  0\n"),
        std::string::npos)
        << sections;
    // Flags 0x30 are SHF_MERGE and SHF_STRINGS, shown as MS; size 0x0e is 14, the length of the
    // comment text.
    EXPECT_NE(
        sections.find("  [ 4] .comment          PROGBITS        00000000 000040 00000e 00  MS  0   0  0\n"),
        std::string::npos)
        << sections;

    std::string symbols = elf.symbolReport(true);
    // The row shows the raw value 0x08000001 next to the address 0x08000000 with its Thumb bit
    // cleared.
    EXPECT_NE(symbols.find("     1 0x08000001 0x08000000        0 FUNC    GLOBAL     1 Thumb main\n"),
              std::string::npos)
        << symbols;
    EXPECT_TRUE(
        symbols.starts_with("   Num Value      Address        Size Type    Bind     Ndx Kind  Name\n"))
        << symbols;
    EXPECT_NE(symbols.find("Other symbols:\n"), std::string::npos) << symbols;
    EXPECT_EQ(elf.symbolCountLine(), "Symbols: 1 named, 1 addressed, 1 other\n");
}

TEST(ElfFile, ProgramTypeNamesInTheReport) {
    ElfImageBuilder b;
    // Known types print by name, 0x70000001 as EXIDX and 0x6474E551 as GNU_STACK; an unknown type
    // such as 0x1234 prints in hex.
    for (uint32_t type :
         {0u, 2u, 3u, 4u, 5u, 6u, 7u, 0x60000000u, 0x6FFFFFFFu, 0x70000001u, 0x6474E551u, 0x1234u})
        b.addProgram(type, 0, 0, 0, 0);
    ElfFile elf;
    elf.parse(b.build(), "types.elf");
    std::string report = elf.programReport();
    for (const char* name : {"PT_NULL ", "PT_DYNAMIC ", "PT_INTERP ", "PT_NOTE ", "PT_SHLIB ", "PT_PHDR ",
                             "PT_TLS ", "PT_LOOS ", "PT_HIOS ", "EXIDX ", "GNU_STACK ", "0x1234 "})
        EXPECT_NE(report.find("  " + std::string(name)), std::string::npos) << name;
}

}  // namespace
}  // namespace orrin
