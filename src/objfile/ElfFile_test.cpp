#include "objfile/ElfFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <functional>

namespace orrin {
namespace {

using testing::Bytes;
using testing::ElfImageBuilder;

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HException& e) {
        return e.what();
    }
    return "<no error>";
}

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

class ElfFileLayouts : public ::testing::TestWithParam<std::tuple<Endian, bool>> {};

TEST_P(ElfFileLayouts, ReadsHeaderSectionsAndSymbolsInHostOrder) {
    auto [endian, extended] = GetParam();
    Bytes image = sampleObject(endian, extended);
    const Bytes original = image;
    ElfFile elf;
    elf.parse(image, "sample.o");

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
    EXPECT_EQ(elf.section(6), nullptr);
    EXPECT_EQ(elf.sectionByName(".data"), nullptr);

    ASSERT_EQ(elf.symbolRecordCount(), 5u);
    struct Expected {
        const char* name;
        uint8_t binding;
        uint16_t section;
        uint32_t value;
    };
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

TEST(ElfFile, StringAtIsBoundedAndTypeChecked) {
    ElfFile elf;
    elf.parse(sampleObject(Endian::Little, false), "sample.o");
    const ElfSection& strtab = *elf.stringTable();
    EXPECT_EQ(elf.stringAt(strtab, uint32_t(strtab.bytes().size())), "");
    EXPECT_EQ(elf.stringAt(strtab, 0xFFFFFFFF), "");
    EXPECT_EQ(errorOf([&] { elf.stringAt(*elf.sectionByName(".text"), 0); }), "not a string section");

    // A string table whose last string has no terminator stops at the section end.
    ElfImageBuilder b;
    b.addSection(".strings", ElfFile::SHT_STRTAB, testing::bytesOf(std::string("ab\0cd", 5)));
    elf.parse(b.build(), "x.o");
    EXPECT_EQ(elf.stringAt(*elf.sectionByName(".strings"), 3), "cd");
}

TEST(ElfFile, SymbolTableEdgeCases) {
    ElfFile elf;
    ElfImageBuilder zeroEntries;
    zeroEntries.addSymbol("f", 1, 1);
    zeroEntries.setSymtabEntrySize(0);
    elf.parse(zeroEntries.build(), "a.o");
    EXPECT_NE(elf.symbolTable(), nullptr);
    EXPECT_EQ(elf.symbolRecordCount(), 0u);

    ElfImageBuilder noStrtab;
    noStrtab.addSymbol("f", 1, 1);
    noStrtab.omitStrtab();
    elf.parse(noStrtab.build(), "b.o");
    EXPECT_EQ(elf.stringTable(), nullptr);
    EXPECT_EQ(elf.symbolRecordCount(), 2u);

    // A .symtab whose size reaches past the image yields only the records present.
    Bytes image = sampleObject(Endian::Little, false);
    uint32_t shoff = readU32(image.data() + 32, Endian::Little);
    uint8_t* symtabHeader = image.data() + shoff + 3 * 40;
    writeU32(symtabHeader + 20, 0x7FFFFFF0, Endian::Little);
    elf.parse(image, "c.o");
    size_t present = (image.size() - readU32(symtabHeader + 16, Endian::Little)) / 16;
    EXPECT_EQ(elf.symbolRecordCount(), present);
    EXPECT_EQ(elf.symbolRecord(present).nameOffset, 0u);
}

TEST(ElfFile, NoSectionHeaderTable) {
    Bytes image = sampleObject(Endian::Little, false);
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
    sixtyFour[4] = 2;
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
        EXPECT_EQ(elf.sectionCount(), 0u) << c.what;
    }
}

TEST(ElfFile, LoadChecksFileAndMagic) {
    std::string dir = ::testing::TempDir();
    std::string good = joinPath(dir, "elf_load_good.o");
    std::string text = joinPath(dir, "elf_load_text.ld");
    writeFileAtomic(good, sampleObject(Endian::Big, false));
    writeFileAtomic(text, std::string_view("SECTIONS {}\n"));

    ElfFile elf;
    elf.load(good);
    EXPECT_EQ(elf.path(), good);
    EXPECT_NE(elf.sectionByName(".symtab"), nullptr);
    EXPECT_EQ(errorOf([&] { elf.load(text); }), "invalid ELF file: " + text);
    EXPECT_EQ(elf.sectionCount(), 0u);
    EXPECT_EQ(errorOf([&] { elf.load(dir + "/no-such.o"); }), "cannot open " + dir + "/no-such.o");
    ::unlink(good.c_str());
    ::unlink(text.c_str());
}

}  // namespace
}  // namespace orrin
