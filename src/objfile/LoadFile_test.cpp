#include "objfile/BinaryLoadFile.h"
#include "objfile/LoadFileFactory.h"
#include "objfile/LoadFileList.h"
#include "objfile/LoadFileTestSupport.h"

#include "base/HException.h"

#include <gtest/gtest.h>

namespace orrin {
namespace {

// A load file over fixed sections, for the operations shared by all kinds.
class FixedLoadFile : public StandardLoadFile {
public:
    struct Part {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    explicit FixedLoadFile(std::vector<Part> parts, bool readable = true)
        : parts_(std::move(parts)), readable_(readable) {}
    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    bool readSections() override {
        for (auto& p : parts_)
            sections_.push_back(
                std::make_unique<StandardLoadFileSection>("s", p.address, uint32_t(p.bytes.size()), p.bytes.data()));
        return readable_;
    }

private:
    std::vector<Part> parts_;
    bool readable_;
};

TEST(LoadFileTest, MakeContiguousFillsGapsAndLaterSectionsWin) {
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
    FixedLoadFile top({{0xFFFFFFFE, {1, 2}}, {0xFFFFFFF0, {3}}});
    top.makeContiguous(0);
    ASSERT_EQ(top.sections().size(), 1u);
    EXPECT_EQ(top.sections()[0]->size(), 16u);

    FixedLoadFile empty({});
    empty.makeContiguous(0);
    EXPECT_TRUE(empty.sections().empty());
}

TEST(LoadFileTest, SectionsReportsReadFailure) {
    FixedLoadFile file({}, false);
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
    uint8_t* copy = section.writableData();
    copy[0] = 9;
    EXPECT_EQ(section.writableData(), copy);
    EXPECT_EQ(section.data(true)[0], 9);
    EXPECT_EQ(section.data(false)[0], 1);
    section.discardModifications();
    EXPECT_EQ(section.data(true)[0], 1);
}

TEST(LoadFileTest, SectionByteCounterCountsGrowingSections) {
    resetLoadFileSectionByteCount();
    StandardLoadFileSection fixed("a", 0, 10, nullptr);
    ExpandingLoadFileSection growing("", 0);
    growing.append(5);
    EXPECT_EQ(loadFileSectionByteCount(), 15u);
}

TEST(LoadFileTest, BinaryFileMovesWithLoadAddress) {
    testing::ScratchDir dir;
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
    const std::pair<const char*, const char*> cases[] = {
        {"app.bin", "bin"},   {"APP.ROM", "bin"}, {".bin", "bin"},      {"a.hex", "ihex"},  {"a.HEX", "ihex"},
        {"a.Hex", nullptr},   {"a.lst", "hex"},   {"a.TXT", "tihex"},   {"a.srec", "srec"}, {"a.SREC", "srec"},
        {"a.S19", "srec"},    {"a.mot", nullptr}, {"bin", nullptr},     {"", nullptr},      {"dir.hex/a", nullptr},
    };
    for (auto [name, key] : cases) {
        auto type = factory.typeFromFileName(name);
        if (key)
            EXPECT_EQ(type, std::optional<std::string>(key)) << name;
        else
            EXPECT_EQ(type, std::nullopt) << name;
    }
}

TEST(LoadFileFactoryTest, CreatesEveryKindAndRejectsUnknownKeys) {
    testing::ScratchDir dir;
    LoadFileFactory factory;
    ASSERT_EQ(factory.types().size(), 5u);
    EXPECT_EQ(factory.types()[4].description, "Motorola S-Record");
    const std::pair<const char*, std::string> files[] = {
        {"bin", "\xAA"}, {"ihex", ":01000000AA55\n:00000001FF\n"}, {"hex", "00000000 AA\n"},
        {"tihex", "@0\nAA\nq\n"}, {"srec", "S1040000AA51\n"}};
    for (const auto& [key, content] : files) {
        auto file = factory.open(dir.write(std::string("f.") + key, content), key);
        ASSERT_TRUE(file) << key;
        ASSERT_EQ(file->sections().size(), 1u) << key;
        EXPECT_EQ(file->sections()[0]->data(false)[0], 0xAA) << key;
    }
    EXPECT_EQ(factory.create(dir.file("f.bin"), "elf"), nullptr);
    factory.destroy(nullptr);
}

TEST(LoadFileListTest, SortAndOverlap) {
    FixedLoadFile high({{0x2000, {1}}, {0x1800, {2}}});
    FixedLoadFile low({{0x1000, {1, 2, 3, 4}}});
    FixedLoadFile empty({});
    std::vector<LoadFileEntry> entries{{&high, "high", false}, {&low, "low", true}, {&empty, "empty", false}};
    sortLoadFiles(entries);
    EXPECT_EQ(entries[0].name, "empty");
    EXPECT_EQ(entries[1].name, "low");
    EXPECT_EQ(entries[2].name, "high");
    EXPECT_EQ(high.sections()[0]->address(), 0x1800u);
    EXPECT_FALSE(loadFilesOverlap(entries));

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
