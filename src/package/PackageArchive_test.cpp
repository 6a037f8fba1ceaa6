/*
 * Tests PackageArchive end to end on files in a temporary directory. The tests cover round trips
 * through each format, the exact byte layouts of headers and inner streams, and the refusal of
 * truncated, damaged or oversized tables and streams. They also cover extraction limits and
 * single-pass reading, editing and rewriting, progress and cancellation, and extraction rules for
 * modes, overwrites and hostile paths. bareArchive() and version2() build inputs by hand, and
 * WatchedArchive wraps each input stream to record read sizes and backward seeks.
 */
#include "package/PackageArchive.h"

#include "base/ByteOrder.h"
#include "base/FileUtil.h"
#include "base/HException.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace orrin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Deterministic pseudo-random bytes. The seed is scrambled into a start value, and each step of a
// linear congruential recurrence contributes its top 8 bits. The same size and seed always give
// the same bytes, so tests can rebuild the expected content instead of storing it.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Returns the HException message, or "<no error>" when the action returns normally. Exceptions of
// any other type pass through to the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const HException& e) {
        return e.what();
    }
    return "<no error>";
}

class PackageArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so templ names the created directory afterwards.
        // TearDown removes it with everything the test wrote.
        char templ[] = "/tmp/orrin-package-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void writeFile(const std::string& name, const Bytes& bytes) { writeFileAtomic(path(name), bytes); }

    // An archive of three entries, one larger than the decompressor's chunks.
    void fill(PackageArchive& archive) {
        // Modes are octal stat values: 0100644 is a regular file with rw-r--r--, 0100755 adds
        // execute, and 0100444 has no write bits at all.
        archive.addData(text("<package/>"), 1600000000, 0100644, "cmsis/board_package.xml");
        archive.addData(pattern(200000, 1), 1700000000, 0100755, "bin/tool");
        archive.addData(Bytes{}, 1500000000, 0100444, "empty.txt");
    }

    std::string dir_;
};

// ------------------------------------------------------------ round trips

struct Format {
    uint32_t version;
    uint32_t algorithm;
};

TEST_F(PackageArchiveTest, RoundTripsEveryFormatAndReadsEntriesOutOfOrder) {
    // Three formats: version 1, and version 2 with algorithm 0 and with algorithm 1. The
    // empty-archive test decompresses the algorithm-0 stream with zlib and the algorithm-1 stream
    // with bzip2.
    for (Format format : {Format{1, 0}, Format{2, 0}, Format{2, 1}}) {
        SCOPED_TRACE("version " + std::to_string(format.version) + " algorithm " +
                     std::to_string(format.algorithm));
        PackageArchive out;
        fill(out);
        out.setVersion(format.version);
        out.setAlgorithm(format.algorithm);
        out.write(path("a.ovPackage"));

        PackageArchive in;
        // Passing true here builds the name index; find() and read() by name depend on it, as the
        // editing test shows with an unindexed archive.
        in.open(path("a.ovPackage"), 0, true);
        EXPECT_EQ(in.version(), format.version);
        // Version 1 carries no algorithm, so it reads back as 0 whatever was set before writing.
        EXPECT_EQ(in.algorithm(), format.version == 1 ? 0u : format.algorithm);
        ASSERT_EQ(in.entries().size(), 3u);
        // Backwards: every read seeks back and restarts the decompressor.
        EXPECT_EQ(in.read("empty.txt"), Bytes{});
        EXPECT_EQ(in.read("bin/tool"), pattern(200000, 1));
        EXPECT_EQ(in.read("cmsis/board_package.xml"), text("<package/>"));
        EXPECT_EQ(in.read("bin/tool"), pattern(200000, 1));

        const PackageArchiveFile* tool = in.find("bin/tool");
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->kind(), PackageArchiveFile::Kind::InArchive);
        EXPECT_EQ(tool->modificationTime(), 1700000000);
        // Version 1 keeps only a read-only flag.
        EXPECT_EQ(tool->mode(), format.version == 2 ? 0100755u : 0666u);
        // Version 2 keeps the whole mode. Version 1 maps the flag back to 0444 for a read-only
        // entry and 0666 for any other.
        EXPECT_EQ(in.find("empty.txt")->mode(), format.version == 2 ? 0100444u : 0444u);
    }
}

TEST_F(PackageArchiveTest, EmptyVersion2ArchiveIsHeaderAndZeroCountBlock) {
    PackageArchive archive;
    archive.setVersion(2);
    archive.write(path("empty.ovPackage"));
    Bytes file = readFileBytes(path("empty.ovPackage"));
    // The file has a 4-byte little-endian magic, a 16-bit version word, 16 zero bits, and then the
    // compressed block from offset 8.
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(readU32(file.data(), Endian::Little), PackageArchive::kMagicVersion2);
    // Version 2 with algorithm 0 reads as 2. The algorithm sits above bit 12, so the bzip2 file
    // below reads 0x1002, the same algorithm << 12 | 2 that version2() builds.
    EXPECT_EQ(readU16(file.data() + 4, Endian::Little), 2);
    EXPECT_EQ(readU16(file.data() + 6, Endian::Little), 0);
    Bytes block(64);
    uLongf length = block.size();
    ASSERT_EQ(uncompress(block.data(), &length, file.data() + 8, file.size() - 8), Z_OK);
    // An empty archive's block is 20 zero bytes: the 32-bit entry count is 0, and the rest of the
    // 20-byte block header is zero, as version2() also writes it.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + length), Bytes(20, 0));

    PackageArchive bz;
    bz.setVersion(2);
    bz.setAlgorithm(1);
    bz.write(path("empty-bz.ovPackage"));
    file = readFileBytes(path("empty-bz.ovPackage"));
    EXPECT_EQ(readU16(file.data() + 4, Endian::Little), 0x1002);
    // The 64-byte buffer is reused as bzip2's output room; BZ2_bzBuffToBuffDecompress updates
    // bzLength to the bytes actually produced.
    unsigned int bzLength = block.size();
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(block.data()), &bzLength,
                                         reinterpret_cast<char*>(file.data() + 8), file.size() - 8, 0, 0),
              BZ_OK);
    EXPECT_EQ(bzLength, 20u);
}

TEST_F(PackageArchiveTest, Version1LayoutAndReadOnlyFlag) {
    PackageArchive archive;
    archive.addData(text("abc"), 1234, 0100555, "ro");  // no write bits: flag 1
    archive.addData(text("de"), 5678, 0100200, "rw");   // owner write only: flag 0
    archive.write(path("v1.ovArchive"));
    Bytes file = readFileBytes(path("v1.ovArchive"));
    EXPECT_EQ(readU32(file.data(), Endian::Little), PackageArchive::kMagicVersion1);
    EXPECT_EQ(readU32(file.data() + 4, Endian::Little), 1u);
    // Worked value: t = 2080 + 1043 + 1042 = 4165, so the big-endian word at offset 8 must be 4165
    // + 41 + 13 = 4219. The zlib data starts at offset 12.
    uint32_t t = 1040 * 2 + (3 + 1040) + (2 + 1040);
    EXPECT_EQ(readU32(file.data() + 8, Endian::Big), t + t / 100 + 13);

    // The inner stream is an 8-byte header, two 1040-byte records, and 3 + 2 data bytes, 2093
    // bytes in all. The exact length check below proves nothing else is in it.
    Bytes stream(8 + 2 * 1040 + 5);
    uLongf length = stream.size();
    ASSERT_EQ(uncompress(stream.data(), &length, file.data() + 12, file.size() - 12), Z_OK);
    ASSERT_EQ(length, stream.size());
    EXPECT_EQ(readU32(stream.data(), Endian::Little), PackageArchive::kMagicInner);
    EXPECT_EQ(readU32(stream.data() + 4, Endian::Little), 2u);
    const uint8_t* first = stream.data() + 8;
    EXPECT_STREQ(reinterpret_cast<const char*>(first), "ro");
    // Within a record, the name starts at 0, the offset at 1024, the read-only flag at 1032 and
    // the time at 1036. The data of "ro" starts right after the table at 8 + 2080 = 2088, and the
    // data of "rw" starts 3 bytes later at 2091.
    EXPECT_EQ(readU32(first + 1024, Endian::Little), 8u + 2 * 1040);
    EXPECT_EQ(readU32(first + 1032, Endian::Little), 1u);
    EXPECT_EQ(readU32(first + 1036, Endian::Little), 1234u);
    EXPECT_EQ(readU32(first + 1040 + 1024, Endian::Little), 8u + 2 * 1040 + 3);
    EXPECT_EQ(readU32(first + 1040 + 1032, Endian::Little), 0u);

    PackageArchive in(path("v1.ovArchive"));
    // This constructor opens the file in one step. Entries come back in table order, with their
    // modes rebuilt from the read-only flag alone.
    EXPECT_EQ(in.entries()[0]->mode(), 0444u);
    EXPECT_EQ(in.entries()[1]->mode(), 0666u);
    EXPECT_EQ(in.read(*in.entries()[1]), text("de"));
}

TEST_F(PackageArchiveTest, LevelIsClamped) {
    PackageArchive archive;
    archive.setVersion(2);
    archive.addData(pattern(50000, 3), 0, 0644, "x");
    archive.addData(Bytes(50000, 'a'), 0, 0644, "y");
    for (int level : {-1, 7, 9, 12}) archive.write(path("l" + std::to_string(level)));
    EXPECT_EQ(readFileBytes(path("l-1")), readFileBytes(path("l7")));
    EXPECT_EQ(readFileBytes(path("l12")), readFileBytes(path("l9")));
    // bzip2 has no level 0; it still writes a readable archive.
    archive.setAlgorithm(1);
    archive.write(path("bz0"), 0);
    PackageArchive in(path("bz0"));
    EXPECT_EQ(in.entries().size(), 2u);
}

// The bare inner stream: magic, count, 1040-byte records, data; offsets
// count from the start of the archive.
Bytes bareArchive(const std::string& name, const Bytes& content, uint32_t count = 1,
                  uint32_t offset = 8 + 1040) {
    // Holds 8 header bytes and one 1040-byte record. Name bytes not copied stay zero and end the
    // name, and the default offset points just past that single record.
    Bytes bytes(8 + 1040);
    writeU32(bytes.data(), PackageArchive::kMagicInner, Endian::Little);
    writeU32(bytes.data() + 4, count, Endian::Little);
    std::copy(name.begin(), name.end(), bytes.begin() + 8);
    writeU32(bytes.data() + 8 + 1024, offset, Endian::Little);
    writeU32(bytes.data() + 8 + 1028, uint32_t(content.size()), Endian::Little);
    // The read-only flag is set and the time is 99, so readers must report mode 0444 and time 99.
    bytes[8 + 1032] = 1;
    writeU32(bytes.data() + 8 + 1036, 99, Endian::Little);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

TEST_F(PackageArchiveTest, ReadsBareStreamAlsoAtAStartOffset) {
    Bytes archive = bareArchive("hello.txt", text("hello"));
    Bytes embedded = text("PREFIX--");
    embedded.insert(embedded.end(), archive.begin(), archive.end());
    writeFile("bare", archive);
    writeFile("embedded", embedded);
    // The embedded copy starts after 8 prefix bytes, so it is opened with start 8. Its record
    // offsets are unchanged, because they count from the archive's own start.
    for (auto [file, start] : {std::pair{"bare", 0}, std::pair{"embedded", 8}}) {
        PackageArchive in;
        in.open(path(file), start, true);
        EXPECT_EQ(in.version(), 1u);
        ASSERT_EQ(in.entries().size(), 1u);
        EXPECT_EQ(in.entries()[0]->mode(), 0444u);
        EXPECT_EQ(in.entries()[0]->modificationTime(), 99);
        EXPECT_EQ(in.read("hello.txt"), text("hello"));
    }
}

// ------------------------------------------------------------ bad input

TEST_F(PackageArchiveTest, RejectsUnknownFormatsWithTheirMessages) {
    // The header carries the version-2 magic with a zero version word. The copies then set version
    // 3, or version 2 with algorithm 5 (0x5002).
    Bytes v2Header(8);
    writeU32(v2Header.data(), PackageArchive::kMagicVersion2, Endian::Little);
    Bytes version3 = v2Header, algorithm5 = v2Header;
    writeU16(version3.data() + 4, 3, Endian::Little);
    writeU16(algorithm5.data() + 4, 0x5002, Endian::Little);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"short", text("1234567"), "unsupported package file format"},
        {"other-magic", text("PK\x03\x04zzzzzzzz"), "unsupported package file format"},
        {"version3", version3, "unsupported package file version"},
        {"algorithm5", algorithm5, "unsupported compression algorithm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.name, c.bytes);
        PackageArchive archive;
        // isArchive answers false for each of these without throwing, while open() reports the
        // specific reason.
        EXPECT_FALSE(archive.isArchive(path(c.name)));
        EXPECT_EQ(messageOf([&] { archive.open(path(c.name)); }), c.message);
    }
    PackageArchive archive;
    EXPECT_EQ(messageOf([&] { archive.open(path("missing")); }), path("missing") + " does not exist");
    writeFile("good", bareArchive("a", text("b")));
    EXPECT_TRUE(archive.isArchive(path("good")));
}

TEST_F(PackageArchiveTest, CorruptTableOfContentsIsRefusedWithoutAllocating) {
    // Each case breaks the single record or the count: a count far beyond the file, three records
    // where one exists, offsets beyond the file or inside the table itself, and an offset near the
    // 32-bit limit.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"absurd-count", bareArchive("a", text("b"), 0xffffffff)},
        {"more-records-than-file", bareArchive("a", text("b"), 3)},
        {"offset-past-end", bareArchive("a", text("b"), 1, 5000)},
        {"offset-inside-table", bareArchive("a", text("b"), 1, 0)},
        {"size-past-4GiB", bareArchive("a", text("b"), 1, 0xfffffff0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.name, c.bytes);
        PackageArchive archive;
        // The stale entry is added before open, to show that a failed open clears the list instead
        // of keeping earlier entries.
        archive.addData(text("x"), 0, 0644, "stale");
        EXPECT_EQ(messageOf([&] { archive.open(path(c.name)); }), "bad table of contents");
        EXPECT_TRUE(archive.entries().empty());  // a failed open leaves no entries
    }
}

TEST_F(PackageArchiveTest, TruncatedAndCorruptCompressedArchivesFailCleanly) {
    for (Format format : {Format{1, 0}, Format{2, 0}, Format{2, 1}}) {
        SCOPED_TRACE("version " + std::to_string(format.version) + " algorithm " +
                     std::to_string(format.algorithm));
        PackageArchive out;
        fill(out);
        out.setVersion(format.version);
        out.setAlgorithm(format.algorithm);
        out.write(path("good"));
        Bytes good = readFileBytes(path("good"));

        // Cut into the compressed entry data (a lost checksum byte alone is harmless).
        for (size_t keep : {size_t(9), size_t(20), good.size() / 2, good.size() - 40}) {
            // Each cut keeps 9 bytes (just past the 8-byte header), 20 bytes, half the file, or
            // all but the last 40 bytes. Each one must throw, either on open or while an entry is
            // read.
            writeFile("cut", Bytes(good.begin(), good.begin() + keep));
            PackageArchive in;
            EXPECT_THROW(
                {
                    in.open(path("cut"));
                    for (auto& entry : in.entries()) in.read(*entry);
                },
                HException)
                << "kept " << keep;
        }
        Bytes flipped = good;
        // Flips bits in every 97th byte from offset 30 onwards, which spreads the damage over the
        // header, the table and the data.
        for (size_t i = 30; i < flipped.size(); i += 97) flipped[i] ^= 0x5a;
        writeFile("flipped", flipped);
        PackageArchive in;
        EXPECT_THROW(
            {
                in.open(path("flipped"));
                for (auto& entry : in.entries()) in.read(*entry);
            },
            HException);
    }
}

TEST_F(PackageArchiveTest, ShortEntryDataIsReportedByName) {
    Bytes bytes = bareArchive("data.bin", text("12345"));
    // Drops two of the five content bytes, so the record promises 5 bytes while only 3 follow it.
    bytes.resize(bytes.size() - 2);
    writeFile("short", bytes);
    // Sizes of a bare stream are checked against the file when it is opened.
    PackageArchive archive;
    EXPECT_EQ(messageOf([&] { archive.open(path("short")); }), "bad table of contents");

    // In a compressed stream the shortfall shows when the entry is read.
    std::vector<uint8_t> stream = bareArchive("data.bin", text("12345"));
    stream.resize(stream.size() - 2);
    // A hand-made version-1 header: the magic, 1 at offset 4 as a written version-1 file has it,
    // and the zero word at offset 8, followed by a zlib stream that is itself intact.
    Bytes file(12);
    writeU32(file.data(), PackageArchive::kMagicVersion1, Endian::Little);
    writeU32(file.data() + 4, 1, Endian::Little);
    uLongf length = compressBound(stream.size());
    Bytes compressed(length);
    ASSERT_EQ(compress(compressed.data(), &length, stream.data(), stream.size()), Z_OK);
    file.insert(file.end(), compressed.begin(), compressed.begin() + length);
    writeFile("short.z", file);
    archive.open(path("short.z"));
    EXPECT_EQ(messageOf([&] { archive.read(*archive.entries()[0]); }),
              "cannot read file data.bin from archive");
    // The stream itself is sound (its checksum matches): only the table
    // against the stream's length shows the loss.
    EXPECT_EQ(messageOf([&] { archive.verify(); }), "cannot read file data.bin from archive");
    EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), false); }),
              "cannot read file data.bin from archive");
    // Extraction fails before anything is written, so not even the destination directory is
    // created.
    EXPECT_FALSE(fs::exists(path("out")));
}

// Damage that only the end of a stream reveals: zlib stores incompressible
// data verbatim and checks it with the Adler-32 after the last entry, bzip2
// checks a block's CRC once the block is used up. Extraction, listing
// (verify) and rewriting must all refuse it before anything is put in place.
TEST_F(PackageArchiveTest, DamagedStreamsAreRefusedBeforeAnythingIsWritten) {
    // zeroFour(at) overwrites four bytes at a file offset; cut(lost) removes bytes from the end of
    // the file.
    auto zeroFour = [](size_t at) { return [at](Bytes& b) { std::fill_n(b.begin() + at, 4, 0); }; };
    auto cut = [](size_t lost) { return [lost](Bytes& b) { b.resize(b.size() - lost); }; };
    struct Case {
        std::string name;
        Format format;
        std::function<void(Bytes&)> damage;
    };
    std::vector<Case> cases;
    // The zlib cases zero four bytes at 250, 360, 470, 580, 690 and 800, points that fall inside
    // the compressed data rather than the 8-byte header.
    for (size_t at = 250; at <= 800; at += 110)
        cases.push_back({"zlib zeroes at " + std::to_string(at), {2, 0}, zeroFour(at)});
    cases.push_back({"version 1 zeroes at 600", {1, 0}, zeroFour(600)});
    cases.push_back({"bzip2 zeroes at 600", {2, 1}, zeroFour(600)});
    for (Format format : {Format{1, 0}, Format{2, 0}, Format{2, 1}}) {
        cases.push_back({"trailer lost, algorithm " + std::to_string(format.algorithm), format, cut(2)});
        // Each format loses 2 trailing bytes in one case and 100000 bytes in another.
        cases.push_back({"half lost, algorithm " + std::to_string(format.algorithm), format, cut(100000)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageArchive out;
        fill(out);
        out.setVersion(c.format.version);
        out.setAlgorithm(c.format.algorithm);
        out.write(path("good"));
        Bytes bytes = readFileBytes(path("good"));
        c.damage(bytes);
        writeFile("damaged", bytes);

        PackageArchive in;
        try {
            // Damage that reaches the table is refused at open. Otherwise every later operation
            // below must still find the damage and throw.
            in.open(path("damaged"), 0, true);
        } catch (const HException&) {
            continue;  // damage in the table itself: refused at once
        }
        EXPECT_THROW(in.verify(), HException);
        EXPECT_THROW(in.extractAll(path("out"), false), HException);
        EXPECT_THROW(in.extract(*in.find("cmsis/board_package.xml"), path("out"), false), HException);
        // Neither refused extraction may have created the destination, and the refused rewrite
        // leaves no copy behind.
        EXPECT_FALSE(fs::exists(path("out")));
        EXPECT_THROW(in.write(path("copy")), HException);
        EXPECT_FALSE(fs::exists(path("copy")));
    }
}

// ------------------------------------------------------------ hostile tables

struct Record {
    std::string name;
    uint32_t offset;
    uint32_t size;
};

// Gives the length of a version-2 block's table: 20 header bytes plus 18 bytes and the name for
// each record. For example, records "a" and "b" end at 20 + 19 + 19 = 58, which is where their
// data would start.
uint32_t tableEnd(const std::vector<Record>& records) {
    uint32_t end = 20;
    for (const Record& r : records) end += 18 + uint32_t(r.name.size());
    return end;
}

// A version-2 archive made by hand from a table of records followed by
// `data`; `count` overrides the number the block announces.
Bytes version2(const std::vector<Record>& records, const Bytes& data, uint32_t algorithm = 0,
               std::optional<uint32_t> count = {}) {
    // The first 4 of the 20 header bytes hold the count. Each record is a 16-bit name length, a
    // 32-bit offset, a size, a mode at byte 10 and 4 zero bytes, followed by the name with no
    // terminator.
    Bytes stream(20);
    writeU32(stream.data(), count.value_or(uint32_t(records.size())), Endian::Little);
    for (const Record& r : records) {
        uint8_t record[18] = {};
        writeU16(record, uint16_t(r.name.size()), Endian::Little);
        writeU32(record + 2, r.offset, Endian::Little);
        writeU32(record + 6, r.size, Endian::Little);
        writeU32(record + 10, 0100644, Endian::Little);
        stream.insert(stream.end(), record, record + 18);
        stream.insert(stream.end(), r.name.begin(), r.name.end());
    }
    stream.insert(stream.end(), data.begin(), data.end());

    Bytes file(8);
    writeU32(file.data(), PackageArchive::kMagicVersion2, Endian::Little);
    writeU16(file.data() + 4, uint16_t(algorithm << 12 | 2), Endian::Little);
    // Output room is the input size plus 2% plus 1024 bytes. Both calls report the real length,
    // and the buffer is cut to that length.
    Bytes compressed(stream.size() + stream.size() / 50 + 1024);
    if (algorithm == 0) {
        uLongf length = compressed.size();
        EXPECT_EQ(compress2(compressed.data(), &length, stream.data(), stream.size(), 9), Z_OK);
        compressed.resize(length);
    } else {
        unsigned int length = compressed.size();
        // Uses block size 9, verbosity 0 and work factor 30.
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(compressed.data()), &length,
                                           reinterpret_cast<char*>(stream.data()), stream.size(), 9, 0, 30),
                  BZ_OK);
        compressed.resize(length);
    }
    file.insert(file.end(), compressed.begin(), compressed.end());
    return file;
}

// Watches how an archive uses its input stream: the largest single read and
// the backward seeks, each of which decompresses again from the start.
struct StreamUse {
    size_t largestRead = 0;
    int backwardSeeks = 0;
};

// Passes every call on to the wrapped stream and records into the shared StreamUse. A seek counts
// as backward when its target lies before the inner position; for compressed input, such a seek
// decompresses again from the start.
class WatchedStream : public PackageArchiveIOFileInterface {
public:
    WatchedStream(std::unique_ptr<PackageArchiveIOFileInterface> inner, StreamUse& use)
        : inner_(std::move(inner)), use_(use) {}
    size_t read(void* buffer, size_t count) override {
        use_.largestRead = std::max(use_.largestRead, count);
        return inner_->read(buffer, count);
    }
    size_t write(const void* buffer, size_t count) override { return inner_->write(buffer, count); }
    void seek(uint64_t position) override {
        if (position < inner_->position()) ++use_.backwardSeeks;
        inner_->seek(position);
    }
    uint64_t position() const override { return inner_->position(); }
    void verifyToEnd() override { inner_->verifyToEnd(); }
    void expectWholeRead(uint64_t size) override { inner_->expectWholeRead(size); }
    const uint8_t* readInPlace(size_t count) override {
        use_.largestRead = std::max(use_.largestRead, count);
        return inner_->readInPlace(count);
    }

private:
    std::unique_ptr<PackageArchiveIOFileInterface> inner_;
    StreamUse& use_;
};

// Overrides the input-stream factory so that every stream the archive opens is wrapped, and all of
// them report into `use`.
class WatchedArchive : public PackageArchive {
public:
    StreamUse use;

protected:
    std::unique_ptr<PackageArchiveIOFileInterface> createInputStream(uint32_t algorithm,
                                                                     FILE* file) override {
        return std::make_unique<WatchedStream>(PackageArchive::createInputStream(algorithm, file), use);
    }
};

TEST_F(PackageArchiveTest, TablesBeyondTheLimitsAreRefusedWithTheirReason) {
    // One byte longer than kMaxNameLength, so it fails both the open check and the write check
    // below.
    const std::string longName(PackageArchive::kMaxNameLength + 1, 'n');
    // Names of the longest allowed length, one more than fit in the total.
    std::vector<Record> manyNames;
    // Names of the maximum length are added until their running total has passed kMaxNameBytes, so
    // the total goes past the limit by one name.
    for (uint64_t bytes = 0; bytes <= PackageArchive::kMaxNameBytes; bytes += PackageArchive::kMaxNameLength)
        manyNames.push_back({std::string(PackageArchive::kMaxNameLength, 'n'), 0, 0});
    // Every record points at the table's end with size 0, so the name lengths are the only thing
    // at fault.
    for (Record& r : manyNames) r.offset = tableEnd(manyNames);
    std::vector<Record> overlapping = {{"a", 0, 10}, {"b", 0, 10}};
    overlapping[0].offset = tableEnd(overlapping);
    // "b" starts 5 bytes into the 10 bytes of "a", and the 15 data bytes cover both exactly.
    overlapping[1].offset = overlapping[0].offset + 5;

    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"one entry too many", version2({}, {}, 0, PackageArchive::kMaxEntries + 1),
         "package table of contents lists 262145 entries; the limit is 262144"},
        {"one name too long", version2({{longName, 20 + 18 + 4097, 0}}, {}),
         "package entry name of 4097 bytes exceeds the limit of 4096 bytes"},
        {"names too long together", version2(manyNames, {}),
         "package entry names exceed the limit of 64 MiB in all"},
        {"entries overlap", version2(overlapping, Bytes(15)), "bad table of contents: entries overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("hostile", c.bytes);
        PackageArchive archive;
        EXPECT_EQ(messageOf([&] { archive.open(path("hostile")); }), c.message);
        EXPECT_TRUE(archive.entries().empty());
    }

    // Nothing beyond the limits is ever written either.
    PackageArchive out;
    out.setVersion(2);
    out.addData(text("x"), 0, 0644, longName);
    // write() applies the same name limit and fails before creating the file.
    EXPECT_EQ(messageOf([&] { out.write(path("long")); }), "filename too long");
    EXPECT_FALSE(fileExists(path("long")));
}

TEST_F(PackageArchiveTest, ExtractionCopiesLargeEntriesInPieces) {
    // The entry is 8 MiB of zeros, which compress to little. The watched stream shows whether
    // extraction asks for the whole entry in one read.
    const uint32_t size = 8u << 20;  // a few kilobytes compressed
    for (uint32_t algorithm : {0u, 1u}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<Record> records = {{"big", 0, size}};
        records[0].offset = tableEnd(records);
        writeFile("bomb", version2(records, Bytes(size), algorithm));
        WatchedArchive archive;
        archive.open(path("bomb"));
        archive.extractAll(path("out"), true);
        // No single read or readInPlace asked for more than 1 MiB, although the entry holds 8 MiB.
        EXPECT_LE(archive.use.largestRead, size_t(1) << 20);
        EXPECT_EQ(readFileBytes(path("out/big")), Bytes(size));
    }
}

// What one extraction may write is bounded in all and as a multiple of the
// archive's size; a refusal writes nothing, and raised limits let it through.
TEST_F(PackageArchiveTest, ExtractionLimitsRefuseBombsBeforeWriting) {
    // The entry is 20 MiB of zeros in bzip2, which makes the file tiny and the ratio huge.
    const uint32_t size = 20u << 20;  // zeros: a few hundred bytes in bzip2
    std::vector<Record> records = {{"big", 0, size}};
    records[0].offset = tableEnd(records);
    writeFile("bomb", version2(records, Bytes(size), 1));
    const std::string archiveBytes = std::to_string(fs::file_size(path("bomb")));
    PackageArchive archive;
    archive.open(path("bomb"));
    // The ratio is rounded up: (size + archive - 1) / archive.
    const std::string ratio =
        std::to_string((size + fs::file_size(path("bomb")) - 1) / fs::file_size(path("bomb")));
    EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), true); }),
              "extraction refused: the entries hold 20971520 bytes, " + ratio + " times the archive's " +
                  archiveBytes + " bytes, more than the limit of 1000 times");
    PackageArchive::ExtractionLimits limits;
    limits.maxBytes = 16u << 20;
    // A maxRatio of UINT64_MAX takes the ratio out of play, so only the 16 MiB byte limit is left
    // to refuse the 20 MiB entry.
    limits.maxRatio = UINT64_MAX;
    archive.setExtractionLimits(limits);
    EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), true); }),
              "extraction refused: the entries hold 20971520 bytes, more than the limit of 16777216 bytes");
    EXPECT_FALSE(fs::exists(path("out/big")));
    // A limit equal to the entry size lets it through, so the byte limit admits totals equal to
    // it.
    limits.maxBytes = size;
    archive.setExtractionLimits(limits);
    archive.extractAll(path("out"), true);
    EXPECT_EQ(fs::file_size(path("out/big")), size);
}

TEST_F(PackageArchiveTest, ExtractionReadsTheStreamOnceWhateverTheTableOrder) {
    // Entries listed at falling offsets: the first in the table is the last
    // in the stream.
    const uint32_t count = 40, size = 20000;
    std::vector<Record> records;
    for (uint32_t i = 0; i < count; ++i) records.push_back({"f" + std::to_string(i), 0, size});
    Bytes data;
    for (uint32_t i = 0; i < count; ++i) {
        // Entry i starts (39 - i) * 20000 bytes after the table, and each piece is inserted at the
        // front. f0 is therefore last in the stream and f39 first.
        records[i].offset = tableEnd(records) + (count - 1 - i) * size;
        Bytes piece = pattern(size, i);
        data.insert(data.begin(), piece.begin(), piece.end());
    }
    writeFile("falling", version2(records, data));

    WatchedArchive falling;
    falling.open(path("falling"));
    falling.extractAll(path("out"), false);
    // No backward seek was made, so extraction visited the entries in stream order rather than
    // table order.
    EXPECT_EQ(falling.use.backwardSeeks, 0);
    // Spot-checks f0, f13, f26 and f39 against their patterns.
    for (uint32_t i = 0; i < count; i += 13)
        EXPECT_EQ(readFileBytes(path("out/f" + std::to_string(i))), pattern(size, i));

    // A written archive, selected entries and the check of the stream's end
    // after them, also in one pass.
    PackageArchive out;
    fill(out);
    out.setVersion(2);
    out.write(path("a"));
    WatchedArchive in;
    in.open(path("a"), 0, true);
    in.extractAll(path("all"), false);
    WatchedArchive selected;
    selected.open(path("a"));
    // Selects every entry except bin/tool, leaving the small entries on either side of it.
    for (auto& entry : selected.entries()) entry->setSelected(entry->name() != "bin/tool");
    selected.extractSelected(path("some"), false);
    EXPECT_EQ(in.use.backwardSeeks, 0);
    EXPECT_EQ(selected.use.backwardSeeks, 0);
    EXPECT_EQ(readFileBytes(path("all/bin/tool")), pattern(200000, 1));
    EXPECT_FALSE(fileExists(path("some/bin/tool")));
}

// ------------------------------------------------------------ editing

TEST_F(PackageArchiveTest, FindAddAndRemoveFollowTheNameIndex) {
    PackageArchive out;
    fill(out);
    out.addData(text("second"), 0, 0644, "docs/b_package.xml");
    out.write(path("a"));

    // The path constructor opens without a name index: find() by name returns null, and addData
    // appends a second "bin/tool".
    PackageArchive unindexed(path("a"));
    EXPECT_EQ(unindexed.find("bin/tool"), nullptr);
    unindexed.addData(text("new"), 0, 0644, "bin/tool");  // not found: appended
    EXPECT_EQ(unindexed.findAll("bin/tool").size(), 2u);

    PackageArchive indexed;
    indexed.open(path("a"), 0, true);
    // With the index, adding an existing name replaces that entry in place, and the entry now
    // holds in-memory data.
    indexed.addData(text("new"), 42, 0600, "bin/tool");  // found: updated in place
    ASSERT_EQ(indexed.findAll("bin/tool").size(), 1u);
    EXPECT_EQ(indexed.find("bin/tool")->kind(), PackageArchiveFile::Kind::InMemory);
    EXPECT_EQ(indexed.read("bin/tool"), text("new"));

    // findDescription returns an entry whose name ends in _package.xml; once that entry is
    // removed, it returns the remaining one.
    EXPECT_EQ(indexed.findDescription()->name(), "cmsis/board_package.xml");
    EXPECT_EQ(indexed.findAll("*_package.xml").size(), 2u);
    // Patterns use * and ?, and match with case sensitivity.
    EXPECT_EQ(indexed.findAll("*.XML").size(), 0u);  // case-sensitive
    EXPECT_EQ(indexed.findFirst("bin/t??l")->name(), "bin/tool");

    EXPECT_TRUE(indexed.remove("cmsis/board_package.xml"));
    EXPECT_FALSE(indexed.remove("cmsis/board_package.xml"));
    EXPECT_EQ(indexed.find("cmsis/board_package.xml"), nullptr);
    EXPECT_EQ(indexed.findDescription()->name(), "docs/b_package.xml");
}

TEST_F(PackageArchiveTest, RewritesTheArchiveItWasOpenedFrom) {
    PackageArchive out;
    fill(out);
    out.setVersion(2);
    out.write(path("a"));

    PackageArchive archive;
    archive.open(path("a"), 0, true);
    archive.remove("empty.txt");
    archive.addData(text("added"), 7, 0644, "added.txt");
    // The archive is rewritten onto the same file its remaining entries are still read from, and
    // the unchanged entries must come through intact.
    archive.write(path("a"));

    PackageArchive in;
    in.open(path("a"), 0, true);
    ASSERT_EQ(in.entries().size(), 3u);
    EXPECT_EQ(in.read("bin/tool"), pattern(200000, 1));
    EXPECT_EQ(in.read("added.txt"), text("added"));
    EXPECT_EQ(in.find("empty.txt"), nullptr);
}

TEST_F(PackageArchiveTest, AddFileTakesStatusAndFailsCleanly) {
    writeFile("src.bin", pattern(1000, 9));
    ::chmod(path("src.bin").c_str(), 04751);  // set-user-ID is outside the kept bits
    struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
    ::utimensat(AT_FDCWD, path("src.bin").c_str(), times, 0);

    PackageArchive archive;
    archive.setVersion(2);
    const PackageArchiveFile& entry = archive.addFile(path("src.bin"), "src.bin");
    EXPECT_EQ(entry.kind(), PackageArchiveFile::Kind::OnDisk);
    // Mode 04751 is kept as 0100751: the file-type bits are added and set-user-ID is dropped.
    EXPECT_EQ(entry.mode(), 0100751u);
    EXPECT_EQ(entry.size(), 1000u);
    EXPECT_EQ(entry.modificationTime(), 1234567890);
    // A missing path and a directory fail the same way, with "cannot read" and the path.
    EXPECT_EQ(messageOf([&] { archive.addFile(path("nope"), "nope"); }), "cannot read " + path("nope"));
    EXPECT_EQ(messageOf([&] { archive.addFile(dir_, "dir"); }), "cannot read " + dir_);

    archive.write(path("a"));
    Bytes before = readFileBytes(path("a"));
    // A file that grows after it was added would shift every later entry.
    writeFile("src.bin", pattern(1001, 9));
    // The size recorded when the file was added is checked while writing. The failed write leaves
    // the earlier archive untouched.
    EXPECT_EQ(messageOf([&] { archive.write(path("a")); }),
              "file src.bin changed while the archive was written");
    EXPECT_EQ(readFileBytes(path("a")), before);
}

TEST_F(PackageArchiveTest, WriteErrors) {
    PackageArchive archive;
    // The default version here is 1, whose record has 1024 bytes before the offset field. A
    // 1024-byte name is refused there, while version 2 accepts it.
    archive.addData(text("x"), 0, 0644, std::string(1024, 'n'));
    EXPECT_EQ(messageOf([&] { archive.write(path("v1")); }), "filename too long");
    archive.setVersion(2);
    archive.write(path("v2"));  // 1024 bytes fit a version-2 name
    // A 65536-byte name does not fit version 2's 16-bit name length.
    archive.addData(text("x"), 0, 0644, std::string(65536, 'n'));
    EXPECT_EQ(messageOf([&] { archive.write(path("v2")); }), "filename too long");
    archive.remove(std::string(65536, 'n'));
    archive.setVersion(3);
    EXPECT_EQ(messageOf([&] { archive.write(path("v3")); }), "unsupported package file version");
    archive.setVersion(2);
    archive.setAlgorithm(4);
    EXPECT_EQ(messageOf([&] { archive.write(path("a4")); }), "unsupported compression algorithm");
    EXPECT_EQ(messageOf([&] { archive.write(path("no/such/dir/a")); }), "cannot open output file");
    EXPECT_FALSE(fileExists(path("v3")) || fileExists(path("a4")));
    // Only the one good file, v2, remains: failed writes leave neither output nor temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
              1);  // no temporaries left
}

TEST_F(PackageArchiveTest, ProgressReportsAndCancelLeavesNoFile) {
    PackageArchive archive;
    fill(archive);
    std::vector<uint64_t> seen;
    archive.setProgressHandler([&](uint64_t done, uint64_t total) {
        // The total 200010 is the sum of the entries: 10 + 200000 + 0.
        EXPECT_EQ(total, 200010u);
        seen.push_back(done);
    });
    archive.write(path("a"));
    // Progress is reported after each entry, so the empty entry repeats 200010.
    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 200010, 200010}));

    // A handler that throws aborts the write, and no output file is left.
    archive.setProgressHandler([](uint64_t, uint64_t) { throw StudioCancelException(); });
    EXPECT_THROW(archive.write(path("b")), StudioCancelException);
    EXPECT_FALSE(fileExists(path("b")));
}

// ------------------------------------------------------------ extracting

TEST_F(PackageArchiveTest, ExtractKeepsModesAndTimes) {
    PackageArchive out;
    fill(out);
    out.setVersion(2);
    out.write(path("a"));
    PackageArchive in(path("a"));
    in.extractAll(path("out"), false);

    struct stat st {};
    ASSERT_EQ(::stat(path("out/bin/tool").c_str(), &st), 0);
    // Masking with 07777 keeps permission and special bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    // The access time is set to the entry's modification time as well.
    EXPECT_EQ(st.st_atim.tv_sec, 1700000000);
    EXPECT_EQ(readFileBytes(path("out/bin/tool")), pattern(200000, 1));
    ASSERT_EQ(::stat(path("out/empty.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(readFileText(path("out/cmsis/board_package.xml")), "<package/>");
}

TEST_F(PackageArchiveTest, OverwriteRules) {
    PackageArchive archive;
    archive.addData(text("new"), 0, 0644, "f.txt");
    fs::create_directories(path("out"));
    writeFile("out/f.txt", text("old"));
    // Without overwrite, an existing file is an error and keeps its old content.
    EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), false); }),
              "cannot overwrite file " + path("out/f.txt"));
    EXPECT_EQ(readFileText(path("out/f.txt")), "old");

    // A read-only file is replaced too: the directory entry is what changes.
    ::chmod(path("out/f.txt").c_str(), 0444);
    // With overwrite, the read-only file is replaced.
    archive.extractAll(path("out"), true);
    EXPECT_EQ(readFileText(path("out/f.txt")), "new");

    // A directory where the entry's file should go is refused, even with overwrite.
    fs::create_directories(path("out/d.txt"));
    archive.addData(text("x"), 0, 0644, "d.txt");
    EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), true); }),
              "cannot overwrite file " + path("out/d.txt"));

    // A failure on a later entry takes back the earlier ones and the
    // directories made for them: nothing is left half extracted.
    PackageArchive clash;
    clash.addData(text("a"), 0, 0644, "sub/deeper/a.txt");
    clash.addData(text("b"), 0, 0644, "f.txt");
    EXPECT_EQ(messageOf([&] { clash.extractAll(path("out"), false); }),
              "cannot overwrite file " + path("out/f.txt"));
    EXPECT_FALSE(fs::exists(path("out/sub")));
    // Only f.txt and the d.txt directory remain in out.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 2);
}

TEST_F(PackageArchiveTest, ExtractSelectedOnlyMarkedEntries) {
    PackageArchive archive;
    fill(archive);
    // In fill()'s entries, "*.xml" matches only cmsis/board_package.xml.
    for (PackageArchiveFile* entry : archive.findAll("*.xml")) entry->setSelected(true);
    archive.extractSelected(path("out"), false);
    EXPECT_TRUE(fileExists(path("out/cmsis/board_package.xml")));
    EXPECT_FALSE(fileExists(path("out/bin/tool")));
    EXPECT_FALSE(fileExists(path("out/empty.txt")));
}

TEST_F(PackageArchiveTest, HostileNamesNeverWriteOutsideTheDestination) {
    fs::create_directories(path("outside"));
    fs::create_directories(path("out/inside"));
    // escape is an absolute link to outside; alias is a relative link to inside, so it stays
    // within out.
    fs::create_directory_symlink(path("outside"), path("out/escape"));
    fs::create_directory_symlink("inside", path("out/alias"));
    // link is a file link to outside/target, used below to show that a leaf link is replaced.
    fs::create_symlink(path("outside/target"), path("out/link"));
    writeFile("outside/target", text("precious"));

    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"/tmp/abs", "the name is an absolute path"},
        {"../up", "the name leads out of the destination with \"..\""},
        {"a/../../up", "the name leads out of the destination with \"..\""},
        {"escape/x", "the path leads out of the destination through a symbolic link"},
        {"dir/", "the name does not name a file"},
        {"./.", "the name does not name a file"},
        {std::string("nul\0byte", 8), "the name contains a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageArchive archive;
        archive.addData(text("evil"), 0, 0644, c.name);
        // The NUL byte appears in the message as the escape \0.
        std::string shown = c.name.find('\0') == std::string::npos ? c.name : "nul\\0byte";
        EXPECT_EQ(messageOf([&] { archive.extractAll(path("out"), true); }),
                  "refusing to extract " + shown + ": " + c.message);
    }
    // outside may hold nothing but the target file made above.
    EXPECT_TRUE(fs::is_empty(path("outside")) ||
                fs::directory_iterator(path("outside"))->path().filename() == "target");

    PackageArchive archive;
    archive.addData(text("fine"), 0, 0644, "alias/x");  // a link that stays inside is followed
    archive.addData(text("replaced"), 0, 0644,
                    "link");  // a link at the leaf is replaced, not written through
    archive.extractAll(path("out"), true);
    EXPECT_EQ(readFileText(path("out/inside/x")), "fine");
    EXPECT_EQ(readFileText(path("out/link")), "replaced");
    EXPECT_FALSE(fs::is_symlink(path("out/link")));
    EXPECT_EQ(readFileText(path("outside/target")), "precious");
}

// Entries hop between sibling, nested and very deep directories (deeper than
// the directories kept open between entries): each lands where its name says,
// and a link out of the destination is refused at any depth, also right after
// an entry that shared the first part of its path.
TEST_F(PackageArchiveTest, ExtractionFollowsEveryPathAcrossDirectoryChanges) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "d" + std::to_string(i) + "/";
    // deep is 40 levels, d0/ to d39/. Its first 30 characters are d0/ to d9/, ten levels of 3
    // characters each, so "eight" lands partway down the same chain.
    const std::vector<std::string> names = {"a/b/one",      "a/c/two", "a/b/three",
                                            "a/b/sub/four", "top",     deep + "five",
                                            deep + "x/six", "a/seven", deep.substr(0, 3 * 10) + "eight"};
    PackageArchive archive;
    for (const std::string& name : names) archive.addData(text(name), 0, 0644, name);
    archive.extractAll(path("out"), false);
    for (const std::string& name : names) EXPECT_EQ(readFileText(path("out/" + name)), name);

    fs::create_directories(path("outside"));
    fs::create_directory_symlink(path("outside"), path("out/a/escape"));
    fs::create_directory_symlink(path("outside"), path("out/" + deep + "escape"));
    fs::create_directory_symlink("x", path("out/" + deep + "alias"));
    for (const std::string& escaping : {std::string("a/escape/evil"), deep + "escape/evil"}) {
        SCOPED_TRACE(escaping);
        PackageArchive hostile;
        hostile.addData(text("fine"), 0, 0644, "a/b/fine");
        hostile.addData(text("evil"), 0, 0644, escaping);
        // The first entry shares "a/" with a/escape, and the link is still caught after that
        // shared prefix.
        EXPECT_EQ(messageOf([&] { hostile.extractAll(path("out"), true); }),
                  "refusing to extract " + escaping +
                      ": the path leads out of the destination through a symbolic link");
    }
    EXPECT_TRUE(fs::is_empty(path("outside")));
    // The refusal also undoes the fine entry written before it.
    EXPECT_FALSE(fs::exists(path("out/a/b/fine")));

    PackageArchive inside;
    inside.addData(text("followed"), 0, 0644, deep + "alias/seven");
    inside.extractAll(path("out"), false);
    // The alias inside the deep directory resolves to x next to it, so the entry lands under x.
    EXPECT_EQ(readFileText(path("out/" + deep + "x/seven")), "followed");
}

}  // namespace
}  // namespace orrin
