/*
 * Checks small base utilities against fixed expected values. It covers byte-order reads and
 * writes, CRC-32 computed in one call and in pieces, atomic file writes and their abandonment,
 * path splitting, joining and cleaning, NameIndex numbering through table growth, UTF-8 encoding
 * at every length boundary, and HTML escaping under each option. FileUtilTest gives each file test
 * its own temporary directory and removes it afterwards.
 */
#include "base/ByteOrder.h"
#include "base/Crc32.h"
#include "base/FileUtil.h"
#include "base/HException.h"
#include "base/HtmlEscape.h"
#include "base/NameIndex.h"
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace orrin;

TEST(ByteOrder, ReadsAndWritesBothOrders) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Little endian reads byte 0 as the low byte, giving 0x0201; big endian reads it as the high
    // byte, giving 0x0102.
    EXPECT_EQ(readU16(bytes, Endian::Little), 0x0201);
    EXPECT_EQ(readU16(bytes, Endian::Big), 0x0102);
    EXPECT_EQ(readU32(bytes, Endian::Little), 0x04030201u);
    EXPECT_EQ(readU32(bytes, Endian::Big), 0x01020304u);
    EXPECT_EQ(readU64(bytes, Endian::Little), 0x0807060504030201ull);
    EXPECT_EQ(readU64(bytes, Endian::Big), 0x0102030405060708ull);
    for (Endian e : {Endian::Little, Endian::Big}) {
        uint8_t out[8];
        // Each width is written and then read back in both orders, reusing the front of one
        // buffer.
        writeU64(out, 0x1122334455667788ull, e);
        EXPECT_EQ(readU64(out, e), 0x1122334455667788ull);
        writeU32(out, 0xDEADBEEF, e);
        EXPECT_EQ(readU32(out, e), 0xDEADBEEFu);
        writeU16(out, 0xBEEF, e);
        EXPECT_EQ(readU16(out, e), 0xBEEF);
    }
}

TEST(Crc32Bzip2, MatchesCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32Bzip2::compute(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xFC891918u);
    Crc32Bzip2 split;
    // Four bytes and then five must give the same value as one call over all nine, so the running
    // state carries across updates.
    split.update(reinterpret_cast<const uint8_t*>(check.data()), 4);
    split.update(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5);
    EXPECT_EQ(split.value(), 0xFC891918u);
}

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orrin-base-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the directory with everything the test left in it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(FileUtilTest, AtomicWriteReplacesAndReadsBack) {
    std::string path = dir + "/out.bin";
    writeFileAtomic(path, std::string("first"));
    // The second write replaces the first.
    writeFileAtomic(path, std::string("second"));
    EXPECT_EQ(readFileText(path), "second");
}

TEST_F(FileUtilTest, AbandonedWriterLeavesOriginal) {
    std::string path = dir + "/keep.txt";
    writeFileAtomic(path, std::string("good"));
    {
        // The writer is destroyed without being finished, so the file keeps its earlier content.
        AtomicFileWriter writer(path);
        writer.write(std::string_view("half"));
    }
    EXPECT_EQ(readFileText(path), "good");
}

TEST_F(FileUtilTest, MissingFileMessage) {
    try {
        readFileBytes(dir + "/missing");
        FAIL();
    } catch (const HException& e) {
        EXPECT_EQ(e.message(), "cannot open " + dir + "/missing");
    }
}

TEST(Paths, SplitAndJoin) {
    EXPECT_EQ(directoryOf("a/b/c.txt"), "a/b");
    // A name without a slash lies in "."; a file at the root lies in "/".
    EXPECT_EQ(directoryOf("c.txt"), ".");
    EXPECT_EQ(directoryOf("/c.txt"), "/");
    EXPECT_EQ(fileNameOf("a/b/c.txt"), "c.txt");
    EXPECT_EQ(joinPath("a", "b"), "a/b");
    EXPECT_EQ(joinPath("a/", "b"), "a/b");
    // An absolute second part replaces the first, and a trailing slash on the first part is not
    // doubled.
    EXPECT_EQ(joinPath("a", "/b"), "/b");
}

TEST(Paths, Clean) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/../c", "a/c"},
        {"/x//y/", "/x/y"},
        {"../a/../../b", "../../b"},
        {"/../a", "/a"},
        {"./", "."},
        {"a/..", "."},
        // Clean already: returned as they are.
        {"/", "/"},
        {"/a/b.c", "/a/b.c"},
        {"a/.d/..e", "a/.d/..e"},
        {"..", ".."},
    };
    for (auto [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

// Numbers stay with the name that first got them, through every growth of
// the table; a name never added has none.
TEST(NameIndex, KeepsTheFirstNumberOfEachNameThroughGrowth) {
    std::vector<std::string> names;
    NameIndex index;
    // Numbers start at 1, so number n names names[n - 1] and 0 can mean "none".
    auto nameOf = [&](uint32_t number) { return std::string_view(names[number - 1]); };
    for (int i = 0; i < 3000; ++i) {
        std::string name = "symbol" + std::to_string(i % 2000);  // the last thousand are repeats
        const auto next = uint32_t(names.size() + 1);
        // The next free number is offered, and getting it back means the name was new. For a
        // repeat, findOrAdd returns the number the name got first.
        if (index.findOrAdd(name, NameIndex::hashOf(name), nameOf, next) == next) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2000u);
    for (uint32_t number = 1; number <= names.size(); ++number)
        EXPECT_EQ(index.find(names[number - 1], NameIndex::hashOf(names[number - 1]), nameOf), number);
    // A name never added gives 0.
    EXPECT_EQ(index.find("symbol2000", NameIndex::hashOf("symbol2000"), nameOf), 0u);
    index.clear();
    // After clear() even earlier names give 0.
    EXPECT_EQ(index.find("symbol1", NameIndex::hashOf("symbol1"), nameOf), 0u);
}

// Each boundary between one length and the next, and the last code point.
TEST(Utf8, EncodesEachLengthAtItsBounds) {
    const struct {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char out[kMaxUtf8Length];
        // For example, 0xE9 is below 0x800, so encodeUtf8 takes two bytes: 0xC0 | (0xE9 >> 6) =
        // 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
        EXPECT_EQ(std::string(out, encodeUtf8(c.cp, out)), c.bytes) << std::hex << uint32_t(c.cp);
        std::string appended = "x";
        appendUtf8(appended, c.cp);
        EXPECT_EQ(appended, "x" + c.bytes);
    }
}

TEST(HtmlEscape, EscapesWhatEachOptionAsks) {
    // The text holds every character an option can escape, plus a tab, DEL and a two-byte UTF-8
    // sequence.
    const std::string text = "a<b>&\"c\" 'd'\t\x7F\xC3\xA9";
    const struct {
        HtmlEscapes escapes;
        std::string out;
    } cases[] = {
        {{}, "a&lt;b&gt;&amp;&quot;c&quot; 'd'\t\x7F\xC3\xA9"},
        {{.quote = false}, "a&lt;b&gt;&amp;\"c\" 'd'\t\x7F\xC3\xA9"},
        {{.apostrophe = true}, "a&lt;b&gt;&amp;&quot;c&quot; &#39;d&#39;\t\x7F\xC3\xA9"},
        {{.nonPrintableBytes = true}, "a&lt;b&gt;&amp;&quot;c&quot; 'd'&#x9;&#x7f;&#xc3;&#xa9;"},
    };
    // The defaults escape <, >, & and the double quote. quote = false leaves the double quote
    // alone, apostrophe adds &#39;, and nonPrintableBytes turns the tab, DEL and each byte of the
    // UTF-8 sequence into hex references.
    for (const auto& c : cases) {
        EXPECT_EQ(htmlEscaped(text, c.escapes), c.out);
        std::string appended = "<kept>";
        // The text already in the string is kept as it is, and the escaped text follows it.
        appendHtmlEscaped(appended, text, c.escapes);
        EXPECT_EQ(appended, "<kept>" + c.out);
    }
    // Text with nothing to escape, and empty text, come back unchanged.
    EXPECT_EQ(htmlEscaped("plain"), "plain");
    EXPECT_EQ(htmlEscaped(""), "");
}
