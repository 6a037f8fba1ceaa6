/*
 * Covers memory maps end to end: tag-to-type mapping, address resolution by node type, typed
 * attribute getters, handling and reporting of values that do not evaluate, preprocessor macros,
 * includes and expansion limits, building maps in code, deep nesting and reuse through
 * MemoryMapCache. Most tests load inline XML with loadText. Others write files into a TempDir or
 * read the directory named by ORRIN_TESTDATA. Nodes are found by their name attribute with find,
 * and their resolved start() and size() are compared with expected numbers.
 */
#include "builder/MemoryMap.h"

#include "base/FileUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orrin {
namespace {

std::string testdata(const std::string& name) {
    return std::string(ORRIN_TESTDATA) + "/" + name;
}

// Finds a node by its "name" anywhere below `element`.
MemoryMapElement* find(MemoryMapElement* element, std::string_view name) {
    // Searches depth-first in document order, checking the node itself first, so the first match
    // wins. A null start gives null, so a missing rootElement() needs no separate check.
    if (!element) return nullptr;
    if (element->name() == name) return element;
    for (MemoryMapElement* c = element->firstChildMapElement(); c; c = c->nextSiblingMapElement())
        if (MemoryMapElement* hit = find(c, name)) return hit;
    return nullptr;
}

class TempDir {
public:
    TempDir() {
        // The process id plus a per-process counter keep directories of parallel test processes
        // and of successive TempDirs apart. The destructor removes the directory together with
        // everything written into it.
        path_ = std::filesystem::temp_directory_path() /
                ("orrin-memmap-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(MemoryMapElementTest, TypesFollowTheTag) {
    struct Case {
        const char* tag;
        int32_t type;
    } cases[] = {{"MemorySegment", 0}, {"Register", 1},      {"ProgramSection", 2}, {"Root", 3},
                 {"RegisterGroup", 4}, {"BitField", 5},      {"Enum", 6},           {"Processor", 7},
                 {"Vector", 8},        {"memorysegment", 9}, {"Board", 9}};
    // "memorysegment" differs from a known tag only in case, and "Board" is unknown; both map to
    // 9, the catch-all type.
    for (const auto& c : cases) EXPECT_EQ(MemoryMapElement::typeOfTag(c.tag), c.type) << c.tag;
}

TEST(MemoryMapTest, ResolvesStartsAndSizesByElementType) {
    MemoryMap map;
    ASSERT_TRUE(map.loadText(R"xml(<Root name="Device">
  <MemorySegment name="FLASH" start="0x08000000" size="512*1024" access="ReadOnly">
    <ProgramSection name=".vectors" start="+0x100" size="0x200" load="yes" keep="Yes "/>
    <ProgramSection name=".abs" start="0x08001000" alignment="0x100" load="Yes " keep="YES"/>
  </MemorySegment>
  <RegisterGroup name="GPIOA" start="0x4000" size="0x400">
    <Register name="ODR" start="+0x10" size="4">
      <BitField name="PIN3" start="3" size="1">
        <Enum name="High" start="1"/>
      </BitField>
      <BitField name="REL" start="+2" size=" 0x2 "/>
    </Register>
    <Register name="ABS" start="0x10" size="-1"/>
    <Register name="SUM" start="+(2 * 8)" size="4 bytes"/>
  </RegisterGroup>
  <Processor name="core" start="0x123"/>
  <Board><MemorySegment name="INNER" start="+0x20" size="0x10"/></Board>
</Root>)xml"));
    // Some traces. FLASH is a segment, so its size is an expression: 512*1024 = 0x80000. SUM's
    // start "+(2 * 8)" misses the plain-number path, the parser yields 16, and the '+' adds the
    // group's 0x4000, giving 0x4010. SUM's "4 bytes" fails the integer reader and stays 0. INNER
    // sits under Board, an unplaced tag that hands on Root's base 0, so "+0x20" gives 0x20.
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t size;
    } cases[] = {
        {"FLASH", 0x08000000, 0x80000},
        {".vectors", 0x08000100, 0x200},  // relative to its segment
        {".abs", 0x08001000, 0},
        {"GPIOA", 0x4000, 0x400},
        {"ODR", 0x4010, 4},         // "+0x10" inside a group at 0x4000
        {"ABS", 0x10, 0xFFFFFFFF},  // absolute; integer size with sign
        {"SUM", 0x4010, 0},         // expressions work for starts; "4 bytes" is no integer
        {"PIN3", 3, 1},             // a bit position is never offset
        {"REL", 2, 2},
        {"High", 1, 0},
        {"core", 0, 0},         // structural nodes keep no address
        {"INNER", 0x20, 0x10},  // other tags hand the base on unchanged
    };
    for (const auto& c : cases) {
        MemoryMapElement* e = find(map.rootElement(), c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->start(), c.start) << c.name;
        EXPECT_EQ(e->size(), c.size) << c.name;
    }
    // segment() finds MemorySegment nodes at any depth, INNER included, but not a RegisterGroup
    // such as GPIOA.
    EXPECT_EQ(map.segment("FLASH"), find(map.rootElement(), "FLASH"));
    EXPECT_EQ(map.segment("INNER"), find(map.rootElement(), "INNER"));
    EXPECT_EQ(map.segment("GPIOA"), nullptr);
}

TEST(MemoryMapTest, TypedAccessorsAndAccessTests) {
    MemoryMap map;
    ASSERT_TRUE(map.loadText(R"xml(<Root>
  <ProgramSection name="a" load="yes" keep="Yes" alignment="8"/>
  <ProgramSection name="b" load="Yes " keep="no" alignment="x"/>
  <ProgramSection name="c" load="" />
  <Register name="ro" access="ReadOnly"/>
  <Register name="wo" access="WriteOnly"/>
  <Register name="na" access="None"/>
  <Register name="rw" access="ReadWrite"/>
  <Register name="plain" description=""/>
</Root>)xml"));
    // For b, load "Yes " fails the whole-text comparison and alignment "x" is not an integer. For
    // c, the empty load counts as absent. For rw, "ReadWrite" sets none of the three access tests.
    struct Case {
        const char* name;
        bool loaded, kept;
        uint32_t alignment;
        bool readOnly, writeOnly, noAccess;
    } cases[] = {
        {"a", true, true, 8, false, false, false},    {"b", false, false, 0, false, false, false},
        {"c", false, false, 0, false, false, false},  {"ro", false, false, 0, true, false, false},
        {"wo", false, false, 0, false, true, false},  {"na", false, false, 0, false, false, true},
        {"rw", false, false, 0, false, false, false}, {"plain", false, false, 0, false, false, false},
    };
    for (const auto& c : cases) {
        MemoryMapElement* e = find(map.rootElement(), c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->isLoaded(), c.loaded) << c.name;
        EXPECT_EQ(e->isKept(), c.kept) << c.name;
        EXPECT_EQ(e->alignment(), c.alignment) << c.name;
        EXPECT_EQ(e->isReadOnly(), c.readOnly) << c.name;
        EXPECT_EQ(e->isWriteOnly(), c.writeOnly) << c.name;
        EXPECT_EQ(e->isNoAccess(), c.noAccess) << c.name;
    }
    // An empty attribute counts as absent.
    EXPECT_FALSE(find(map.rootElement(), "c")->hasLoad());
    EXPECT_FALSE(find(map.rootElement(), "plain")->hasDescription());
    EXPECT_TRUE(find(map.rootElement(), "b")->hasLoad());
    EXPECT_EQ(find(map.rootElement(), "b")->loadText(), "Yes ");
}

TEST(MemoryMapTest, UnevaluableValuesKeepTheirPreviousValue) {
    MemoryMap map;
    ASSERT_TRUE(map.loadText(R"xml(<Root>
  <MemorySegment name="S" start="0x1000" size="0x100">
    <ProgramSection name="bad" start="undefined_symbol + 1" size="0x1G"/>
    <ProgramSection name="big" start="0x100000000" size="1 / 0"/>
  </MemorySegment>
</Root>)xml"));
    // None of the four texts yields a 32-bit value, so every start and size keeps its initial 0.
    // "0x100000000" is one past the 32-bit range.
    for (const char* name : {"bad", "big"}) {
        MemoryMapElement* e = find(map.rootElement(), name);
        EXPECT_EQ(e->start(), 0u) << name;
        EXPECT_EQ(e->size(), 0u) << name;
    }
    // Values set in code and resolved again stay when the new text fails.
    MemoryMapElement* s = map.segment("S");
    s->setAttribute("start", "0x2000");
    map.resolveAddresses();
    EXPECT_EQ(s->start(), 0x2000u);
    // After a failed re-resolve, the last good value 0x2000 remains instead of being reset to 0.
    s->setAttribute("start", "nonsense(");
    map.resolveAddresses();
    EXPECT_EQ(s->start(), 0x2000u);
}

// A value that does not evaluate used to become 0 silently; it is an error
// that names the file and line of its element, and loading goes on.
TEST(MemoryMapTest, UnevaluableValuesAreReportedWithTheirLine) {
    TempDir dir;
    {
        std::ofstream(dir.file("regs.xml"))
            << "<envelope>\n  <Register name=\"R\" start=\"+4\" size=\"four\"/>\n"
               "</envelope>\n";
        std::ofstream(dir.file("map.xml"))
            << "<Root>\n"
               "  <MemorySegment name=\"FLASH\" start=\"1/0\" size=\"0x1000\"/>\n"
               "  <RegisterGroup name=\"G\" start=\"0x100\">\n"
               "    <include filename=\"regs.xml\"/>\n"
               "    <for index=\"i\" start=\"0\" end=\"2\">\n"
               "      <Register name=\"C$(i)\" start=\"$(i) +\"/>\n"
               "    </for>\n"
               "  </RegisterGroup>\n"
               "</Root>\n";
    }
    MemoryMap map;
    ASSERT_TRUE(map.load(dir.file("map.xml"), ""));
    EXPECT_TRUE(map.hasErrors());
    std::vector<std::string> texts;
    for (const auto& m : map.messages()) texts.push_back(m.text);
    const std::string file = dir.file("map.xml");
    EXPECT_EQ(texts, (std::vector<std::string>{
                         file + ":2: start \"1/0\" of MemorySegment \"FLASH\" is not a 32-bit number",
                         dir.file("regs.xml") + ":2: size \"four\" of Register \"R\" is not a 32-bit number",
                         file + ":6: start \"0 +\" of Register \"C0\" is not a 32-bit number",
                         file + ":6: start \"1 +\" of Register \"C1\" is not a 32-bit number",
                     }));
    // FLASH's start fails and stays 0 while its size still resolves, because each attribute is
    // handled on its own.
    EXPECT_EQ(map.segment("FLASH")->start(), 0u);
    EXPECT_EQ(map.segment("FLASH")->size(), 0x1000u);

    MemoryMap text;
    // Without a path, the location is only "line N". An element without a name is described by its
    // tag alone.
    ASSERT_TRUE(text.loadText("<Root>\n\n<MemorySegment start=\"x\"/></Root>"));
    ASSERT_EQ(text.messages().size(), 1u);
    EXPECT_EQ(text.messages()[0].text, "line 3: start \"x\" of MemorySegment is not a 32-bit number");
}

// Macros that double each other would take gigabytes: the load fails.
TEST(MemoryMapTest, RunawayExpansionFailsTheLoad) {
    // m0 has 16 characters and each m_i doubles m_(i-1), so m_i is 16·2^i bytes. m20 is therefore
    // exactly 16 MiB, and the error names the value of m21, "$(m20)$(m20)". m40 would be 16 TiB.
    std::string text = "<Root><define name=\"m0\" value=\"0123456789abcdef\"/>";
    for (int i = 1; i <= 40; ++i) {
        const std::string previous = "$(m" + std::to_string(i - 1) + ")";
        text += "<define name=\"m" + std::to_string(i) + "\" value=\"" + previous + previous + "\"/>";
    }
    text += "<MemorySegment name=\"$(m40)\"/></Root>";
    MemoryMap map;
    EXPECT_FALSE(map.loadText(text));
    EXPECT_EQ(
        map.errorMessage(),
        "XmlPP::processConditionals(): macro expansion of \"$(m20)$(m20)\" exceeds the limit of 16 MiB");
    // With the limit lowered it fails sooner; lifted, a modest template loads.
    MemoryMap lowered;
    // The doubling passes 1 KiB around m6 or m7 instead of m21, and the message states the limit
    // in KiB.
    lowered.setExpansionLimit(1024);
    EXPECT_FALSE(lowered.loadText(text));
    EXPECT_NE(lowered.errorMessage().find("exceeds the limit of 1 KiB"), std::string::npos);
}

TEST(MemoryMapTest, MacrosSelectAndParameteriseNodes) {
    const char* text = R"xml(<Root>
  <if FAMILY="F4,F7"><MemorySegment name="CCM" start="0x10000000" size="$(CCM_SIZE)"/></if>
  <MemorySegment name="FLASH" start="$(FLASH_START)" size="$(FLASH_SIZE)"/>
</Root>)xml";
    MemoryMap f4;
    // F4 is in the list given to the if element, so CCM is kept; with F0 it is dropped. FLASH_SIZE
    // "64*1024" evaluates to 0x10000 because a segment's size accepts expressions.
    ASSERT_TRUE(f4.loadText(text, "FAMILY=F4;FLASH_START=0x08000000;FLASH_SIZE=0x100000;CCM_SIZE=0x10000"));
    ASSERT_NE(f4.segment("CCM"), nullptr);
    EXPECT_EQ(f4.segment("CCM")->size(), 0x10000u);
    EXPECT_EQ(f4.segment("FLASH")->start(), 0x08000000u);
    EXPECT_EQ(f4.segment("FLASH")->size(), 0x100000u);
    EXPECT_EQ(f4.macros(), "FAMILY=F4;FLASH_START=0x08000000;FLASH_SIZE=0x100000;CCM_SIZE=0x10000");

    MemoryMap f0;
    ASSERT_TRUE(f0.loadText(text, "FAMILY=F0;FLASH_START=0x08000000;FLASH_SIZE=64*1024"));
    EXPECT_EQ(f0.segment("CCM"), nullptr);
    EXPECT_EQ(f0.segment("FLASH")->size(), 0x10000u);
}

TEST(MemoryMapTest, LoadFromFileWithIncludeAndFlag) {
    MemoryMap map;
    ASSERT_TRUE(
        map.load(testdata("memmap/stm32f4_memory_map.xml"), "DEVICE=STM32F407;FLASH_SIZE=0x100000", true));
    EXPECT_TRUE(map.loaded());
    EXPECT_EQ(map.path(), testdata("memmap/stm32f4_memory_map.xml"));
    ASSERT_NE(map.segment("FLASH"), nullptr);
    EXPECT_EQ(map.segment("FLASH")->size(), 0x100000u);
    EXPECT_TRUE(map.segment("FLASH")->documentFlag());
    // Registers come from an included file, relative to the including one.
    MemoryMapElement* moder = find(map.rootElement(), "GPIOB_MODER");
    ASSERT_NE(moder, nullptr);
    EXPECT_EQ(moder->start(), 0x40020400u);
    EXPECT_GT(moder->timeStamp(), 0);
}

TEST(MemoryMapTest, LoadFailures) {
    struct Case {
        const char* text;
    } cases[] = {{""}, {"<Root>"}, {"<Root></Wrong>"}, {"not xml"}};
    for (const auto& c : cases) {
        MemoryMap map;
        EXPECT_FALSE(map.loadText(c.text)) << c.text;
        EXPECT_FALSE(map.loaded());
        EXPECT_FALSE(map.errorMessage().empty());
    }
    MemoryMap missing;
    EXPECT_FALSE(missing.load(testdata("memmap/no_such_file.xml"), ""));
}

TEST(MemoryMapTest, PreprocessorProblemsDoNotStopTheLoad) {
    MemoryMap map;
    // The xmlput of name "missing" is recorded as an error, yet the load succeeds and the
    // following segment still resolves.
    ASSERT_TRUE(map.loadText(
        R"xml(<Root><xmlput name="missing"/><MemorySegment name="RAM" start="0x20000000"/></Root>)xml"));
    EXPECT_TRUE(map.hasErrors());
    EXPECT_EQ(map.segment("RAM")->start(), 0x20000000u);
}

TEST(MemoryMapTest, AddElementBuildsMapsInCode) {
    MemoryMap map;
    // A null parent on an empty map makes addElement create a "Root" element first.
    MemoryMapElement* group =
        map.addElement(nullptr, "RegisterGroup", "TIM2", "0x40000000", "0x400", "", "Timer 2");
    ASSERT_NE(map.rootElement(), nullptr);
    EXPECT_EQ(map.rootElement()->tagName(), "Root");
    // CNT's "+0x24" is offset from TIM2's 0x40000000, giving 0x40000024. The field's "+0" stays 0
    // because a bit field never takes its parent's base, and its "32" is read as a plain integer.
    MemoryMapElement* reg = map.addElement(group, "Register", "CNT", "+0x24", "4", "ReadOnly", "");
    MemoryMapElement* field = map.addElement(reg, "BitField", "CNT", "+0", "32", "", "Counter value");
    EXPECT_EQ(group->description(), "Timer 2");
    EXPECT_EQ(reg->start(), 0x40000024u);
    EXPECT_TRUE(reg->isReadOnly());
    EXPECT_FALSE(reg->hasDescription());
    EXPECT_FALSE(reg->hasAttribute("description"));  // empty values are not set at all
    EXPECT_EQ(field->start(), 0u);
    EXPECT_EQ(field->size(), 32u);
}

TEST(MemoryMapTest, DeepNestingResolvesEveryLevel) {
    // As deep as the reader accepts; each level adds one to its parent's start.
    const int depth = 900;
    std::string text;
    // With no Root tag, the outermost group becomes rootElement() and its "+1" is taken from base
    // 0. The innermost group therefore ends at depth, 900.
    for (int i = 0; i < depth; ++i) text += "<RegisterGroup start=\"+1\">";
    for (int i = 0; i < depth; ++i) text += "</RegisterGroup>";
    MemoryMap map;
    ASSERT_TRUE(map.loadText(text)) << map.errorMessage();
    const MemoryMapElement* e = map.rootElement();
    while (e->firstChildMapElement()) e = e->firstChildMapElement();
    EXPECT_EQ(e->start(), uint32_t(depth));
}

TEST(MemoryMapCacheTest, SamePathGivesSameDocumentUntilTheFileChanges) {
    TempDir dir;
    const std::string path = dir.file("map.xml");
    writeFileAtomic(path,
                    R"xml(<Root><MemorySegment name="RAM" start="0x20000000" size="0x1000"/></Root>)xml");
    MemoryMapCache cache;
    auto first = cache.get(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.get(path), first);
    // The directory x does not exist, yet the path still maps to the same cache key.
    EXPECT_EQ(cache.get(dir.file("./x/../map.xml")), first);  // one key per file
    EXPECT_EQ(cache.size(), 1u);

    // Other macros give a document loaded with them.
    auto withMacros = cache.get(path, "A=1");
    EXPECT_NE(withMacros, first);
    EXPECT_EQ(withMacros->macros(), "A=1");
    EXPECT_EQ(cache.get(path, "A=1"), withMacros);

    // The new text is one character longer, so the size in the file state differs even if the
    // modification time reads the same.
    writeFileAtomic(path,
                    R"xml(<Root><MemorySegment name="RAM" start="0x20000000" size="0x20000"/></Root>)xml");
    auto reloaded = cache.get(path, "A=1");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, withMacros);
    EXPECT_EQ(reloaded->segment("RAM")->size(), 0x20000u);
    EXPECT_EQ(withMacros->segment("RAM")->size(), 0x1000u);  // holders keep their document

    std::string error;
    EXPECT_EQ(cache.get(dir.file("missing.xml"), "", false, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace orrin
