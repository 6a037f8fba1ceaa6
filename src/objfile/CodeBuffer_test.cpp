/*
 * Tests the image writers: the exact text of each format for chosen runs, round trips through the
 * matching readers, and failures reported rather than thrown. The tests also check that Atomic
 * output replaces the target only on close(). Expected records are checked byte for byte,
 * including checksums, so a change in record layout must update these strings.
 */
#include "objfile/BinaryBuffer.h"
#include "objfile/CodeBufferFactory.h"
#include "objfile/HexBuffer.h"
#include "objfile/HexLoadFile.h"
#include "objfile/IntelHexBuffer.h"
#include "objfile/IntelHexLoadFile.h"
#include "objfile/LoadFileTestSupport.h"
#include "objfile/SRecordBuffer.h"
#include "objfile/SRecordLoadFile.h"
#include "objfile/TIHexBuffer.h"
#include "objfile/TIHexLoadFile.h"
#include "objfile/TekHexBuffer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <numeric>

namespace orrin {
namespace {

class CodeBufferTest : public ::testing::Test {
protected:
    // Writes `length` bytes 0, 1, 2, ... from `start` and returns the file text.
    template <typename Writer>
    std::string writeRun(uint32_t start, unsigned length, uint32_t entry = 0,
                         const std::string& name = "out") {
        std::string path = dir.file(name);
        {
            // The writer lives in an inner scope so its destructor closes the Direct-mode file
            // before dir.read. Text read inside the scope could still be waiting in the 256 KiB
            // buffer.
            Writer writer(path);
            writer.setAddress(start);
            for (unsigned i = 0; i < length; ++i) writer.writeByte(uint8_t(i));
            writer.finish(entry);
        }
        return dir.read(path);
    }
    testing::ScratchDir dir;
};

// 20 bytes from 0xFFFC: 4 bytes fill up to 0x10000, a type 04 record sets upper address 0x0001,
// then 16 bytes follow. The first checksum is 04+FF+FC+00+01+02+03 = 0x205, low byte 05, and its
// two's complement is FB.
TEST_F(CodeBufferTest, IntelHexSplitsAt64KiBAndAnnouncesUpperAddress) {
    EXPECT_EQ(writeRun<IntelHexBuffer>(0xFFFC, 20),
              ":04FFFC0000010203FB\n"
              ":020000040001F9\n"
              ":100000000405060708090A0B0C0D0E0F1011121338\n"
              ":00000001FF\n");
}

TEST_F(CodeBufferTest, SRecordTypeFollowsRecordStart) {
    struct Case {
        uint32_t start;
        const char* prefix;
    } cases[] = {
        {0xFFF0, "S113FFF0"}, {0x10000, "S214010000"}, {0xFFFFFE, "S206FFFFFE"}, {0xFFFFFF, "S30700FFFFFF"}};
    for (const auto& c : cases) {
        std::string path = dir.file("x");
        std::string text;
        {
            SRecordBuffer writer(path);
            writer.setAddress(c.start);
            for (int i = 0; i < (c.start >= 0xFFFFFE ? 2 : 16); ++i) writer.writeByte(0);
            writer.finish(0);
        }
        text = dir.read(path);
        // Skips the S0 header line so that only the first data record is compared.
        auto firstData = text.find('\n') + 1;
        EXPECT_EQ(text.substr(firstData, std::string(c.prefix).size()), c.prefix) << std::hex << c.start;
        // An entry point of 0 ends with S9 and address 0000: 03+00+00 = 3, and its ones'
        // complement is FC.
        EXPECT_TRUE(text.ends_with("S9030000FC\n"));
    }
}

TEST_F(CodeBufferTest, SRecordHeaderNamesTheFileAndStaysValidForLongPaths) {
    auto headerOf = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    auto hexOf = [](const std::string& text) {
        std::string out;
        for (char c : text) HexText::appendByte(out, uint8_t(c));
        return out;
    };
    std::string path = dir.file("ab");
    std::string header = headerOf(writeRun<SRecordBuffer>(0, 0, 0, "ab"));
    std::string count;
    // The count covers the two address bytes, the path bytes and the checksum.
    HexText::appendByte(count, uint8_t(path.size() + 3));
    // Address field 0000, then the whole path as the header's data.
    EXPECT_EQ(header.substr(0, header.size() - 2), "S0" + count + "0000" + hexOf(path));

    std::string longName(250, 'n');
    std::string longPath = dir.file(longName);
    std::string longText = writeRun<SRecordBuffer>(0x100, 1, 0, longName);
    header = headerOf(longText);
    // A long path is cut to its last 252 characters so that the count 252+3 = 255 (FF) still fits
    // in one byte.
    EXPECT_EQ(header.substr(0, 8), "S0FF0000");  // cut to the last 252 characters
    EXPECT_EQ(header.substr(8, header.size() - 10), hexOf(longPath.substr(longPath.size() - 252)));
    // Reading the record back through SRecordLoadFile confirms that the shortened header still has
    // a valid checksum.
    SRecordLoadFile file(dir.write("long.srec", longText));  // checksum valid
    ASSERT_EQ(file.sections().size(), 1u);
    EXPECT_EQ(file.sections()[0]->address(), 0x100u);
}

TEST_F(CodeBufferTest, IntelHexKeepsTheEntryPoint) {
    // A nonzero entry adds a type 05 record: 04+00+00+05+08+00+01+01 = 0x13, so its checksum is
    // ED.
    EXPECT_EQ(writeRun<IntelHexBuffer>(0, 1, 0x08000101),
              ":0100000000FF\n"
              ":0400000508000101ED\n"
              ":00000001FF\n");
    EXPECT_EQ(writeRun<IntelHexBuffer>(0, 1, 0), ":0100000000FF\n:00000001FF\n");  // 0: none
    // An entry with all high bits set must survive the round trip unsigned.
    IntelHexLoadFile back(dir.write("entry.hex", writeRun<IntelHexBuffer>(0x10, 4, 0xFFFFFFF1)));
    EXPECT_TRUE(back.hasEntryPoint());
    EXPECT_EQ(back.entryPoint(), 0xFFFFFFF1u);
}

TEST_F(CodeBufferTest, SRecordKeepsEntryPointsAbove16Bits) {
    // 0x1234 fits 16 bits and gives S9 with checksum ~(03+12+34) = B6. 0x08000101 needs 32 bits
    // and gives S7 with checksum ~(05+08+00+01+01) = F0.
    EXPECT_TRUE(writeRun<SRecordBuffer>(0, 0, 0x1234).ends_with("S9031234B6\n"));
    EXPECT_TRUE(writeRun<SRecordBuffer>(0, 0, 0x08000101).ends_with("S70508000101F0\n"));
}

TEST_F(CodeBufferTest, ListingAndTIHexLayout) {
    // A listing line is an 8-digit address followed by up to 16 bytes; the 18 bytes from 0x20
    // split into 16 at 0x20 and 2 at 0x30.
    EXPECT_EQ(writeRun<HexBuffer>(0x20, 18),
              "00000020 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
              "00000030 10 11\n");
    std::string path = dir.file("ti");
    {
        TIHexBuffer writer(path);
        writer.setAddress(0x10);
        for (int i = 0; i < 17; ++i) writer.writeByte(uint8_t(i));
        // The jump to 0x40 starts a new @address line, after the 17 bytes were split into 16 and
        // 1. The file ends with q.
        writer.setAddress(0x40);
        writer.writeByte(0xEE);
        writer.finish(0);
    }
    EXPECT_EQ(dir.read(path),
              "@00000010\n"
              "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
              "10\n"
              "@00000040\n"
              "EE\n"
              "q\n");
}

TEST_F(CodeBufferTest, TekHexRecords) {
    // One data record holding the two bytes at 0x1000, then a termination record carrying the
    // entry point 0x1000.
    EXPECT_EQ(writeRun<TekHexBuffer>(0x1000, 2, 0x1000),
              "%0E61A410000001\n"
              "%0A81741000\n");
}

TEST_F(CodeBufferTest, BinaryStartsAtTheLowestAddressOrTheChosenStart) {
    // Only the three written bytes appear, with no padding up from address 0.
    EXPECT_EQ(writeRun<BinaryBuffer>(0x08000000, 3), std::string("\0\1\2", 3));
    std::string path = dir.file("b");
    {
        BinaryBuffer writer(path);
        // Start 0 with writes at 0x2003 and then 0x2001, out of order, gives 0x2004 bytes. Pages 0
        // and 1 were never touched, and page 2 was.
        writer.setImageStart(0);
        writer.setAddress(0x2003);
        writer.writeByte(0xCD);
        writer.setAddress(0x2001);
        writer.writeByte(0xAB);
        writer.finish(0);
    }
    std::string text = dir.read(path);
    ASSERT_EQ(text.size(), 0x2004u);
    // Untouched pages are 0x00, unwritten bytes of a touched page 0xFF.
    EXPECT_EQ(text.substr(0, 0x2000), std::string(0x2000, '\0'));
    EXPECT_EQ(text.substr(0x2000), "\xFF\xAB\xFF\xCD");

    // Nothing written gives one 0x00 byte.
    EXPECT_EQ(writeRun<BinaryBuffer>(0, 0), std::string(1, '\0'));
}

// Whatever a writer produces, the matching reader gives back the same bytes.
TEST_F(CodeBufferTest, WritersRoundTripThroughReaders) {
    // The values run 7, 8, ... and wrap modulo 256. Both runs go through writeBytes, and the run
    // from 0xFF00 crosses 0x10000, so Intel HEX must change the upper address in the middle and
    // still read back as one section.
    std::vector<uint8_t> bytes(1000);
    std::iota(bytes.begin(), bytes.end(), 7);
    const uint32_t starts[] = {0x0000FF00, 0x08000000};
    for (const char* kind : {"hex", "lst", "srec", "txt"}) {
        std::string path = dir.file(std::string("rt.") + kind);
        {
            auto writer = createCodeBuffer(kind, path);
            ASSERT_TRUE(writer && writer->good());
            for (uint32_t start : starts) {
                writer->setAddress(start);
                writer->writeBytes(bytes.data(), bytes.size());
            }
            writer->finish(0);
            ASSERT_TRUE(writer->close());
        }
        std::unique_ptr<LoadFileInterface> file;
        if (std::string(kind) == "hex") file = std::make_unique<IntelHexLoadFile>(path);
        if (std::string(kind) == "lst") file = std::make_unique<HexLoadFile>(path);
        if (std::string(kind) == "srec") file = std::make_unique<SRecordLoadFile>(path);
        if (std::string(kind) == "txt") file = std::make_unique<TIHexLoadFile>(path);
        auto& sections = file->sections();
        ASSERT_EQ(sections.size(), 2u) << kind;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sections[i]->address(), starts[i]) << kind;
            const uint8_t* data = sections[i]->data(false);
            EXPECT_EQ(std::vector<uint8_t>(data, data + sections[i]->size()), bytes) << kind;
        }
    }
    // The extended Tektronix writer is not reachable by name.
    EXPECT_EQ(createCodeBuffer("tek", dir.file("none")), nullptr);
}

TEST_F(CodeBufferTest, UnopenableOutputIsReportedNotThrown) {
    // The directory does not exist, so the open fails. The writes and finish() that follow must be
    // ignored without throwing.
    std::string path = dir.file("no-such-dir") + "/out.hex";
    IntelHexBuffer writer(path);
    writer.setAddress(0);
    writer.writeByte(1);
    writer.finish(0);
    EXPECT_FALSE(writer.good());
    EXPECT_FALSE(writer.close());
    EXPECT_NE(writer.error().find(path), std::string::npos);
}

TEST_F(CodeBufferTest, AtomicOutputReplacesOnlyOnClose) {
    std::string path = dir.write("keep.hex", "old");
    {
        IntelHexBuffer writer(path, CodeBuffer::Mode::Atomic);
        // No setAddress call is made, so the byte goes to address 0, the default of address_.
        writer.writeByte(1);
        writer.finish(0);
        EXPECT_EQ(dir.read(path), "old");  // abandoned: the old file stays
    }
    EXPECT_EQ(dir.read(path), "old");
    {
        IntelHexBuffer writer(path, CodeBuffer::Mode::Atomic);
        writer.writeByte(1);
        writer.finish(0);
        EXPECT_TRUE(writer.close());
    }
    // Checksum: 01+00+00+00+01 = 2, whose two's complement is FE.
    EXPECT_EQ(dir.read(path), ":0100000001FE\n:00000001FF\n");
}

}  // namespace
}  // namespace orrin
