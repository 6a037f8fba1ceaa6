/*
 * Tests BinaryFile against a ten-byte image that is written to a scratch directory and loaded in
 * SetUp. The tests cover reads and writes in both byte orders, refusals of out-of-range accesses
 * and oversized sizes, whole and partial saves, resizing with fill, a failed load, and the
 * packU32/unpackU32 helpers.
 */
#include "script/hosts/BinaryFile.h"

#include "base/Crc32.h"
#include "base/FileUtil.h"
#include "script/hosts/ByteArrays.h"
#include "script/hosts/HostLimits.h"
#include "script/hosts/HostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orrin::hosts {
namespace {

using testing::errorOf;
using testing::ScratchDirectory;
using Bytes = std::vector<uint8_t>;

class BinaryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFileAtomic(dir.file("image.bin"),
                        Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
        file.load(dir.file("image.bin"));
    }
    ScratchDirectory dir;
    BinaryFile file;
};

TEST_F(BinaryFileTest, WordsInEitherByteOrderAndBytesInPlace) {
    EXPECT_EQ(file.length(), 10u);
    // Little-endian at offset 0 reads 11 22 33 44 as 0x44332211; big-endian at offset 6 reads 77
    // 88 99 AA as 0x778899AA.
    EXPECT_EQ(file.peekUint32(0, true), 0x44332211u);
    EXPECT_EQ(file.peekUint32(6, false), 0x778899AAu);
    file.pokeUint32(2, 0xDEADBEEF, true);
    file.pokeUint32(6, 0x01020304, false);
    // 0xDEADBEEF written little-endian at 2 lands as EF BE AD DE in bytes 2 to 5, and 0x01020304
    // written big-endian at 6 fills bytes 6 to 9 as 01 02 03 04.
    EXPECT_EQ(file.peekBytes(0, 10), (Bytes{0x11, 0x22, 0xEF, 0xBE, 0xAD, 0xDE, 0x01, 0x02, 0x03, 0x04}));
    file.pokeBytes(9, Bytes{0xFF});
    EXPECT_EQ(file.peekBytes(8, 2), (Bytes{0x03, 0xFF}));
    // A zero-length read exactly at the end is allowed; the next test shows that the same read at
    // offset 11 is refused.
    EXPECT_EQ(file.peekBytes(10, 0), Bytes{});
}

TEST_F(BinaryFileTest, EveryAccessOutsideTheDataIsRefusedWithoutChange) {
    const Bytes before = file.bytes();
    // Each case pairs an access with the start of its expected message. The offsets near 2^64
    // check that an offset plus length too large for 64 bits is still refused.
    struct Case {
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {[&] { file.peekUint32(7, true); },
         "peekUint32: 4 bytes at offset 7 reach past the end of the data (10 bytes)"},
        {[&] { file.pokeUint32(~uint64_t(0) - 1, 0, true); },
         "pokeUint32: 4 bytes at offset 18446744073709551614 reach past the end of the data (10 bytes)"},
        {[&] { file.peekBytes(11, 0); },
         "peekBytes: 0 bytes at offset 11 reach past the end of the data (10 bytes)"},
        {[&] {
             file.pokeBytes(8, Bytes{1, 2, 3});
         },
         "pokeBytes: 3 bytes at offset 8 reach past"},
        {[&] { file.crc32(1, ~uint64_t(0)); }, "crc32: 18446744073709551615 bytes at offset 1 reach past"},
        {[&] { file.saveRange(dir.file("part.bin"), 4, 7); }, "saveRange: 7 bytes at offset 4 reach past"},
        {[&] { file.resize(kMaxByteImageSize + 1, 0); },
         "resize: 268435457 bytes exceed the limit of 268435456 bytes"},
    };
    for (const Case& c : cases) {
        // After every refused access the bytes must equal the snapshot, so each check has to run
        // before anything is written.
        EXPECT_THAT(errorOf(c.access), ::testing::StartsWith(c.message));
        EXPECT_EQ(file.bytes(), before);
    }
    // The refused saveRange must not have created the output file either.
    EXPECT_FALSE(fileExists(dir.file("part.bin")));
}

TEST_F(BinaryFileTest, SavesWholeOrRangeAndResizesWithFill) {
    EXPECT_EQ(file.crc32(0, 10), Crc32Bzip2::compute(file.bytes().data(), 10));
    file.saveRange(dir.file("part.bin"), 2, 3);
    // Offset 2 with length 3 selects 33 44 55.
    EXPECT_EQ(readFileBytes(dir.file("part.bin")), (Bytes{0x33, 0x44, 0x55}));
    file.resize(12, 0xFF);
    file.resize(13, 0);
    file.save(dir.file("image.bin"));
    Bytes saved = readFileBytes(dir.file("image.bin"));
    EXPECT_EQ(saved.size(), 13u);
    // Growing to 12 with 0xFF and then to 13 with 0 leaves AA, FF, FF, 00 from index 9 on.
    EXPECT_EQ(Bytes(saved.begin() + 9, saved.end()), (Bytes{0xAA, 0xFF, 0xFF, 0x00}));
    file.resize(2, 0);
    EXPECT_EQ(file.bytes(), (Bytes{0x11, 0x22}));
}

TEST_F(BinaryFileTest, FailedLoadKeepsTheOldContents) {
    // The missing file must throw with the path in the message and leave all ten loaded bytes in
    // place.
    EXPECT_EQ(errorOf([&] { file.load(dir.file("missing.bin")); }), "cannot open " + dir.file("missing.bin"));
    EXPECT_EQ(file.length(), 10u);
}

TEST(ByteArrays, PackGrowsTheArrayAndUnpackChecksIt) {
    Bytes bytes{9};
    packU32(bytes, 2, 0x12345678, true);
    // packU32 at offset 2 grows the one-byte array to 6 bytes, zero-filling index 1, and then
    // writes 78 56 34 12.
    EXPECT_EQ(bytes, (Bytes{9, 0, 0x78, 0x56, 0x34, 0x12}));
    packU32(bytes, 0, 0xA1B2C3D4, false);
    EXPECT_EQ(bytes, (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0x34, 0x12}));
    // After the second pack the bytes are A1 B2 C3 D4 34 12, so a little-endian read at 2 of C3 D4
    // 34 12 gives 0x1234D4C3.
    EXPECT_EQ(unpackU32(bytes, 2, true), 0x1234D4C3u);
    EXPECT_EQ(unpackU32(bytes, 0, false), 0xA1B2C3D4u);
    EXPECT_EQ(errorOf([&] { unpackU32(bytes, 3, true); }),
              "unpackU32: 4 bytes at offset 3 reach past the end of the data (6 bytes)");
    // An offset of 2^40 exceeds the size limit, so packU32 throws and the array keeps its 6 bytes.
    EXPECT_THAT(errorOf([&] { packU32(bytes, uint64_t(1) << 40, 1, true); }),
                ::testing::HasSubstr("exceed the limit"));
    EXPECT_EQ(bytes.size(), 6u);
}

}  // namespace
}  // namespace orrin::hosts
