#include "project/MacroTable.h"

#include <gtest/gtest.h>

using namespace orrin;

namespace {

MacroTable table() {
    MacroTable t;
    t.defineSystemMacro("StudioDir", "/opt/studio", "The install directory of the product.");
    t.setGlobalMacro("Board", "nucleo");
    t.setGlobalMacro("StudioDir", "/global/hides/system");
    t.setClock([] { return 1700000000LL; });  // 2023-11-14 22:13:20 UTC
    return t;
}

}  // namespace

TEST(MacroTable, ExpandsReferencesFallbacksAndEscapes) {
    MacroTable t = table();
    MacroMap local{{"Configuration", "Debug"}, {"Board", "local-board"}, {"a(b)", "paren"}, {"Empty", ""}};
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$(Configuration)/x", "Debug/x"},
        {"$(Board)", "local-board"},                // local hides global
        {"$(StudioDir)", "/global/hides/system"},   // global hides system
        {"$$(Configuration)", "$(Configuration)"},  // "$$" is one "$"; the reference stays as text
        {"a$b $ $x$", "a$b $ $x$"},                 // "$" before anything else is kept
        {"$(a(b))", "paren"},                       // balanced parentheses belong to the key
        {"$(Undefined)", "$(Undefined)"},           // unknown stays as written
        {"$(Undefined", "$(Undefined)"},            // unterminated: the rest is the name
        {"$(Undefined:fallback)", "fallback"},
        {"$(Undefined:$(Configuration))", "Debug"},  // single colon: fallback expanded on the rescan
        {"$(Undefined::$(Configuration))", "$(Configuration)"},  // double colon: literal
        {"$(Configuration:x)", "Debug"},
        {"$(Empty:x)", ""},                       // defined but empty is a hit
        {"$(X:$(Y:$(Configuration)))", "Debug"},  // nested fallbacks through rescans
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(t.expand(c.text, &local), c.expected) << c.text;
}

TEST(MacroTable, TiersCanBeLeftOut) {
    MacroTable t = table();
    EXPECT_EQ(t.expandSystem("$(Board) $(StudioDir)"), "$(Board) /opt/studio");
    EXPECT_EQ(t.expandGlobal("$(Board) $(StudioDir)"), "nucleo /global/hides/system");
    EXPECT_EQ(t.expand("$(Board)", nullptr, MacroTiers::LocalOnly), "$(Board)");
}

TEST(MacroScope, InnerFramesShadowAndNeverLeakOut) {
    const MacroMap base{{"Board", "local"}, {"Core", "m4"}};
    MacroScope outer(&base);
    MacroScope empty(&outer);  // defines nothing: skipped by frames opened in it
    MacroScope inner(&empty);
    inner.define("Core", "m7");
    inner.define("Core", "m33");  // redefined in the same frame
    MacroScope innermost(&inner);
    innermost.define("Index", "3");
    EXPECT_EQ(*innermost.find("Core"), "m33");
    EXPECT_EQ(*innermost.find("Board"), "local");
    EXPECT_EQ(*innermost.find("Index"), "3");
    EXPECT_EQ(inner.find("Index"), nullptr);
    EXPECT_EQ(*empty.find("Core"), "m4");
    EXPECT_EQ(outer.find("Nothing"), nullptr);
    // The chain is the local tier of an expansion, ahead of the global one.
    MacroTable t = table();
    EXPECT_EQ(t.expand("$(Board) $(Core) $(Index) $(StudioDir)", innermost),
              "local m33 3 /global/hides/system");
}

TEST(MacroTable, RescansAlwaysEnd) {
    MacroTable t = table();
    // A reference with an inner "$" that never resolves reproduces itself.
    EXPECT_EQ(t.expandGlobal("$(A$(B))"), "$(A$(B))");
    // Two references that keep turning into each other stop after a bounded number of passes.
    t.setGlobalMacro("P", "$(X:$(P:$z))");
    EXPECT_FALSE(t.expandGlobal("$(P:$z)").empty());
    // A value that refers back to itself through a fallback keeps growing;
    // the expansion stops at the size limit instead of running forever.
    t.setGlobalMacro("Y", "$(X:$(Y:$z))$(X:$(Y:$z))");
    std::string grown = t.expandGlobal("$(Y:$z)");
    EXPECT_GT(grown.size(), 1000u);
    EXPECT_LE(grown.size(), 4u << 20);
}

// One pass over many references to a large value would reach gigabytes
// before any check between passes: the limit holds within the pass.
TEST(MacroTable, ExpansionsPastTheLimitFailWithinOnePass) {
    MacroTable t = table();
    t.setGlobalMacro("Big", std::string(100 * 1024, 'x'));
    t.setExpansionLimit(1u << 20);
    struct Case {
        int references;
        bool fits;
    } cases[] = {{10, true}, {11, false}, {30000, false}};
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < c.references; ++i) text += "$(Big)";
        if (c.fits) {
            EXPECT_EQ(t.expandGlobal(text).size(), size_t(c.references) * 100 * 1024);
        } else {
            try {
                t.expandGlobal(text);
                ADD_FAILURE() << c.references << " references expanded";
            } catch (const MacroExpansionError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "macro expansion of \"" + text.substr(0, 60) + "...\" exceeds the limit of 1 MiB");
            }
        }
    }
    // The default is far above real command lines; 0 lifts the limit.
    EXPECT_EQ(MacroTable().expansionLimit(), 16u << 20);
    t.setExpansionLimit(0);
    EXPECT_EQ(t.expandGlobal("$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)$(Big)").size(),
              11u * 100 * 1024);
    // A text already larger than the limit may still be expanded.
    t.setExpansionLimit(16);
    EXPECT_EQ(t.expandGlobal(std::string(100, 'y')), std::string(100, 'y'));
}

TEST(MacroTable, LimitsAreReadWithSizeSuffixes) {
    struct Case {
        const char* text;
        size_t bytes;
        bool ok;
    } cases[] = {{"0", 0, true},
                 {"4096", 4096, true},
                 {"16M", 16u << 20, true},
                 {"2k", 2048, true},
                 {"0x100", 256, true},
                 {"1G", 1u << 30, true},
                 {"", 0, false},
                 {"M", 0, false},
                 {"-1", 0, false},
                 {"12Q", 0, false},
                 {"99999999999999999999", 0, false},
                 {"2000000G", 0, false}};
    for (const auto& c : cases) {
        size_t bytes = 7;
        EXPECT_EQ(parseSizeText(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(limitFromText("", "--limit", 5), 5u);
    EXPECT_THROW(limitFromText("lots", "--limit", 5), HException);
    EXPECT_EQ(sizeText(16u << 20), "16 MiB");
    EXPECT_EQ(sizeText(1000), "1000 bytes");
}

TEST(MacroTable, DateAndTimeMacros) {
    MacroTable t = table();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(t.expandSystem(
                  "$(Date)|$(DateYear)-$(DateMonth)-$(DateDay)|$(Time)|$(TimeHour)$(TimeMinute)$(TimeSecond)|"
                  "$(UnixTime)"),
              "14 November 2023|2023-11-14|22:13:20|221320|1700000000");
    t.setClock([] { return 1704164645LL; });  // 2024-01-02 03:04:05
    EXPECT_EQ(t.expandSystem("$(Date) $(Time)"), "2 January 2024 03:04:05");
    EXPECT_EQ(t.expand("$(Date)", nullptr, MacroTiers::Global), "$(Date)");  // a system macro
}

TEST(MacroTable, ParsesDefinitionListsAtTheFirstEquals) {
    MacroMap m{{"Keep", "1"}};
    parseMacroDefinitions("A=1;B=x=y;;A=2;C=;D", m);
    EXPECT_EQ(m, (MacroMap{{"Keep", "1"}, {"A", "2"}, {"B", "x=y"}, {"C", ""}, {"D", ""}}));
}

TEST(MacroTable, RegistersTheSystemMacrosWithDescriptions) {
    MacroTable t;
    t.defineHostSystemMacros("/opt/orrin");
    EXPECT_EQ(t.description("HomeDir"), "Path to users home directory.");
    EXPECT_EQ(t.description("PackagesDir"), "Path to the users packages directory.");
    // Every system macro carries its description.
    for (const auto& [name, macro] : t.systemMacros()) EXPECT_FALSE(macro.description.empty()) << name;
    EXPECT_EQ(t.expandSystem("$(StudioDir)"), "/opt/orrin");
    EXPECT_EQ(t.expandSystem("$(PackagesDir)"), t.expandSystem("$(StudioUserDir)/packages"));
}
