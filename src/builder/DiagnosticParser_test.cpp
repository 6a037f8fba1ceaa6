/*
 * Tests the diagnostic parsers and counters with gtest. A fixture makes a temporary directory
 * holding main.c and inc/y.h, so that file resolution has real files to find. Table-driven cases
 * feed lines to StandardDiagnosticParser and compare every field of the record, with "@" standing
 * for that directory. Further tests parse captured linker output and coloured compiler output from
 * the test data, then check scanLocation, escape stripping, the regular-expression and STAPL
 * parsers and the count texts.
 */
#include "builder/DiagnosticParser.h"
#include "builder/RegexpDiagnosticParser.h"

#include "base/FileUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orrin;

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so afterwards tmpl holds the name of the directory it
        // created.
        char tmpl[] = "/tmp/orrin-diag-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        writeFileAtomic(dir + "/main.c", std::string("int main;\n"));
        makeDirectories(dir + "/inc");
        writeFileAtomic(dir + "/inc/y.h", std::string("\n"));
    }
    // The whole tree is removed through the shell, with the path in single quotes.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

// A trailing newline adds no empty last line, while an empty line between two newlines is kept as
// "".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct Expected {
    std::string line;
    bool recognised;
    std::string file;  // "@" stands for the test directory
    int32_t lineNumber;
    int32_t column;
    // A DiagnosticKind value: 0 plain, 2 note, 3 warning, 4 error.
    int32_t kind;
    std::string message;
};

}  // namespace

TEST_F(DiagnosticsTest, StandardParserCases) {
    // "missing.c" and "a.c" keep their line numbers but resolve to no file because neither exists
    // in the directory. "a.c:1:2: warning: x error: y" shows the first keyword of the table
    // winning, and the last case shows a huge line number clamped to INT32_MAX.
    const Expected cases[] = {
        {"main.c:12:5: warning: implicit declaration", true, "@/main.c", 12, 5, 3, "implicit declaration"},
        {"./main.c:3: error: bad", true, "@/main.c", 3, -1, 4, "bad"},
        {"missing.c:7: error: bad", true, "", 7, -1, 4, "bad"},
        {"make: *** Error: stop", true, "", -1, -1, 4, "stop"},
        {"collect2: ld returned 1 exit status", true, "", -1, -1, 4, "ld returned 1 exit status"},
        {"/usr/bin/ld: main.o:(.text+0x4): undefined reference to `foo'", true, "", -1, -1, 4,
         "undefined reference to `foo'"},
        {"libc.a(x.o):(.text+0x8): undefined reference to `y'", true, "", -1, -1, 4,
         "undefined reference to `y'"},
        {"In file included from @/inc/y.h:3,", true, "@/inc/y.h", 3, -1, 0, ""},
        {"In file included from @/inc/../main.c:3:1:", true, "@/main.c", 3, 1, 0, ""},
        {"a.c:1:2: warning: x error: y", true, "", 1, 2, 4, "y"},
        {"main.c:4:9: some text without keyword", true, "@/main.c", 4, 9, 4, " some text without keyword"},
        {"main.c:0: zero line", true, "@/main.c", 0, -1, 0, ""},
        {"note: only a note", true, "", -1, -1, 2, "only a note"},
        {"Info: programming done", true, "", -1, -1, 2, "programming done"},
        {"plain output line", false, "", -1, -1, 0, ""},
        {"main.c:99999999999: error: huge", true, "@/main.c", INT32_MAX, -1, 4, "huge"},
    };
    // One parser serves every case, so names resolved in one case are answered from its cache in
    // later ones.
    StandardDiagnosticParser parser(dir);
    for (auto c : cases) {
        // Only the first "@" of a line is replaced, and the first character of an expected file is
        // replaced whatever it is.
        auto at = c.line.find('@');
        if (at != std::string::npos) c.line.replace(at, 1, dir);
        if (!c.file.empty()) c.file.replace(0, 1, dir);
        Diagnostic d;
        EXPECT_EQ(parser.parse(c.line, d), c.recognised) << c.line;
        EXPECT_EQ(d.file, c.file) << c.line;
        EXPECT_EQ(d.line, c.lineNumber) << c.line;
        EXPECT_EQ(d.column, c.column) << c.line;
        EXPECT_EQ(d.kind, c.kind) << c.line;
        EXPECT_EQ(d.message, c.message) << c.line;
    }
}

// Captured from arm-none-eabi-gcc: the link failures that stop a build are
// errors, with the file the linker names where it names one.
TEST_F(DiagnosticsTest, LinkFailuresAreErrors) {
    struct Line {
        int32_t kind;
        std::string file;           // "@" stands for the test directory; "*" not checked
        std::string fileAsWritten;  // "*" not checked
        int32_t line;
        std::string message;  // "*" not checked
    };
    // One entry per line of the captured file, in order; the size assertion below ties the two
    // together.
    const Line expected[] = {
        {0, "*", "", -1, "*"},
        {4, "", "other.c", -1,
         "multiple definition of `twice'; main.o:main.c:(.text+0x0): first defined here"},
        {3, "*", "", -1, "*"},
        {0, "*", "", -1, "*"},
        {4, "@/main.c", "main.c", -1, "undefined reference to `missing'"},
        {4, "*", "", -1, "ld returned 1 exit status"},
        {3, "*", "", -1, "*"},
        {0, "*", "", -1, "*"},
        {4, "", "/tmp/orrin-ci-gone/fw/main.c", 3, "undefined reference to `missing'"},
        {4, "*", "", -1, "ld returned 1 exit status"},
        {4, "", "", -1, "e.elf section `.data' will not fit in region `RAM'"},
        {4, "", "", -1, "e.elf section `.data' will not fit in region `FLASH'"},
        {4, "", "", -1, "region `FLASH' overflowed by 20 bytes"},
        {4, "", "", -1, "region `RAM' overflowed by 3072 bytes"},
        {4, "*", "", -1, "ld returned 1 exit status"},
    };
    std::vector<std::string> lines =
        splitLines(readFileText(std::string(ORRIN_TESTDATA) + "/diag/link_failures.txt"));
    ASSERT_EQ(lines.size(), std::size(expected));
    StandardDiagnosticParser parser(dir);
    for (size_t i = 0; i < lines.size(); ++i) {
        Line want = expected[i];
        if (want.file.starts_with("@")) want.file.replace(0, 1, dir);
        Diagnostic d;
        // Every line of the capture must be recognised, including those whose expected kind is 0.
        EXPECT_TRUE(parser.parse(lines[i], d)) << lines[i];
        EXPECT_EQ(d.kind, want.kind) << lines[i];
        if (want.file != "*") {
            EXPECT_EQ(d.file, want.file) << lines[i];
        }
        EXPECT_EQ(d.fileAsWritten, want.fileAsWritten) << lines[i];
        EXPECT_EQ(d.line, want.line) << lines[i];
        if (want.message != "*") {
            EXPECT_EQ(d.message, want.message) << lines[i];
        }
    }
}

// Output of -fdiagnostics-color=always -fdiagnostics-urls=always parses as
// the plain text does.
TEST_F(DiagnosticsTest, TerminalEscapesAreIgnored) {
    std::vector<std::string> lines =
        splitLines(readFileText(std::string(ORRIN_TESTDATA) + "/diag/coloured.txt"));
    StandardDiagnosticParser parser(dir);
    std::vector<std::string> records;
    for (const auto& line : lines) {
        Diagnostic d;
        // Records that stay plain, such as location-only lines, are left out of the comparison.
        if (parser.parse(line, d) && d.kind != DiagnosticPlain)
            records.push_back(d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                              std::to_string(d.kind) + ": " + d.message);
    }
    const std::string main = dir + "/main.c";
    EXPECT_EQ(records,
              (std::vector<std::string>{
                  main + ":1:34: 4: 'x' undeclared (first use in this function)",
                  main + ":1:34: 2: each undeclared identifier is reported only once for each function it "
                         "appears in",
                  main + ":1:19: 3: unused variable 'unused' [-Wunused-variable]",
                  main + ":1:37: 3: control reaches end of non-void function [-Wreturn-type]",
              }));
    std::string buffer;
    // The sample holds a control sequence ending in 'm', one ending in 'K', an operating system
    // command closed by ESC \, an escape with an intermediate byte, and a control sequence cut off
    // at the end; only the four letters are expected to remain.
    EXPECT_EQ(
        DiagnosticParser::stripTerminalEscapes("a\x1b[01;31m\x1b[Kb\x1b]8;;u\x1b\\c\x1b(Bd\x1b[", buffer),
        "abcd");
    RegexpDiagnosticParser regexp({"^(\\S+):(\\d+): (.*)$"});
    Diagnostic d;
    ASSERT_TRUE(regexp.parse("\x1b[01m\x1b[Ka.s:7:\x1b[m\x1b[K bad", d));
    EXPECT_EQ(d.file, "a.s");
    EXPECT_EQ(d.line, 7);
}

TEST(DiagnosticLocation, Scanner) {
    std::string file;
    int32_t line, column;
    // A text without a colon yields nothing and leaves the file empty.
    EXPECT_EQ(DiagnosticParser::scanLocation("no location here", file, line, column), std::nullopt);
    EXPECT_EQ(file, "");
    EXPECT_EQ(DiagnosticParser::scanLocation(":5: x", file, line, column), 2u);
    EXPECT_EQ(file, "");
    EXPECT_EQ(line, 5);
    // The offset 13 is the colon after "10", since "x" is no column.
    EXPECT_EQ(DiagnosticParser::scanLocation("see /a/b.c:10:x", file, line, column), 13u);
    EXPECT_EQ(file, "/a/b.c");
    EXPECT_EQ(line, 10);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(DiagnosticParser::scanLocation("f.c:", file, line, column), 4u);
}

TEST(RegexpDiagnosticParser, FirstMatchingPatternWins) {
    // With no patterns nothing matches.
    RegexpDiagnosticParser empty({});
    Diagnostic d;
    EXPECT_FALSE(empty.parse("anything: 1: at all", d));

    // The empty first pattern must be passed over, the second must match, and the catch-all third
    // takes what the second misses, filling only the file ("free text") with an empty message. A
    // matched record is expected to carry kind 2, and a non-numeric line field gives 0.
    RegexpDiagnosticParser parser({"", "^(\\S+) line (\\w+): (.*)$", "(.*)"});
    ASSERT_TRUE(parser.parse("a.s line 12: bad operand", d));
    EXPECT_EQ(d.file, "a.s");
    EXPECT_EQ(d.line, 12);
    EXPECT_EQ(d.column, -1);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.message, "bad operand");
    ASSERT_TRUE(parser.parse("b.s line x: oops", d));
    EXPECT_EQ(d.line, 0) << "a non-number gives 0";
    ASSERT_TRUE(parser.parse("free text", d));
    EXPECT_EQ(d.file, "free text");
    EXPECT_EQ(d.message, "");
}

TEST(STAPLDiagnosticParser, MatchesOnlyAtTheStart) {
    STAPLDiagnosticParser parser;
    Diagnostic d;
    ASSERT_TRUE(parser.parse("prog.stp(42): error: undefined variable X", d));
    EXPECT_EQ(d.file, "prog.stp");
    EXPECT_EQ(d.line, 42);
    EXPECT_EQ(d.kind, 4);
    EXPECT_EQ(d.message, "undefined variable X");
    // The same line with "warning" instead of "error" must not be recognised.
    EXPECT_FALSE(parser.parse("prog.stp(42): warning: nothing", d));
}

TEST(DiagnosticCounts, Texts) {
    EXPECT_EQ(DiagnosticCounts::errorText(1), "1 Error");
    EXPECT_EQ(DiagnosticCounts::errorText(3), "3 Errors");
    EXPECT_EQ(DiagnosticCounts::warningText(0), "0 Warnings");
    EXPECT_EQ(DiagnosticCounts::noteText(1), "1 Note");
    DiagnosticCounts counts;
    // Kind 0 is counted nowhere, so five records give a summary of four.
    for (int kind : {4, 3, 3, 2, 0}) {
        Diagnostic d;
        d.kind = kind;
        counts.add(d);
    }
    EXPECT_EQ(counts.summary(), "1 Error, 2 Warnings, 1 Note");
}
