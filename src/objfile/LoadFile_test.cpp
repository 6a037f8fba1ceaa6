/*
 * Checks the load-file readers, the reader factory, the image builder and the list helpers by
 * their observable results. FixedLoadFile supplies sections from memory, so the operations
 * StandardLoadFile gives every reader (makeContiguous, sections(), modified copies) can be tested
 * without disk. The reader tests instead write small files through testing::ScratchDir, construct
 * the reader on the path, and compare sections, entry points and exact error messages. Each
 * expected value is traced from the inputs in its test, so a change to merging, gap or wrap rules
 * shows up as a precise mismatch.
 */
#include "objfile/BinaryLoadFile.h"
#include "objfile/HexLoadFile.h"
#include "objfile/IntelHexLoadFile.h"
#include "objfile/LoadFileConverter.h"
#include "objfile/LoadFileFactory.h"
#include "objfile/LoadFileImage.h"
#include "objfile/LoadFileList.h"
#include "objfile/LoadFileTestSupport.h"
#include "objfile/SRecordLoadFile.h"
#include "objfile/TIHexLoadFile.h"

#include "base/Crc32.h"
#include "base/HException.h"

#include <gtest/gtest.h>

namespace orrin {
namespace {

// A load file over fixed sections, for the operations shared by all kinds.
class FixedLoadFile : public StandardLoadFile {
public:
    // One section to report: its load address and its bytes; readSections passes a pointer into
    // `bytes`, so the part list must stay alive as long as the sections.
    struct Part {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    // With `readable` false, readSections still adds its sections but reports failure, which lets
    // a test see how sections() reacts to a failed read.
    explicit FixedLoadFile(std::vector<Part> parts, bool readable = true)
        : parts_(std::move(parts)), readable_(readable) {}
    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    // Adds one section named "s" per part, in the given order (not sorted), and returns the
    // readable flag as the result of the read.
    bool readSections() override {
        for (auto& p : parts_)
            sections_.push_back(std::make_unique<StandardLoadFileSection>(
                "s", p.address, uint32_t(p.bytes.size()), p.bytes.data()));
        return readable_;
    }

private:
    std::vector<Part> parts_;
    bool readable_;
};

TEST(LoadFileTest, MakeContiguousFillsGapsAndLaterSectionsWin) {
    // Traced: {1,2,3,4} covers 0x100-0x103, the later {9} replaces byte 0x103, 0x104-0x107 is a
    // gap filled with 0xFF, and {7,8} lands at 0x108; ten bytes from the lowest address.
    FixedLoadFile file({{0x108, {7, 8}}, {0x100, {1, 2, 3, 4}}, {0x103, {9}}});
    file.makeContiguous(0xFF);
    auto& sections = file.sections();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_STREQ(sections[0]->name(), "Contiguous section");
    EXPECT_EQ(sections[0]->address(), 0x100u);
    const uint8_t* d = sections[0]->data(false);
    EXPECT_EQ(std::vector<uint8_t>(d, d + sections[0]->size()),
              (std::vector<uint8_t>{1, 2, 3, 9, 0xFF, 0xFF, 0xFF, 0xFF, 7, 8}));
}

TEST(LoadFileTest, MakeContiguousHandlesTopOfAddressSpaceAndEmptyFiles) {
    // The merged span runs from 0xFFFFFFF0 through 0xFFFFFFFF, 16 bytes; its end, 0x100000000,
    // does not fit 32 bits, so the size must be computed without wrapping to 0.
    FixedLoadFile top({{0xFFFFFFFE, {1, 2}}, {0xFFFFFFF0, {3}}});
    top.makeContiguous(0);
    ASSERT_EQ(top.sections().size(), 1u);
    EXPECT_EQ(top.sections()[0]->size(), 16u);

    // A file with no sections stays with none rather than gaining an empty contiguous section.
    FixedLoadFile empty({});
    empty.makeContiguous(0);
    EXPECT_TRUE(empty.sections().empty());
}

TEST(LoadFileTest, SectionsReportsReadFailure) {
    FixedLoadFile file({}, false);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the HException
    // and the test fails if nothing is thrown.
    EXPECT_THROW(
        {
            try {
                file.sections();
            } catch (const HException& e) {
                EXPECT_STREQ(e.what(), "cannot read sections from load file");
                throw;
            }
        },
        HException);
}

TEST(LoadFileTest, ModifiedCopyIsKeptUntilDiscarded) {
    FixedLoadFile file({{0, {1, 2}}});
    auto& section = *file.sections()[0];
    // The first writableData call makes the modified copy; the second returns the same pointer,
    // data(true) reads the copy, data(false) the unmodified bytes, and discardModifications drops
    // the copy.
    uint8_t* copy = section.writableData();
    copy[0] = 9;
    EXPECT_EQ(section.writableData(), copy);
    EXPECT_EQ(section.data(true)[0], 9);
    EXPECT_EQ(section.data(false)[0], 1);
    section.discardModifications();
    EXPECT_EQ(section.data(true)[0], 1);
}

TEST(LoadFileTest, SectionByteCounterCountsGrowingSections) {
    // The counter is global, so it is reset first; 10 bytes of the fixed section plus 5 appended
    // to the growing one give 15.
    resetLoadFileSectionByteCount();
    StandardLoadFileSection fixed("a", 0, 10, nullptr);
    ExpandingLoadFileSection growing("", 0);
    growing.append(5);
    EXPECT_EQ(loadFileSectionByteCount(), 15u);
}

TEST(LoadFileTest, BinaryFileMovesWithLoadAddress) {
    testing::ScratchDir dir;
    // A binary file carries no addresses: its one "data" section sits at 0 until setLoadAddress,
    // which leaves the file unloaded so the next sections() call yields the section at the new
    // address.
    BinaryLoadFile file(dir.write("a.bin", "\x01\x02\x03"));
    EXPECT_FALSE(file.hasAddressInformation());
    ASSERT_EQ(file.sections().size(), 1u);
    EXPECT_STREQ(file.sections()[0]->name(), "data");
    EXPECT_EQ(file.sections()[0]->address(), 0u);
    file.setLoadAddress(0x08000000);
    EXPECT_FALSE(file.isLoaded());
    ASSERT_EQ(file.sections().size(), 1u);
    EXPECT_EQ(file.sections()[0]->address(), 0x08000000u);
    EXPECT_EQ(file.sections()[0]->size(), 3u);
    EXPECT_EQ(file.sections()[0]->data(false)[2], 3);

    // dir.file only reserves the path, so the file does not exist and the constructor's message
    // names the exact path.
    std::string missing = dir.file("missing.bin");
    try {
        BinaryLoadFile bad(missing);
        FAIL();
    } catch (const HException& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + missing);
    }
}

TEST(LoadFileFactoryTest, TypeFromFileName) {
    LoadFileFactory factory;
    // Extensions match only in all lower or all upper case ("a.Hex" fails), an empty stem as in
    // ".bin" still counts, and a dot in a directory name does not.
    const std::pair<const char*, const char*> cases[] = {
        {"app.bin", "bin"}, {"APP.ROM", "bin"}, {".bin", "bin"},        {"a.hex", "ihex"},
        {"a.HEX", "ihex"},  {"a.Hex", nullptr}, {"a.lst", "hex"},       {"a.TXT", "tihex"},
        {"a.srec", "srec"}, {"a.SREC", "srec"}, {"a.S19", "srec"},      {"a.mot", nullptr},
        {"bin", nullptr},   {"", nullptr},      {"dir.hex/a", nullptr},
    };
    for (auto [name, key] : cases) {
        auto type = factory.typeFromFileName(name);
        if (key)
            EXPECT_EQ(type, std::optional<std::string>(key)) << name;
        else
            EXPECT_EQ(type, std::nullopt) << name;
    }
}

// The wider rule used where a user names files: the factory's names first,
// then the other common extensions; outputs follow the same names.
TEST(LoadFileFactoryTest, CommonExtensionsByName) {
    // loadFileTypeFromName adds extensions the factory lacks (ihx, mot, s28, s37, elf, axf, out)
    // but keeps the case rule and refuses an empty stem here (".elf").
    const std::pair<const char*, const char*> inputs[] = {
        {"a.ihx", "ihex"}, {"a.IHEX", "ihex"}, {"a.mot", "srec"}, {"a.s28", "srec"},
        {"a.S37", "srec"}, {"a.elf", "elf"},   {"a.AXF", "elf"},  {"a.out", "elf"},
        {"a.hex", "ihex"}, {"a.Mot", nullptr}, {".elf", nullptr}, {"a.o", nullptr},
    };
    for (auto [name, key] : inputs) {
        auto type = loadFileTypeFromName(name);
        if (key)
            EXPECT_EQ(type, std::optional<std::string>(key)) << name;
        else
            EXPECT_EQ(type, std::nullopt) << name;
    }
    // Writer kinds differ from reader keys: Intel hex output is "hex", a listing is "lst", and ELF
    // has no writer.
    const std::pair<const char*, const char*> outputs[] = {
        {"a.ihx", "hex"}, {"a.mot", "srec"}, {"a.s37", "srec"}, {"a.lst", "lst"}, {"a.elf", nullptr},
    };
    for (auto [name, kind] : outputs) {
        auto writer = writerKindFromFileName(name);
        if (kind)
            EXPECT_EQ(writer, std::optional<std::string>(kind)) << name;
        else
            EXPECT_EQ(writer, std::nullopt) << name;
    }
}

TEST(LoadFileFactoryTest, CreatesEveryKindAndRejectsUnknownKeys) {
    testing::ScratchDir dir;
    LoadFileFactory factory;
    // The types list has a fixed order; index 4 is the S-record reader.
    ASSERT_EQ(factory.types().size(), 5u);
    EXPECT_EQ(factory.types()[4].description, "Motorola S-Record");
    // Each file holds the single byte 0xAA at address 0; in the Intel record the checksum 0x55 is
    // 0x100 - (0x01 + 0xAA), and in the S1 record 0x51 is the complement of 0x04 + 0xAA.
    const std::pair<const char*, std::string> files[] = {{"bin", "\xAA"},
                                                         {"ihex", ":01000000AA55\n:00000001FF\n"},
                                                         {"hex", "00000000 AA\n"},
                                                         {"tihex", "@0\nAA\nq\n"},
                                                         {"srec", "S1040000AA51\nS9030000FC\n"}};
    for (const auto& [key, content] : files) {
        auto file = factory.open(dir.write(std::string("f.") + key, content), key);
        ASSERT_TRUE(file) << key;
        ASSERT_EQ(file->sections().size(), 1u) << key;
        EXPECT_EQ(file->sections()[0]->data(false)[0], 0xAA) << key;
    }
    // An unknown key makes create return null, and destroy accepts null.
    EXPECT_EQ(factory.create(dir.file("f.bin"), "elf"), nullptr);
    factory.destroy(nullptr);
}

TEST(LoadFileTest, ImageSpanFindsStartEndAndLargestGap) {
    // The span runs from the lowest byte to one past the highest, 0x08000102; the part at
    // 0x08000002 lies inside the first, so the largest gap is 0x08000004 up to 0x08000100.
    FixedLoadFile flash({{0x08000100, {5, 6}}, {0x08000000, {1, 2, 3, 4}}, {0x08000002, {9}}});
    ImageSpan span = imageSpan(flash);
    EXPECT_EQ(span.start, 0x08000000u);
    EXPECT_EQ(span.end, 0x08000102u);
    EXPECT_EQ(span.gapStart, 0x08000004u);
    EXPECT_EQ(span.gapEnd, 0x08000100u);

    // A start below the image makes the stretch before it a gap.
    span = imageSpan(flash, 0);
    // From a start of 0 the leading stretch of 0x08000000 bytes is the largest gap, beating the
    // inner one of 0xFC; a start above the first byte throws.
    EXPECT_EQ(span.size(), 0x08000102u);
    EXPECT_EQ(span.gapStart, 0u);
    EXPECT_EQ(span.gap(), 0x08000000u);
    EXPECT_THROW(imageSpan(flash, 0x08000001), HException);

    // One byte at 0 and 16 ending at the top span 2^32 bytes, which needs 64 bits; the gap runs
    // from 1 to 0xFFFFFFF0, 0xFFFFFFEF bytes.
    FixedLoadFile sparse({{0, {1}}, {0xFFFFFFF0, std::vector<uint8_t>(16)}});
    span = imageSpan(sparse);
    EXPECT_EQ(span.size(), uint64_t(1) << 32);
    EXPECT_EQ(span.gap(), 0xFFFFFFEFu);
    EXPECT_TRUE(imageSpan(*std::make_unique<FixedLoadFile>(std::vector<FixedLoadFile::Part>{})).empty);
}

TEST(LoadFileTest, SectionsPastTheAddressSpaceAreRefused) {
    // Sixteen bytes from 0xFFFFFFF0 end exactly at the top; a seventeenth would wrap to address 0.
    FixedLoadFile top({{0xFFFFFFF0, std::vector<uint8_t>(16)}});
    EXPECT_NO_THROW(checkSectionsInAddressSpace(top));
    FixedLoadFile wrapping({{0xFFFFFFF0, std::vector<uint8_t>(17)}});
    EXPECT_THROW(checkSectionsInAddressSpace(wrapping), HException);
}

// A record whose bytes would run past 0xFFFFFFFF (and so wrap to 0) is an
// error in every text reader, with its line.
TEST(LoadFileTest, TextReadersRefuseRecordsThatWrap) {
    testing::ScratchDir dir;
    // Writes the text, constructs the reader through `make`, and expects the exact message, which
    // ends in the line of the offending record.
    auto expectError = [&](const std::string& name, const std::string& text, const std::string& message,
                           auto make) {
        std::string path = dir.write(name, text);
        try {
            make(path);
            ADD_FAILURE() << name << " accepted";
        } catch (const HException& e) {
            EXPECT_EQ(e.message(), message) << name;
        }
    };
    auto ihex = [](const std::string& path) { IntelHexLoadFile file(path); };
    auto srec = [](const std::string& path) { SRecordLoadFile file(path); };
    auto tihex = [](const std::string& path) { TIHexLoadFile file(path); };
    auto listing = [](const std::string& path) { HexLoadFile file(path); };
    const std::string wraps = "record wraps past address 0xFFFFFFFF : line ";
    // 16 bytes at 0xFFFFFFF8.
    expectError("linear.hex", ":02000004FFFFFC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n",
                wraps + "2", ihex);
    // A segment base that carries the address past the top.
    expectError("segment.hex", ":02000004FFFFFC\n:020000021000EC\n:01F00000000F\n:00000001FF\n", wraps + "3",
                ihex);
    // The S3 count 0x0D is 4 address bytes, 8 data bytes and the checksum; eight bytes from
    // 0xFFFFFFFC run four past the top.
    expectError("wrap.srec", "S30DFFFFFFFC0001020304050607DD\n", wraps + "1", srec);
    expectError("wrap.txt", "@FFFFFFFE\n00 01\n02\nq\n", wraps + "3", tihex);
    expectError("wrap.lst", "00000000 01\nFFFFFFFF 01 02\n", wraps + "2", listing);
    // Ending exactly at the top is fine.
    IntelHexLoadFile top(dir.write("top.hex", ":02000004FFFFFC\n:02FFFE000102FE\n:00000001FF\n"));
    // Two bytes at 0xFFFFFFFE end at exactly 0x100000000 and are accepted.
    EXPECT_EQ(top.sections()[0]->address(), 0xFFFFFFFEu);
}

// Merges the file with gaps set to 0 and returns the single section's bytes; at(0) throws when the
// file has no sections.
std::vector<uint8_t> contiguousBytes(LoadFileInterface& file) {
    file.makeContiguous(0);
    auto& section = *file.sections().at(0);
    return std::vector<uint8_t>(section.data(false), section.data(false) + section.size());
}

TEST(LoadFileImageTest, MergesInputsAndRefusesOverlapsBetweenThem) {
    FixedLoadFile a(std::vector<FixedLoadFile::Part>{{0x100, {1, 2, 3, 4}}});
    a.setEntryPoint(0x101);
    FixedLoadFile b(std::vector<FixedLoadFile::Part>{{0x200, {5}}});
    LoadFileImage image;
    // The 0x1000 offset moves a's section to 0x1100 and its entry point with it; sections() lists
    // b's 0x200 first, so the image keeps address order, not insertion order.
    image.add(a, "a.hex", 0x1000);
    image.add(b, "b.srec");
    ASSERT_EQ(image.sections().size(), 2u);
    EXPECT_EQ(image.sections()[0]->address(), 0x200u);
    EXPECT_EQ(image.sections()[1]->address(), 0x1100u);
    EXPECT_EQ(image.entryPoint(), 0x1101u) << "moved with its input";

    // c covers 0x1102-0x1105 and the moved a covers 0x1100-0x1103, so they share 0x1102-0x1103,
    // the range named in the message.
    FixedLoadFile c(std::vector<FixedLoadFile::Part>{{0x1102, {9, 9, 9, 9}}});
    try {
        image.add(c, "c.bin");
        ADD_FAILURE() << "overlap accepted";
    } catch (const HException& e) {
        EXPECT_EQ(e.message(), "a.hex and c.bin overlap at 0x00001102-0x00001103");
    }
    // An offset of -0x201 would put b's byte at 0x200 below zero, and +1 pushes top's last byte
    // past 0xFFFFFFFF; both are refused.
    EXPECT_THROW(image.add(b, "b.srec", -0x201), HException);
    FixedLoadFile top(std::vector<FixedLoadFile::Part>{{0xFFFFFFFC, {1, 2, 3, 4}}});
    EXPECT_THROW(image.add(top, "top", 1), HException);

    // Within one input the later bytes win, as a reader that warned reads them.
    FixedLoadFile twice(std::vector<FixedLoadFile::Part>{{0x10, {1, 2}}, {0x11, {7}}});
    LoadFileImage one;
    one.add(twice, "twice");
    EXPECT_EQ(contiguousBytes(one), (std::vector<uint8_t>{1, 7}));
}

TEST(LoadFileImageTest, CropExcludeFillAndCrc) {
    const std::string check = "123456789";
    FixedLoadFile text(
        std::vector<FixedLoadFile::Part>{{0, std::vector<uint8_t>(check.begin(), check.end())}});
    LoadFileImage image;
    image.add(text, "check.bin");
    // The nine ASCII digits at 0-8 give the CRC-32/BZIP2 check value.
    const uint32_t crc = image.crc32(0, 9);
    EXPECT_EQ(crc, 0xFC891918u);  // the CRC-32/BZIP2 check value
    // Little-endian at 0x10 lands in free space; at 0x8 the word would cover the '9' at 0x8, so it
    // is refused with the given label.
    image.insertWord(0x10, crc, false, "the CRC");
    try {
        image.insertWord(0x8, crc, false, "the CRC");
        ADD_FAILURE() << "CRC written over data";
    } catch (const HException& e) {
        EXPECT_EQ(e.message(), "the CRC at 0x00000008-0x0000000B would overwrite bytes of check.bin");
    }

    // exclude(2, 4) drops 0x2-0x3 ('3', '4') and crop(1, 0x14) drops the '1' at 0 while keeping
    // the CRC at 0x10-0x13.
    image.exclude(2, 4);
    image.crop(1, 0x14);
    // Holes are skipped: the CRC is that of the bytes still there, in order.
    EXPECT_EQ(image.crc32(0, 9), Crc32Bzip2::compute(reinterpret_cast<const uint8_t*>("256789"), 6));
    // Filling from 0 to kAddressSpaceEnd with these arguments is refused.
    EXPECT_THROW(image.fill(0xEE, 0, LoadFileImage::kAddressSpaceEnd, 100), HException);
    image.fill(0xEE, 0, 0x10, 100);
    // Holes at 0, 2-3 and 9-0xF below 0x10 take 0xEE, and the earlier CRC 0xFC891918 sits
    // little-endian at 0x10.
    EXPECT_EQ(contiguousBytes(image),
              (std::vector<uint8_t>{0xEE, '2',  0xEE, 0xEE, '5',  '6',  '7',  '8',  '9',  0xEE,
                                    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x18, 0x19, 0x89, 0xFC}));

    LoadFileImage big;
    // With the big-endian flag the most significant byte comes first; a word at 0xFFFFFFFD would
    // need bytes up to 0x100000000 and is refused.
    big.insertWord(0, 0x11223344, true, "the CRC");
    EXPECT_EQ(contiguousBytes(big), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_THROW(big.insertWord(0xFFFFFFFD, 0, false, "the CRC"), HException);
}

TEST(LoadFileListTest, SortAndOverlap) {
    FixedLoadFile high({{0x2000, {1}}, {0x1800, {2}}});
    FixedLoadFile low({{0x1000, {1, 2, 3, 4}}});
    FixedLoadFile empty({});
    // Sorting puts the file without sections first, then orders by lowest address, and also
    // reorders each file's sections, so high's 0x1800 comes first.
    std::vector<LoadFileEntry> entries{{&high, "high", false}, {&low, "low", true}, {&empty, "empty", false}};
    sortLoadFiles(entries);
    EXPECT_EQ(entries[0].name, "empty");
    EXPECT_EQ(entries[1].name, "low");
    EXPECT_EQ(entries[2].name, "high");
    EXPECT_EQ(high.sections()[0]->address(), 0x1800u);
    EXPECT_FALSE(loadFilesOverlap(entries));

    // low covers 0x1000-0x1003: adjacent at 0x1004 shares no byte, touching at 0x1003 shares one,
    // and a single entry never overlaps.
    FixedLoadFile touching(std::vector<FixedLoadFile::Part>{{0x1003, {9}}});
    FixedLoadFile adjacent(std::vector<FixedLoadFile::Part>{{0x1004, {9}}});
    std::vector<LoadFileEntry> clash{{&low, "low", false}, {&adjacent, "adjacent", false}};
    EXPECT_FALSE(loadFilesOverlap(clash));
    clash.push_back({&touching, "touching", false});
    EXPECT_TRUE(loadFilesOverlap(clash));
    std::vector<LoadFileEntry> single{{&low, "low", false}};
    EXPECT_FALSE(loadFilesOverlap(single));
}

}  // namespace
}  // namespace orrin
