/*
 * Tests the four text load-file readers (Intel HEX, S-record, plain hex listing and TI hex) by
 * writing small files into a scratch directory and reading them back. Successful reads are
 * compared through viewOf, which flattens each section into its address and bytes. Failing reads
 * go through errorOf, which turns the thrown HException into its message, so table-driven cases
 * can compare plain strings. Further cases check the warnings a reader collects for overlapping
 * data and for files that may have been cut short, and the load state a TI hex file reports before
 * and after sections() is called.
 */
#include "objfile/HexLoadFile.h"
#include "objfile/IntelHexLoadFile.h"
#include "objfile/LoadFileTestSupport.h"
#include "objfile/SRecordLoadFile.h"
#include "objfile/TIHexLoadFile.h"

#include "base/HException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orrin {
namespace {

using Bytes = std::vector<uint8_t>;

// Address and copied bytes of one section; the defaulted == lets whole lists of sections be
// compared in a single EXPECT_EQ.
struct SectionView {
    uint32_t address;
    Bytes bytes;
    bool operator==(const SectionView&) const = default;
};

// Copies each section's start address and its size() bytes, in the order sections() returns them,
// so the result no longer depends on the reader's buffers; it also checks that every section has
// an empty name.
std::vector<SectionView> viewOf(LoadFileInterface& file) {
    std::vector<SectionView> out;
    for (auto& s : file.sections()) {
        const uint8_t* d = s->data(false);
        out.push_back({s->address(), Bytes(d, d + s->size())});
        EXPECT_STREQ(s->name(), "");
    }
    return out;
}

// Expected warning texts shared by several cases below; they must match the readers' messages
// character for character.
constexpr const char* kNoClosingRecord =
    "no count (S5, S6) or termination (S7, S8, S9) record at the end: the file may be cut short";
constexpr const char* kNoLastLineEnd = "the last line has no line end: the file may be cut short";

using Reader = std::function<std::unique_ptr<LoadFileInterface>(const std::string&)>;
// Wraps the constructor of reader type T, so one table can drive different formats; errors surface
// while the reader is being constructed.
template <typename T>
Reader reader() {
    return [](const std::string& path) { return std::make_unique<T>(path); };
}

class TextLoadFileTest : public ::testing::Test {
protected:
    // Writes the content to a scratch file named "in", constructs a reader on it and returns the
    // HException message, or "no error" when construction succeeds; any other exception type
    // passes through and fails the test.
    std::string errorOf(const Reader& read, const std::string& content) {
        std::string path = dir.write("in", content);
        try {
            read(path);
        } catch (const HException& e) {
            return e.what();
        }
        return "no error";
    }
    testing::ScratchDir dir;
};

// The first extended linear address record sets the upper 16 bits to 0x0800, so the 8 bytes at
// offset 0xFFF8 land at 0x0800FFF8 to 0x0800FFFF; the next switches to 0x0801, whose data at
// offset 0 starts at 0x08010000, exactly where the first ended, so both records form one 16-byte
// section. The type-5 record supplies the entry point, and the line after the end-of-file record
// is never parsed.
TEST_F(TextLoadFileTest, IntelHexJoinsRecordsAcrossExtendedLinearAddress) {
    auto path = dir.write("a.hex",
                          ":020000040800F2\n"
                          ":08FFF8000001020304050607E5\n"
                          ":020000040801F1\n"
                          ":08000000080910111213141578\n"
                          ":0400000508000101ED\n"
                          ":00000001FF\n"
                          "trailing junk is ignored\n");
    IntelHexLoadFile file(path);
    EXPECT_EQ(viewOf(file),
              (std::vector<SectionView>{
                  {0x0800FFF8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15}}}));
    EXPECT_TRUE(file.hasEntryPoint());
    EXPECT_EQ(file.entryPoint(), 0x08000101u);
}

TEST_F(TextLoadFileTest, IntelHexSegmentAddressAndGapsMakeSections) {
    // ESA 0x1000 adds 0x10000; a later record that does not continue starts a new section.
    auto path = dir.write("a.hex",
                          ":020000021000EC\n"
                          ":02000000AABB99\n"
                          ":02001000CCDD45\n"
                          ":00000001FF\r\n");
    // The final record ends in CR LF, which the reader must accept as a line end.
    IntelHexLoadFile file(path);
    EXPECT_EQ(viewOf(file), (std::vector<SectionView>{{0x10000, {0xAA, 0xBB}}, {0x10010, {0xCC, 0xDD}}}));
}

TEST_F(TextLoadFileTest, ReaderErrorsCarryTheLineNumber) {
    struct Case {
        const char* what;
        Reader read;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"ihex no end record", reader<IntelHexLoadFile>(), ":0100000000FF\n:0100010000FE\n",
         "invalid end of file in hex file : line 3"},
        {"ihex blank line", reader<IntelHexLoadFile>(), ":0100000000FF\n\n:00000001FF\n",
         "missing record mark in hex file : line 2"},
        {"ihex bad checksum", reader<IntelHexLoadFile>(), ":0100000000FE\n:00000001FF\n",
         "invalid checksum : line 1"},
        {"ihex bad digit", reader<IntelHexLoadFile>(), ":01000000G0FF\n",
         "invalid ASCII encoded byte : line 1"},
        {"ihex short line", reader<IntelHexLoadFile>(), ":10000000\n", "invalid ASCII encoded byte : line 1"},
        {"ihex line over 529 chars", reader<IntelHexLoadFile>(),
         ":00000006FA" + std::string(530, '0') + "\n:00000001FF\n",
         "missing record mark in hex file : line 2"},
        {"srec no S", reader<SRecordLoadFile>(), "S1040000AA51\nX\n", "no leading 'S' character : line 2"},
        {"srec bad checksum", reader<SRecordLoadFile>(), "S1040000AA52\n", "invalid checksum : line 1"},
        {"srec record count", reader<SRecordLoadFile>(), "S1040000AA51\nS5030002FA\n",
         "incorrect data record count : line 2"},
        {"srec count below address", reader<SRecordLoadFile>(), "S30400000000FB\n",
         "invalid record length : line 1"},
        {"hex short address", reader<HexLoadFile>(), "0000\n", "invalid address : line 1"},
        {"hex separator", reader<HexLoadFile>(), "00000000 AA-BB\n", "invalid seperator : line 1"},
        {"tihex no q", reader<TIHexLoadFile>(), "@100\nAA BB\n", "unexpected end of file : line 3"},
        // Files cut short: the last line lost its end, or whole lines are gone.
        {"srec cut inside a record", reader<SRecordLoadFile>(), "S1040000AA51\nS1040004BB",
         "unexpected end of file : line 2"},
        {"srec cut inside the count", reader<SRecordLoadFile>(), "S1040000AA51\nS1",
         "unexpected end of file : line 2"},
        {"hex cut inside a byte", reader<HexLoadFile>(), "00000000 01 02\n00000002 03 0",
         "unexpected end of file : line 2"},
        {"hex cut after the address", reader<HexLoadFile>(), "00000000 01\n00000001 ",
         "unexpected end of file : line 2"},
        {"hex cut inside the address", reader<HexLoadFile>(), "00000000 01\n000000",
         "unexpected end of file : line 2"},
        {"tihex bad address", reader<TIHexLoadFile>(), "@10Z0\nq\n", "invalid address : line 1"},
    };
    // The case label is streamed into the failure output so a failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.read, c.content), c.message) << c.what;
}

TEST_F(TextLoadFileTest, UnreadableFilesAreReportedAsSuch) {
    std::string path = dir.file("missing.hex");
    EXPECT_EQ(errorOf([&](const std::string&) { return std::make_unique<IntelHexLoadFile>(path); }, ""),
              "cannot open " + path);  // no line suffix
    EXPECT_EQ(errorOf([](const std::string&) { return std::make_unique<SRecordLoadFile>("/"); }, ""),
              "cannot read / : line 1");
}

// S1, S2 and S3 records carry 16-, 24- and 32-bit addresses, so the three data records give three
// separate sections; the S0 header adds no data, the S5 count of 3 matches the three data records,
// and the S7 record supplies the 32-bit entry point.
TEST_F(TextLoadFileTest, SRecordReadsAllAddressSizesAndEntry) {
    auto path = dir.write("a.srec",
                          "S00600004844521B\n"
                          "S1050010AABB85\n"
                          "S2060100000102F5\n"
                          "S30709000000CCDD46\n"
                          "S5030003F9\n"
                          "S70508000101F0\n");
    SRecordLoadFile file(path);
    EXPECT_EQ(viewOf(file), (std::vector<SectionView>{
                                {0x10, {0xAA, 0xBB}}, {0x10000, {0x01, 0x02}}, {0x09000000, {0xCC, 0xDD}}}));
    EXPECT_EQ(file.entryPoint(), 0x08000101u);
}

// The S4 and SA records are types the reader skips, the second S1 record at address 1 continues
// the first so one section results, and the S6 count of 2 matches the two data records; the final
// S9 has no line feed and still closes the file.
TEST_F(TextLoadFileTest, SRecordSkipsUnknownTypesAndChecksCounts) {
    // The last record may lack its line feed.
    auto path =
        dir.write("a.srec", "S1040000AA51\nS40500001234B4\nS1040001BB3F\nS604000002F9\nSA01FE\nS9030000FC");
    SRecordLoadFile file(path);
    EXPECT_EQ(viewOf(file), (std::vector<SectionView>{{0, {0xAA, 0xBB}}}));
    // A record count closes a file as a termination record does.
    SRecordLoadFile counted(dir.write("c.srec", "S1040000AA51\nS5030001FB\n"));
    EXPECT_EQ(counted.sections().size(), 1u);
    // The same S6 count of 2 after only one data record must fail.
    EXPECT_EQ(errorOf(reader<SRecordLoadFile>(), "S1040000AA51\nS604000002F9\n"),
              "incorrect data record count : line 2");
}

// 0x103 follows the three bytes at 0x100, and 0x202 follows 0x200 and 0x201, so four lines make
// two sections; the semicolon on the third line and anything after it are not read as bytes.
TEST_F(TextLoadFileTest, HexListingAbsorbsLineEndsAndIgnoresTail) {
    auto path = dir.write("a.lst",
                          "00000100 01 02 03\r\n"
                          "00000103 04\n"
                          "00000200 0A 0B;\n"
                          "00000202 0C");  // whole bytes on a last line without its line feed
    HexLoadFile file(path);
    EXPECT_EQ(viewOf(file), (std::vector<SectionView>{{0x100, {1, 2, 3, 4}}, {0x200, {0x0A, 0x0B, 0x0C}}}));
    // ...which is read, but may have been cut between two bytes.
    EXPECT_EQ(file.warnings(), std::vector<std::string>{kNoLastLineEnd});
}

// Data given twice is read as before, and each overlap is reported with both
// address ranges and the lines they came from.
TEST_F(TextLoadFileTest, OverlappingRecordsAreReportedWithTheirLines) {
    struct Case {
        const char* what;
        Reader read;
        std::string content;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"srec",
         reader<SRecordLoadFile>(),
         "S1050000AABB95\nS1040001CC2E\nS9030000FC\n",
         {"overlapping data at 0x00000001-0x00000001: line 1 (0x00000000-0x00000001) and line 2 "
          "(0x00000001-0x00000001)"}},
        {"ihex, later record below",
         reader<IntelHexLoadFile>(),
         ":0100140000EB\n:080010000102030405060708C4\n:01001400AA41\n:00000001FF\n",
         {"overlapping data at 0x00000014-0x00000014: line 1 (0x00000014-0x00000014) and line 2 "
          "(0x00000010-0x00000017)",
          "overlapping data at 0x00000014-0x00000014: line 2 (0x00000010-0x00000017) and line 3 "
          "(0x00000014-0x00000014)"}},
        {"hex listing, runs of several lines",
         reader<HexLoadFile>(),
         "00000000 01 02\n00000002 03 04\n00000100 05\n00000003 AA BB\n",
         {"overlapping data at 0x00000003-0x00000003: lines 1-2 (0x00000000-0x00000003) and line 4 "
          "(0x00000003-0x00000004)"}},
        // Formats without a mandatory end: a file cut at a line end, or at a
        // byte boundary where no record length tells, reads with a warning.
        {"srec without count or termination",
         reader<SRecordLoadFile>(),
         "S1040000AA51\n",
         {kNoClosingRecord}},
        {"srec cut after its header", reader<SRecordLoadFile>(), "S00600004844521B\n", {kNoClosingRecord}},
        {"srec header and termination only", reader<SRecordLoadFile>(), "S00600004844521B\nS9030000FC\n", {}},
        {"hex listing without a last line end",
         reader<HexLoadFile>(),
         "00000000 01 02\n00000002 03",
         {kNoLastLineEnd}},
        {"tihex, adjacent is no overlap", reader<TIHexLoadFile>(), "@10\n01 02\n@0\n03\n@12\n04\nq\n", {}},
    };
    // Every content is written under the same scratch name, and each reader must report exactly
    // the listed warnings in order, an empty list meaning none.
    for (const auto& c : cases) {
        auto file = c.read(dir.write("in", c.content));
        EXPECT_EQ(file->warnings(), c.warnings) << c.what;
    }
    // A file of nothing but overlaps reports the first few and a count.
    std::string repeated;
    // Thirteen identical lines at address 0 give 12 overlaps: 10 are reported one by one, the
    // eleventh warning counts the remaining 2, and every line still becomes its own section, 13 in
    // all.
    for (int i = 0; i < 13; ++i) repeated += "00000000 01\n";
    HexLoadFile many(dir.write("many.lst", repeated));
    ASSERT_EQ(many.warnings().size(), 11u);
    EXPECT_EQ(many.warnings().back(), "2 more overlaps not shown");
    EXPECT_EQ(many.sections().size(), 13u);
}

// The bytes after @F000 run on across two lines into one 5-byte section; a bare @ starts a new
// section at address 0, and q ends reading so the garbage line is never parsed.
TEST_F(TextLoadFileTest, TIHexContinuesAcrossLinesAndStopsAtQ) {
    auto path = dir.write("a.txt",
                          "@F000\n"
                          "01 02 03\n"
                          "04 05\n"
                          "@\n"
                          "AA\n"
                          "q\n"
                          "garbage after q\n");
    TIHexLoadFile file(path);
    EXPECT_EQ(viewOf(file), (std::vector<SectionView>{{0xF000, {1, 2, 3, 4, 5}}, {0, {0xAA}}}));
}

// isLoaded reports false until sections() is first called and true after it; setLoadAddress does
// not move the sections of a format whose records carry their own addresses.
TEST_F(TextLoadFileTest, SectionsAreCompleteOnceConstructed) {
    auto path = dir.write("a.txt", "@10\nAA\nq\n");
    TIHexLoadFile file(path);
    EXPECT_FALSE(file.isLoaded());
    EXPECT_EQ(file.sections().size(), 1u);
    EXPECT_TRUE(file.isLoaded());
    EXPECT_TRUE(file.hasAddressInformation());
    file.setLoadAddress(0x5000);  // no effect on a file that carries addresses
    EXPECT_EQ(file.sections()[0]->address(), 0x10u);
}

}  // namespace
}  // namespace orrin
