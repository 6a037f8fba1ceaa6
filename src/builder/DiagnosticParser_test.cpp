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
        char tmpl[] = "/tmp/orrin-diag-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        writeFileAtomic(dir + "/main.c", std::string("int main;\n"));
        makeDirectories(dir + "/inc");
        writeFileAtomic(dir + "/inc/y.h", std::string("\n"));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

struct Expected {
    std::string line;
    bool recognised;
    std::string file;  // "@" stands for the test directory
    int32_t lineNumber;
    int32_t column;
    int32_t kind;
    std::string message;
};

}  // namespace

TEST_F(DiagnosticsTest, StandardParserCases) {
    const Expected cases[] = {
        {"main.c:12:5: warning: implicit declaration", true, "@/main.c", 12, 5, 3, "implicit declaration"},
        {"./main.c:3: error: bad", true, "@/main.c", 3, -1, 4, "bad"},
        {"missing.c:7: error: bad", true, "", 7, -1, 4, "bad"},
        {"make: *** Error: stop", true, "", -1, -1, 4, "stop"},
        {"collect2: ld returned 1 exit status", true, "", -1, -1, 0, ""},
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
    StandardDiagnosticParser parser(dir);
    for (auto c : cases) {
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

TEST(DiagnosticLocation, Scanner) {
    std::string file;
    int32_t line, column;
    EXPECT_EQ(DiagnosticParser::scanLocation("no location here", file, line, column), std::nullopt);
    EXPECT_EQ(file, "");
    EXPECT_EQ(DiagnosticParser::scanLocation(":5: x", file, line, column), 2u);
    EXPECT_EQ(file, "");
    EXPECT_EQ(line, 5);
    EXPECT_EQ(DiagnosticParser::scanLocation("see /a/b.c:10:x", file, line, column), 13u);
    EXPECT_EQ(file, "/a/b.c");
    EXPECT_EQ(line, 10);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(DiagnosticParser::scanLocation("f.c:", file, line, column), 4u);
}

TEST(RegexpDiagnosticParser, FirstMatchingPatternWins) {
    RegexpDiagnosticParser empty({});
    Diagnostic d;
    EXPECT_FALSE(empty.parse("anything: 1: at all", d));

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
    EXPECT_FALSE(parser.parse("prog.stp(42): warning: nothing", d));
}

TEST(DiagnosticCounts, Texts) {
    EXPECT_EQ(DiagnosticCounts::errorText(1), "1 Error");
    EXPECT_EQ(DiagnosticCounts::errorText(3), "3 Errors");
    EXPECT_EQ(DiagnosticCounts::warningText(0), "0 Warnings");
    EXPECT_EQ(DiagnosticCounts::noteText(1), "1 Note");
    DiagnosticCounts counts;
    for (int kind : {4, 3, 3, 2, 0}) {
        Diagnostic d;
        d.kind = kind;
        counts.add(d);
    }
    EXPECT_EQ(counts.summary(), "1 Error, 2 Warnings, 1 Note");
}
