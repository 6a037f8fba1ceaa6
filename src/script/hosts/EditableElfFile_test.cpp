/*
 * Tests EditableElfFile against a small executable built in both byte orders. The parameterized
 * fixture writes the image to a scratch file and loads it before each test. It keeps the original
 * bytes so that saved files can be compared byte for byte. The tests cover reads through virtual,
 * physical and section addresses, padding across gaps, checksums, range errors and their messages,
 * pokes that change only their own bytes, header pokes that are reread or rolled back, symbol and
 * region lookups, and load failures.
 */
#include "script/hosts/EditableElfFile.h"

#include "base/Crc32.h"
#include "base/FileUtil.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"
#include "script/hosts/HostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orrin::hosts {
namespace {

using orrin::testing::Bytes;
using orrin::testing::ElfImageBuilder;
using testing::errorOf;
using testing::ScratchDirectory;

// kDataLoad is kFlash + 0x100, so with 16 text bytes the physical range 0x08000010..0x080000FF has
// no file data. kHeaderView is where the fourth program header shows the 52-byte ELF32 file
// header.
constexpr uint32_t kFlash = 0x08000000, kDataLoad = 0x08000100, kRam = 0x20000000, kHeaderView = 0x40000000;
const Bytes kText{0x00, 0xB5, 0x01, 0x20, 0x02, 0x21, 0x03, 0x22,
                  0x04, 0x23, 0x05, 0x24, 0x06, 0x25, 0x00, 0xBD};
const Bytes kData{0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};

// A firmware-like executable: .text in flash, .data linked in RAM but loaded
// after the text in flash (a gap between the two), a non-loadable section
// reached by a PT_LOAD, and a PT_LOAD over the ELF header itself.
Bytes firmwareImage(Endian endian) {
    ElfImageBuilder b(endian);
    b.setFileType(2);
    b.setEntry(kFlash | 1);
    uint32_t text = b.addSection(".text", 1, kText, 6);
    uint32_t data = b.addSection(".data", 1, kData, 3);
    uint32_t note = b.addSection(".note.build", 1, Bytes{1, 2, 3, 4}, 0);
    b.setSectionAddress(text, kFlash);
    b.setSectionAddress(data, kRam);
    b.addProgram(1, text, kFlash, kFlash, uint32_t(kText.size()));
    // .data is linked at kRam but stored at kDataLoad. Its memory size of 0x100 exceeds its 8 file
    // bytes, so kRam + 8..kRam + 0xFF belong to it without file data.
    b.addProgram(1, data, kRam, kDataLoad, 0x100);
    b.addProgram(1, note, 0x30000000, 0x30000000, 4);
    // Added with section 0, then patched below to cover the file header itself.
    b.addProgram(1, 0, kHeaderView, kHeaderView, 52);
    // main carries the Thumb bit, which symbolValue is expected to clear.
    b.addSymbol("main", ElfFile::STB_GLOBAL, uint16_t(text), kFlash | 1, 2);
    b.addSymbol("counter", ElfFile::STB_GLOBAL, uint16_t(data), kRam + 4, 1);
    Bytes image = b.build();
    // Point the last program header at the file header.
    uint32_t phoff = readU32(image.data() + 28, endian);
    // e_phoff is at offset 28 of an ELF32 header, and program headers are 32 bytes each, so this
    // is the fourth one. At +4 is p_offset and at +16 is p_filesz; they are set to the start and
    // size of the 52-byte file header.
    uint8_t* last = image.data() + phoff + 3 * 32;
    writeU32(last + 4, 0, endian);
    writeU32(last + 16, 52, endian);
    return image;
}

class EditableElfFileTest : public ::testing::TestWithParam<Endian> {
protected:
    void SetUp() override {
        // original keeps the unpatched bytes for comparing saved files.
        original = firmwareImage(GetParam());
        writeFileAtomic(path, original);
        elf.load(path);
    }
    uint32_t word(const Bytes& bytes, size_t at) const { return readU32(bytes.data() + at, GetParam()); }

    ScratchDirectory dir;
    std::string path = dir.file("firmware.elf");
    Bytes original;
    EditableElfFile elf;
};

TEST_P(EditableElfFileTest, ReadsByVirtualPhysicalOrSectionAddress) {
    // physical reads through p_paddr; sections reads through sh_addr.
    const ElfAddressing physical{false, true}, sections{true, false};
    EXPECT_EQ(elf.peekUint32(kFlash + 4, true), word(kText, 4));
    EXPECT_EQ(elf.peekUint32(kRam + 4, true), word(kData, 4));
    // kDataLoad + 4 physically and kRam + 4 virtually reach the same file bytes of .data.
    EXPECT_EQ(elf.peekUint32(kDataLoad + 4, false), word(kData, 4));
    EXPECT_EQ(elf.peekBytes(kRam, 8, sections, std::nullopt), kData);
    EXPECT_EQ(elf.isLittleEndian(), GetParam() == Endian::Little);

    // Text tail, padding in the gap, then the start of .data.
    Bytes expected(kText.end() - 4, kText.end());
    // From kFlash + 12 to kDataLoad is 0x100 - 12 = 244 bytes: 4 text bytes, then 240 bytes of
    // padding. Two .data bytes make 246, ending at 0x08000101.
    expected.resize(kDataLoad - kFlash - 12, 0xFF);
    expected.insert(expected.end(), kData.begin(), kData.begin() + 2);
    EXPECT_EQ(elf.peekBytes(kFlash + 12, expected.size(), physical, 0xFF), expected);
    EXPECT_EQ(elf.crc32(kFlash + 12, expected.size(), physical, 0xFF),
              Crc32Bzip2::compute(expected.data(), expected.size()));

    // A checksum longer than its work buffer matches one over the bytes.
    Bytes wide = elf.peekBytes(kFlash, 0x30000, physical, 0);
    EXPECT_EQ(elf.crc32(kFlash, 0x30000, physical, 0), Crc32Bzip2::compute(wide.data(), wide.size()));
}

TEST_P(EditableElfFileTest, RangesWithoutFileDataAreErrors) {
    const ElfAddressing physical{false, true};
    struct Case {
        std::function<void()> access;
        std::string message;
    } cases[] = {
        {[&] { elf.peekUint32(kDataLoad, true); },
         "peekBytes: 0x08000100..0x08000103 is not all in the file's program data"},
        {[&] { elf.peekBytes(kFlash + 12, 0x100, physical, std::nullopt); },
         "peekBytes: 0x0800000C..0x0800010B is not all"},
        {[&] {
             // The 8 bytes at kRam are exactly the .data section's data, so this must succeed.
             elf.crc32(kRam, 8, {true, false}, std::nullopt);
         },
         ""},
        {[&] {
             // kRam + 4..kRam + 0xB runs 4 bytes past the 8-byte .data section.
             elf.crc32(kRam + 4, 8, {true, false}, std::nullopt);
         },
         "crc32: 0x20000004..0x2000000B is not all in the file's section data"},
        {[&] { elf.pokeBytes(kFlash + 14, Bytes(4, 0), true); },
         "pokeBytes: 0x0800000E..0x08000011 is not all"},
        {[&] { elf.peekBytes(0xFFFFFFFE, 4, physical, 0); },
         "peekBytes: 0xFFFFFFFE..0x100000001 reaches past the 32-bit address space"},
        {[&] { elf.peekBytes(0, uint64_t(1) << 32, physical, 0); },
         "peekBytes: 4294967296 bytes exceed the limit"},
    };
    // The first case reads virtually at kDataLoad, which no p_vaddr range covers, because .data is
    // virtual at kRam. The poke at kFlash + 14 crosses the end of text at kFlash + 16. The end
    // shown for the wrapping case is inclusive.
    for (const Case& c : cases) {
        std::string error = errorOf(c.access);
        if (c.message.empty())
            EXPECT_EQ(error, "<no error>");
        else
            EXPECT_THAT(error, ::testing::StartsWith(c.message));
    }
    // The failed pokes, including the one that starts inside .text, must leave the saved file
    // identical to the original.
    elf.save(dir.file("copy.elf"));
    EXPECT_EQ(readFileBytes(dir.file("copy.elf")), original);
}

TEST_P(EditableElfFileTest, PokesChangeExactlyTheirBytesInTheSavedFile) {
    elf.pokeUint32(kRam + 4, 0x11223344, true);
    // Reading back physically shows that the virtual poke landed in the shared file bytes.
    EXPECT_EQ(elf.peekUint32(kDataLoad + 4, false), 0x11223344u);
    elf.pokeBytes(kFlash, Bytes{0xAA, 0xBB}, false);
    elf.save(path);

    Bytes saved = readFileBytes(path);
    ASSERT_EQ(saved.size(), original.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i] != original[i]) changed.push_back(i);
    // Two bytes plus four, each different from what it replaces. The checks below expect the .text
    // bytes to come first in the file.
    ASSERT_EQ(changed.size(), 6u);
    EXPECT_EQ(saved[changed[0]], 0xAA);
    EXPECT_EQ(word(saved, changed[2]), 0x11223344u);
}

TEST_P(EditableElfFileTest, PokesIntoHeadersAreReadBackOrRefused) {
    // e_entry through the program that maps the file header.
    elf.pokeUint32(kHeaderView + 24, 0x08000041, true);
    EXPECT_EQ(elf.entryPoint(), 0x08000041u);
    // A non-loadable section reached through a program header.
    elf.pokeBytes(0x30000000, Bytes{9, 9}, true);
    // {} means virtual addressing through the program headers; the note's last two bytes stay as
    // built.
    EXPECT_EQ(elf.peekBytes(0x30000000, 4, {}, std::nullopt), (Bytes{9, 9, 3, 4}));

    // An e_shoff past the end of the file would leave a file the reader rejects.
    EXPECT_EQ(errorOf([&] { elf.pokeUint32(kHeaderView + 32, 0xFFFFFF00, true); }),
              "truncated ELF file: " + path);
    // Offset 32 is e_shoff. After the rejected poke, symbols, entry point and the poked word must
    // all be as before.
    EXPECT_EQ(elf.symbolValue("counter"), kRam + 4);
    EXPECT_EQ(elf.entryPoint(), 0x08000041u);
    EXPECT_EQ(elf.peekUint32(kHeaderView + 32, true), readU32(original.data() + 32, GetParam()));
}

TEST_P(EditableElfFileTest, SymbolsProgramsAndSections) {
    EXPECT_EQ(elf.symbolValue("main"), kFlash);  // Thumb bit cleared
    EXPECT_EQ(elf.symbolValue("counter"), kRam + 4);
    EXPECT_EQ(elf.symbolValue("missing"), std::nullopt);
    EXPECT_EQ(elf.entryPoint(), kFlash | 1);

    // kRam + 0x80 lies past .data's 8 file bytes but within its 0x100-byte memory size, so the
    // program is found and its data holds only the file bytes.
    std::optional<ElfRegion> program = elf.findProgram(kRam + 0x80);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->start, kRam);
    EXPECT_EQ(program->size, 0x100u);
    EXPECT_EQ(program->data, kData);
    EXPECT_FALSE(elf.findProgram(0x10000000));

    std::optional<ElfRegion> text = elf.section(".text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->start, kFlash);
    EXPECT_EQ(text->size, kText.size());
    EXPECT_EQ(text->data, kText);
    EXPECT_FALSE(elf.section(".bss"));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, EditableElfFileTest, ::testing::Values(Endian::Little, Endian::Big));

TEST(EditableElfFile, LoadFailuresLeaveNothingLoaded) {
    ScratchDirectory dir;
    EditableElfFile elf;
    EXPECT_EQ(errorOf([&] { elf.symbolValue("main"); }), "no ELF file loaded");
    writeFileAtomic(dir.file("good.elf"), firmwareImage(Endian::Little));
    elf.load(dir.file("good.elf"));
    writeFileAtomic(dir.file("text.elf"), std::string_view("not an ELF file at all, just text"));
    // A failed load after a good one must not leave the earlier file loaded.
    EXPECT_EQ(errorOf([&] { elf.load(dir.file("text.elf")); }), "invalid ELF file: " + dir.file("text.elf"));
    EXPECT_FALSE(elf.loaded());
    EXPECT_EQ(errorOf([&] { elf.peekUint32(kFlash, true); }), "no ELF file loaded");
    EXPECT_EQ(errorOf([&] { elf.load(dir.file("none.elf")); }), "cannot open " + dir.file("none.elf"));
}

}  // namespace
}  // namespace orrin::hosts
