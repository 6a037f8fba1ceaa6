/*
 * Tests the tokenizer, the conversion of ld scripts into ".icf" text and link properties, and the
 * file-level entry points. Most tests are tables of cases passed through
 * LinkerScriptConverter::convert. Their ".icf" text is compared after the fixed memory header,
 * which body() strips. File tests copy fixtures into a TempDir and compare the written ".icf" with
 * a stored ".icf.expected" file. Property tests read linkerScriptProperties into a map, or read
 * the values set on a ProjectElement's "Common" configuration.
 */
#include "builder/LinkerScriptConverter.h"
#include "builder/LinkerScriptTokenizer.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "project/ProjectElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace orrin {
namespace {

// Fixtures are read from the "ld" subdirectory of the directory named by ORRIN_TESTDATA.
std::string testdata(const std::string& name) {
    return std::string(ORRIN_TESTDATA) + "/ld/" + name;
}

class TempDir {
public:
    TempDir() {
        // The process id plus a per-process counter keep directory names apart between test
        // processes running at once and between TempDirs in one run.
        path_ = std::filesystem::temp_directory_path() /
                ("orrin-ld-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // Owner permissions are restored first so that remove_all can reach entries whose
        // permissions were narrowed. Errors are ignored because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The fixture keeps its file name, so a script and the file it INCLUDEs end up side by side as
    // the converter expects.
    std::string copy(const std::string& fixture) const {
        std::string to = file(fixture);
        writeFileAtomic(to, readFileText(testdata(fixture)));
        return to;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

LinkerScriptConversion convert(const std::string& script) {
    return LinkerScriptConverter().convert(script);
}

// The lines of the ".icf" text after the memory line, joined by "\n".
std::string body(const LinkerScriptConversion& c) {
    // Every conversion starts with this header, even for hostile input, as
    // HostileScriptsEndCleanly checks.
    const std::string head = "define memory with size = 4G;\n\n";
    EXPECT_EQ(c.icfText.substr(0, head.size()), head);
    return c.icfText.substr(head.size());
}

std::map<std::string, std::string> propertyMap(const LinkerScriptConversion& c) {
    std::map<std::string, std::string> map;
    // If the same property name appears more than once, the later value replaces the earlier one
    // in the map.
    for (auto& [name, value] : linkerScriptProperties(c, "app.icf")) map[name] = value;
    return map;
}

// Tokens are joined with "|", so each case states the exact split. For example, "ORIGIN=0x0" gives
// three tokens, "a==b" stays one word, "+=" is a single token, and an unclosed comment yields no
// tokens at all.
TEST(LinkerScriptTokenizerTest, SplitsWordsAndPunctuation) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K",
         "FLASH|(|rx|)|:|ORIGIN|=|0x08000000|,|LENGTH|=|512K"},
        {"FLASH(rx):ORIGIN=0x0,LENGTH=1M", "FLASH|(|rx|)|:|ORIGIN|=|0x0|,|LENGTH|=|1M"},
        {"} >RAM AT> FLASH", "}|>|RAM|AT|>|FLASH"},
        {"KEEP(*(.isr_vector))", "KEEP|(|*|(|.isr_vector|)|)"},
        {".text: { *(.text*) }", ".text|:|{|*|(|.text*|)|}"},
        {"a /* note */ b/* x */c", "a|b|c"},
        {"_end = . ; x += 4;", "_end|=|.|;|x|+=|4|;"},
        {"INCLUDE \"common file.ld\"", "INCLUDE|common file.ld"},
        {"x = a==b;", "x|=|a==b|;"},
        {"/* never closed", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& t : LinkerScriptTokenizer::tokenize(c.text))
            joined += (joined.empty() ? "" : "|") + std::string(t.text);
        EXPECT_EQ(joined, c.tokens) << c.text;
    }
}

// Each entry is converted alone, and the case checks the region line, the memory segment and the
// simulator parameter. Cases cover org/len and o/l abbreviations, lower-case k and m, upper-case
// attributes, "!" before w, expressions in origin and length, and lengths clipped at 4G. For
// example, 0xF0000000 with 4096M gets size 0x10000000, and a 4096M region from 0 gets 0xffffffff.
TEST(LinkerScriptTest, MemoryRegions) {
    struct Case {
        const char* entry;
        const char* regionLine;
        const char* segment;
        const char* simulator;
    } cases[] = {
        {"FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K",
         "define region FLASH = [0x8000000 size 0x80000];\n", "FLASH RX 0x8000000 0x80000",
         "RX,0x8000000,0x80000,FFFFFFFF"},
        {"RAM (xrw) : ORIGIN = 0x20000000, LENGTH = 128k", "define region RAM = [0x20000000 size 0x20000];\n",
         "RAM RWX 0x20000000 0x20000", "RWX,0x20000000,0x20000,CDCDCDCD"},
        {"EXT (RW) : org = 0x60000000, len = 1M", "define region EXT = [0x60000000 size 0x100000];\n",
         "EXT RWX 0x60000000 0x100000", "RWX,0x60000000,0x100000,CDCDCDCD"},
        {"ROM (r!w) : o = 4096, l = 2m", "define region ROM = [0x1000 size 0x200000];\n",
         "ROM RX 0x1000 0x200000", "RX,0x1000,0x200000,FFFFFFFF"},
        {"SUM (rx) : ORIGIN = 0x1000 + 4K, LENGTH = (64K - 0x100)",
         "define region SUM = [0x2000 size 0xff00];\n", "SUM RX 0x2000 0xff00", "RX,0x2000,0xff00,FFFFFFFF"},
        // A region cannot reach beyond 4G.
        {"HUGE (rwx) : ORIGIN = 0xF0000000, LENGTH = 4096M",
         "define region HUGE = [0xf0000000 size 0x10000000];\n", "HUGE RWX 0xf0000000 0x10000000",
         "RWX,0xf0000000,0x10000000,CDCDCDCD"},
        {"ALL (rwx) : ORIGIN = 0, LENGTH = 4096M", "define region ALL = [0x0 size 0xffffffff];\n",
         "ALL RWX 0x0 0xffffffff", "RWX,0x0,0xffffffff,CDCDCDCD"},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(std::string("MEMORY\n{\n  ") + c.entry + "\n}\n");
        // Only the start of the body is compared, up to the length of the expected region line.
        EXPECT_EQ(body(result).substr(0, std::string(c.regionLine).size()), c.regionLine) << c.entry;
        auto properties = propertyMap(result);
        EXPECT_EQ(properties["linker_section_placements_segments"], c.segment) << c.entry;
        EXPECT_EQ(properties["arm_simulator_memory_simulation_parameter"], c.simulator) << c.entry;
    }
}

TEST(LinkerScriptTest, BrokenMemoryEntriesAreSkippedWithAWarning) {
    // Only GOOD is well formed: BAD lacks ":", NOLEN lacks LENGTH, and ODD's origin names an
    // unknown symbol. The broken entries are dropped one by one without ending the MEMORY block,
    // so GOOD after them is still read.
    LinkerScriptConversion result = convert(
        "MEMORY {\n BAD (rx) ORIGIN = 0, LENGTH = 1K\n NOLEN (rx) : ORIGIN = 0\n"
        " GOOD (rx) : ORIGIN = 0x100, LENGTH = 0x100\n ODD (rx) : ORIGIN = foo, LENGTH = 1\n}");
    ASSERT_EQ(result.regions.size(), 1u);
    EXPECT_EQ(result.regions[0].name, "GOOD");
    EXPECT_EQ(result.warnings.size(), 4u)
        << ::testing::PrintToString(result.warnings);  // three entries, no _estack
}

// Every case shares the same MEMORY block and a top-level _estack, so the body is the region
// lines, the _estack definition, the case's lines and the __stack_end__ definition. The cases
// cover fixed placement lists for known section names, keep directives for KEEP, a placement at a
// start address, and a resolved REGION_ALIAS. Several cases, such as an unknown region, /DISCARD/
// or .ARM.attributes, produce no line.
TEST(LinkerScriptTest, PlacementOfOutputSections) {
    struct Case {
        const char* section;
        const char* lines;
    } cases[] = {
        {".text : { *(.text*) } >FLASH",
         "place in FLASH { section .init, section .init.*, section .text, section *.text.*, section .rodata, "
         "section .rodata.*, section .kovalt.*, block exidx, block ctors, block dtors };\n"},
        {".text : { KEEP(*(.init)) } >FLASH",
         "place in FLASH { section .init, section .init.*, section .text, "
         "section *.text.*, section .rodata, section .rodata.*, section "
         ".kovalt.*, block exidx, block ctors, block dtors };\n"},
        {".data : { KEEP(*(.data)) } >RAM AT> FLASH",
         "place in RAM { section .data, section .data.*, section .RamFunc* };\n"},
        {".bss (NOLOAD) : { *(.bss*) } > RAM", "place in RAM { section .bss, section .bss.* };\n"},
        {"._user_heap_stack : { . = . + 0x400; } >RAM",
         "place in RAM { block heap, block tls, section .non_init, section .fast };\n"},
        {".stack : { . = . + 0x400; } >RAM",
         "place in RAM { block stack, block heap, block tls, section .non_init, section .fast };\n"},
        {".isr_vector : { KEEP(*(.isr_vector)) } >FLASH",
         "place in FLASH { section .isr_vector };\nkeep { section .isr_vector };\n"},
        {".interrupts : { KEEP(*(.isr_vector)) } > FLASH",
         "place in FLASH { section .isr_vector };\nkeep { section .isr_vector };\n"},
        {".flash_config : { KEEP(*(.FlashConfig)) } > FLASH_CFG",
         "place in FLASH_CFG { section .FlashConfig };\nkeep { section .FlashConfig };\n"},
        {".pdata : { *(privileged_initialized_data) } > RAM",
         "place in RAM { section privileged_initialized_data };\n"},
        {"ROarraySection : { *(.ROarraySection) } > FLASH", "place in FLASH { section .ROarraySection };\n"},
        {".my_stuff ALIGN(4) : SUBALIGN(4) { *(.my_stuff) } >RAM", "place in RAM { section .my_stuff };\n"},
        {".gap 0x20001000 : { *(.gap) }", "place at address 0x20001000 { section .gap };\n"},
        {"} REGION_ALIAS(\"REGION_TEXT\", FLASH); SECTIONS { .boot : { *(.boot) } > REGION_TEXT",
         "place in FLASH { section .boot };\n"},
        {".lost : { *(.lost) } > NOWHERE", ""},
        {".rodata : { *(.rodata*) } >FLASH", ""},
        {".heap : { KEEP(*(.heap)) } >RAM", ""},
        {".ARM.exidx : { *(.ARM.exidx*) } >FLASH", ""},
        {".init_array : { KEEP(*(.init_array*)) } >FLASH", ""},
        {".ctors : { KEEP(*(.ctors)) } >FLASH", ""},
        {"/DISCARD/ : { libc.a ( * ) }", ""},
        {".ARM.attributes 0 : { *(.ARM.attributes) }", ""},
    };
    const std::string memory =
        "MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 64K\n RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K\n"
        " FLASH_CFG (rx) : ORIGIN = 0x400, LENGTH = 16 }\n";
    const std::string regions =
        "define region FLASH = [0x0 size 0x10000];\ndefine region RAM = [0x20000000 size 0x2000];\n"
        "define region FLASH_CFG = [0x400 size 0x10];\n";
    for (const auto& c : cases) {
        // _estack comes after SECTIONS in the script, but its definition comes before the
        // placements in the expected output.
        LinkerScriptConversion result =
            convert(memory + "SECTIONS {\n" + c.section + "\n}\n_estack = 0x20002000;\n");
        EXPECT_EQ(body(result), regions + "define symbol _estack = 0x20002000;\n" + c.lines +
                                    "define symbol __stack_end__ = _estack;\n")
            << c.section;
    }
}

// RAM is at 0x20000000 with size 8K, so ORIGIN(RAM) and LENGTH(RAM) render as 0x20000000 and
// 0x2000. Layout-dependent values, unknown regions, compound assignments and the stack and heap
// size symbols write no line. The conditional becomes 0x400 because __x is not defined.
TEST(LinkerScriptTest, SymbolAssignments) {
    struct Case {
        const char* statement;
        const char* line;  // empty: nothing written
    } cases[] = {
        {"_estack = ORIGIN(RAM) + LENGTH(RAM);", "define symbol _estack = 0x20000000 + 0x2000;\n"},
        {"PROVIDE(_stack_top = 0x20002000);", "define symbol _stack_top = 0x20002000;\n"},
        {"PROVIDE_HIDDEN ( top = ORIGIN(RAM) );", "define symbol top = 0x20000000;\n"},
        {"size = 2K;", "define symbol size = 0x800;\n"},
        {"neg = -(0x10);", "define symbol neg = -(0x10);\n"},
        {"sh = 1 << 4;", "define symbol sh = 1 << 4;\n"},
        {"ab = ABSOLUTE(ORIGIN(RAM));", "define symbol ab = (0x20000000);\n"},
        {"other = _estack - 0x100;", "define symbol other = _estack - 0x100;\n"},
        {"cond = DEFINED(__x) ? __x : 0x400;", "define symbol cond = 0x400;\n"},
        {"loc = .;", ""},
        {"al = ALIGN(8);", ""},
        {"bad = ORIGIN(NOPE);", ""},
        {"_Min_Heap_Size = 0x200;", ""},
        {"STACK_SIZE = 0x1000;", ""},
        {"x += 4;", ""},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(
            std::string("MEMORY { RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }\n") + c.statement + "\n");
        std::string text = body(result);
        // Drops the region line. The trailing __stack_end__ definition is removed only when
        // present, so that only the case's own line is compared.
        text = text.substr(text.find('\n') + 1);  // after the region line
        const std::string tail = "define symbol __stack_end__ = _estack;\n";
        if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            text.resize(text.size() - tail.size());
        EXPECT_EQ(text, c.line) << c.statement;
    }
}

// Sizes come from _Min_Stack_Size and _Min_Heap_Size or from STACK_SIZE and HEAP_SIZE. The vector
// symbol follows the cases: g_pfnVectors with the _Min_ names or when the script names it, and
// __isr_vector otherwise. The fourth case shows ENTRY(__isr_vector) winning over the _Min_ names.
TEST(LinkerScriptTest, StackHeapSizesAndVectorSymbol) {
    struct Case {
        const char* script;
        std::optional<uint64_t> stack, heap;
        const char* vectors;
    } cases[] = {
        {"_Min_Heap_Size = 0x200; _Min_Stack_Size = 1024;", 1024, 0x200, "g_pfnVectors"},
        {"HEAP_SIZE = DEFINED(__heap_size__) ? __heap_size__ : 0x0400;\nSTACK_SIZE = 8K;", 8192, 0x400,
         "__isr_vector"},
        {"STACK_SIZE = 0x800; /* uses g_pfnVectors */ g = g_pfnVectors;", 0x800, std::nullopt,
         "g_pfnVectors"},
        {"_Min_Stack_Size = 0x400; ENTRY(__isr_vector)", 0x400, std::nullopt, "__isr_vector"},
        {"HEAP_SIZE = unknown_symbol;", std::nullopt, std::nullopt, "__isr_vector"},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(c.script);
        EXPECT_EQ(result.stackSize, c.stack) << c.script;
        EXPECT_EQ(result.heapSize, c.heap) << c.script;
        EXPECT_EQ(result.vectorTableSymbol, c.vectors) << c.script;
        auto properties = propertyMap(result);
        EXPECT_EQ(properties.count("arm_linker_stack_size"), c.stack ? 1u : 0u) << c.script;
        if (c.stack) {
            EXPECT_EQ(properties["arm_linker_stack_size"], std::to_string(*c.stack));
        }
    }
}

// Arithmetic that overflows 64 bits used to wrap: sixty-four doublings made
// a stack of 0. Such a size, or one past 32 bits, is not set, with a warning.
TEST(LinkerScriptTest, StackAndHeapSizesThatDoNotFitAreReported) {
    auto chain = [](const char* step) {
        std::string script = "s0 = 1;\n";
        for (int i = 1; i <= 64; ++i) {
            const std::string previous = "s" + std::to_string(i - 1);
            std::string expression = step;
            for (size_t at; (at = expression.find('x')) != std::string::npos;)
                expression.replace(at, 1, previous);
            script += "s" + std::to_string(i) + " = " + expression + ";\n";
        }
        return script + "_Min_Stack_Size = s64;\n";
    };
    std::string doublingsOfOneName = "s = 1;\n";
    // The 64th doubling overflows, so the last value s had was 2^63. Dividing 2^63 by 0x8000000000
    // (2^39) would give 2^24, which fits in 32 bits. The test checks that this value is not used.
    for (int i = 1; i <= 64; ++i) doublingsOfOneName += "s = s + s;\n";
    struct Case {
        std::string script;
        std::string warning;
    } cases[] = {
        {chain("x * 2"),
         "line 66: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
        {chain("x + x"),
         "line 66: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
        {chain("x << 1"),
         "line 66: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
        {"HEAP_SIZE = 0x100000000;",
         "line 1: HEAP_SIZE is not a constant of at most 32 bits; "
         "arm_linker_heap_size is not set"},
        // A symbol whose last assignment did not evaluate has no value: its
        // earlier one (2^63 here, or 0x400) made a plausible wrong size.
        {doublingsOfOneName + "s = s / 0x8000000000;\n_Min_Stack_Size = s;\n",
         "line 67: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
        {"s = 0x400;\ns = s + UNKNOWN;\n_Min_Stack_Size = s;\n",
         "line 3: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
        // The last assignment of the size counts, as it does for the linker.
        {"_Min_Stack_Size = 0x400;\n_Min_Stack_Size = UNKNOWN;\n",
         "line 2: _Min_Stack_Size is not a constant of at most 32 bits; "
         "arm_linker_stack_size is not set"},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(c.script);
        EXPECT_EQ(result.stackSize, std::nullopt);
        EXPECT_EQ(result.heapSize, std::nullopt);
        EXPECT_NE(std::find(result.warnings.begin(), result.warnings.end(), c.warning), result.warnings.end())
            << ::testing::PrintToString(result.warnings);
        EXPECT_EQ(propertyMap(result).count("arm_linker_stack_size"), 0u);
    }
    // A short chain gives its value.
    std::string fits = chain("x * 2");
    // Pointing _Min_Stack_Size at s3 instead gives 1 * 2 * 2 * 2 = 8.
    fits.replace(fits.rfind("s64"), 3, "s3");
    EXPECT_EQ(convert(fits).stackSize, 8u);
}

// The vector table symbol is g_pfnVectors or __isr_vector, never a section
// name: the one the script keeps or defines, else the one of its family.
TEST(LinkerScriptTest, VectorSymbolComesFromTheScript) {
    // The region names RAM and ROM are deliberately not FLASH, so the choice of vector symbol
    // cannot lean on a familiar region name.
    const std::string memory =
        "MEMORY { RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K\n ROM (rx) : ORIGIN = 0, LENGTH = 64K }\n";
    struct Case {
        std::string sections;
        const char* vectors;
        const char* warning;  // part of the one warning about the choice; empty: none
    } cases[] = {
        // Flash starts with a boot-configuration block: its section is no symbol.
        {"SECTIONS {\n .boot_hdr : { KEEP(*(.boot_hdr.conf)) } > ROM\n"
         " .isr : { KEEP(*(.isr_vector)) } > ROM\n .text : { *(.text*) } > ROM\n}",
         "__isr_vector", ""},
        {"SECTIONS {\n .ramvec : { KEEP(*(.ram_vectors)) } > RAM\n .text : { KEEP(*(.vectors .vectors.*)) "
         "*(.text*) } > ROM\n}",
         "__isr_vector", "linker_keep_symbols guessed as __isr_vector"},
        {"SECTIONS { .text : { *(.text*) } > ROM .isr : { KEEP(*(.isr_vector)) } > ROM }", "__isr_vector",
         ""},
        {"_Min_Stack_Size = 0x400; SECTIONS { .isr_vector : { KEEP(*(.isr_vector*)) } >ROM }", "g_pfnVectors",
         ""},
        // A kept symbol wins over one only named.
        {"ENTRY(__isr_vector) SECTIONS { .text : { KEEP(*(g_pfnVectors)) *(.text) } > ROM }", "g_pfnVectors",
         ""},
        {"SECTIONS { .text : { KEEP(*(.init)) *(.text) } > RAM }", "__isr_vector",
         "linker_keep_symbols guessed as __isr_vector"},
        {"SECTIONS { .text : { *(.text*) } > ROM }", "__isr_vector",
         "no vector table (section .isr_vector, g_pfnVectors or __isr_vector) in the script; "
         "linker_keep_symbols guessed as __isr_vector"},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(memory + c.sections);
        EXPECT_EQ(result.vectorTableSymbol, c.vectors) << c.sections;
        std::string about;
        // All warnings that mention "vector table" are concatenated, so an expected text is
        // matched as a substring, and an empty expectation means no such warning exists.
        for (const auto& w : result.warnings)
            if (w.find("vector table") != std::string::npos) about += w;
        if (*c.warning)
            EXPECT_NE(about.find(c.warning), std::string::npos) << c.sections << " => " << about;
        else
            EXPECT_EQ(about, "") << c.sections;
    }
}

// Statements with no counterpart in the configuration are reported with their
// line; alignment of the location counter is not worth a word.
TEST(LinkerScriptTest, UnconvertedStatementsAreReportedWithTheirLine) {
    LinkerScriptConversion result = convert(
        "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
        "RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }\n"
        "_estack = ORIGIN(RAM) + LENGTH(RAM);\n"
        "SECTIONS {\n"
        "  .isr_vector : { . = ALIGN(4); KEEP(*(.isr_vector)) } > FLASH\n"
        "  .text : { *(.text*) . = . + 0x100; _etext = .; } > FLASH\n"
        "  _sidata = LOADADDR(.data);\n"
        "  .data : { _sdata = .; *(.data*)\n"
        "    _edata = .; } > RAM AT > FLASH\n"
        "  .heap (NOLOAD) : { __end__ = .; . = . + 0x400; __HeapLimit = .; } > RAM\n"
        "  . += 4;\n"
        "}\n");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "line 6: assignment to the location counter ('=') not converted",
                  "line 11: assignment to the location counter ('+=') not converted",
                  "line 6: symbol _etext in section .text depends on the layout; not converted",
                  "line 7: symbol _sidata takes a load address (LOADADDR); not converted",
                  "line 8: symbols _sdata, _edata in section .data depend on the layout; not "
                  "converted",
                  "line 10: section .heap reserves heap or stack space; its statements are not "
                  "converted (the heap and stack blocks are sized by arm_linker_heap_size and "
                  "arm_linker_stack_size)",
              }));
}

TEST(LinkerScriptTest, RealisticScriptsConvertToTheExpectedConfiguration) {
    struct Case {
        const char* script;
        const char* include;
        const char* vectors;
        uint64_t stack, heap;
    } cases[] = {
        {"stm32f407_flash.ld", nullptr, "g_pfnVectors", 0x400, 0x200},
        {"nrf52840_xxaa.ld", "nrf_common.ld", "__isr_vector", 0x2000, 0x2000},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The nrf case also copies its included file, because convertLinkerScriptFile looks up
        // INCLUDE names beside the script.
        const std::string script = dir.copy(c.script);
        if (c.include) dir.copy(c.include);
        LinkerScriptConversion result = convertLinkerScriptFile(script);
        const std::string icf = readFileText(
            dir.file(std::string(c.script).replace(std::string(c.script).size() - 3, 3, ".icf")));
        EXPECT_EQ(icf,
                  readFileText(testdata(std::string(c.script).substr(0, std::string(c.script).size() - 3) +
                                        ".icf.expected")))
            << c.script;
        // The file on disk and the returned icfText must be identical.
        EXPECT_EQ(icf, result.icfText);
        EXPECT_EQ(result.vectorTableSymbol, c.vectors);
        EXPECT_EQ(result.stackSize, c.stack);
        EXPECT_EQ(result.heapSize, c.heap);
    }
}

TEST(LinkerScriptTest, SetsPropertiesOnTheCommonConfiguration) {
    TempDir dir;
    const std::string script = dir.copy("stm32f407_flash.ld");
    ProjectElement project(kProjectElement);
    project.setProperty("Name", "App");
    // An option set beforehand lets the check show the converter's option appended after it with
    // ";" rather than replacing it.
    project.setPropertyInConfiguration("Common", "linker_additional_options", "--gc-sections");
    ASSERT_TRUE(convertLinkerScript(project, script));
    ProjectElement* common = project.configuration("Common");
    ASSERT_NE(common, nullptr);
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"arm_linker_stack_size", "1024"},
        {"arm_linker_heap_size", "512"},
        {"link_linker_script_file", dir.file("stm32f407_flash.icf")},
        {"linker_keep_symbols", "g_pfnVectors"},
        {"linker_supply_memory_segments", "No"},
        {"linker_printf_width_precision_supported", "Yes"},
        {"linker_output_format", "hex"},
        {"linker_section_placements_segments",
         "CCMRAM RWX 0x10000000 0x10000;RAM RWX 0x20000000 0x20000;FLASH RX 0x8000000 0x100000"},
        {"arm_simulator_memory_simulation_parameter",
         "RWX,0x10000000,0x10000,CDCDCDCD;RWX,0x20000000,0x20000,CDCDCDCD;RX,0x8000000,0x100000,FFFFFFFF"},
        {"linker_additional_options", "--gc-sections;--no-auto-es-region-symbols"},
    };
    for (const auto& c : cases) EXPECT_EQ(common->propertyValue(c.name), c.value) << c.name;
    // Converting again does not add the option twice.
    ASSERT_TRUE(convertLinkerScript(project, script));
    EXPECT_EQ(common->propertyValue("linker_additional_options"),
              "--gc-sections;--no-auto-es-region-symbols");
}

TEST(LinkerScriptTest, FailureMessages) {
    // Each failure must leave the project without a "Common" configuration, showing that
    // properties are set only after a successful conversion.
    TempDir dir;
    ProjectElement project(kProjectElement);
    std::string error;
    const std::string missing = dir.file("missing.ld");
    EXPECT_FALSE(convertLinkerScript(project, missing, &error));
    EXPECT_EQ(error, "Cannot open " + missing + " for reading");
    EXPECT_EQ(project.configuration("Common"), nullptr);  // nothing converted

    // The ".icf" path is taken by a directory, so it cannot be written.
    const std::string script = dir.copy("stm32f407_flash.ld");
    std::filesystem::create_directory(dir.file("stm32f407_flash.icf"));
    EXPECT_FALSE(convertLinkerScript(project, script, &error));
    EXPECT_EQ(error, "Cannot open " + dir.file("stm32f407_flash.icf") + " for writing");
    EXPECT_EQ(project.configuration("Common"), nullptr);

    // A directory, or a file far larger than any script, is not read at all.
    EXPECT_FALSE(convertLinkerScript(project, dir.file("stm32f407_flash.icf"), &error));
    EXPECT_EQ(error, "Cannot open " + dir.file("stm32f407_flash.icf") + " for reading");
    const std::string huge = dir.file("huge.ld");
    // One byte over kMaxScriptBytes (2 << 20, which is 2 MiB) is enough to be refused, with the
    // message shown below.
    writeFileAtomic(huge, std::string(LinkerScriptConverter::kMaxScriptBytes + 1, ' '));
    EXPECT_FALSE(convertLinkerScript(project, huge, &error));
    EXPECT_EQ(error, huge + ": linker script larger than 2 MB");

    // A C file is not a linker script: nothing is written.
    const std::string source = dir.file("main.c");
    writeFileAtomic(source, std::string("int main(void) { return 0; }\n"));
    EXPECT_FALSE(convertLinkerScript(project, source, &error));
    EXPECT_EQ(error, source + ": no MEMORY or SECTIONS command; not a GNU ld linker script");
    // The file is rejected before anything is written, so no main.icf appears.
    EXPECT_FALSE(std::filesystem::exists(dir.file("main.icf")));

    // A script whose configuration would be itself, by name or through a link.
    const std::string text = readFileText(testdata("stm32f407_flash.ld"));
    // board.icf maps to itself by name. linked.ld maps to linked.icf, a symlink created to point
    // back at linked.ld. In both cases the script must be refused, and its text must stay
    // unchanged.
    for (const char* name : {"board.icf", "linked.ld"}) {
        const std::string input = dir.file(name);
        writeFileAtomic(input, text);
        if (std::string(name) == "linked.ld") std::filesystem::create_symlink(input, dir.file("linked.icf"));
        EXPECT_FALSE(convertLinkerScript(project, input, &error)) << name;
        EXPECT_NE(error.find("would be written over the script itself"), std::string::npos) << error;
        EXPECT_EQ(readFileText(input), text) << name;
    }
    EXPECT_EQ(project.configuration("Common"), nullptr);
}

// ".lds" is replaced and a name without an extension gets ".icf" appended. A dot in a directory
// name is not an extension. "/p/.ld" is a dotfile name with no extension, so ".icf" is appended to
// it.
TEST(LinkerScriptTest, IcfPathIsBesideTheScript) {
    struct Case {
        const char* script;
        const char* icf;
    } cases[] = {{"/p/app.ld", "/p/app.icf"},
                 {"dir.v2/link", "dir.v2/link.icf"},
                 {"x.lds", "x.icf"},
                 {"/p/.ld", "/p/.ld.icf"}};
    for (const auto& c : cases) EXPECT_EQ(icfPathForScript(c.script), c.icf) << c.script;
}

TEST(LinkerScriptTest, HostileScriptsEndCleanly) {
    // 100000 "(" is far beyond kMaxExpressionDepth, so the reader must give up instead of
    // recursing that deep.
    const std::string deep(100000, '(');
    struct Case {
        std::string script;
    } cases[] = {
        {"x = " + deep + "1;"},
        {"MEMORY { R (rx) : ORIGIN = " + deep + ", LENGTH = 1 }"},
        {"SECTIONS { .a : { " + std::string(50000, '{') + " } }"},
        {"SECTIONS { .a : { KEEP(" + deep + " } }"},
        {"MEMORY { R (rx) : ORIGIN = 99999999999999999999999, LENGTH = 0xFFFFFFFFFFFFFFFFFF }"},
        {"x = 1 / 0; y = 5 % (2 - 2);"},
        {"SECTIONS { .a : { *(.a) } > "},
        {"MEMORY {"},
        {"PROVIDE(x = "},
        {"INCLUDE"},
        {std::string("\0\xff\x01 } ) ; = : > AT", 17)},
    };
    for (const auto& c : cases) {
        LinkerScriptConversion result = convert(c.script);
        // The only requirement for each case is that conversion returns and its text still begins
        // with the memory header.
        EXPECT_EQ(result.icfText.rfind("define memory with size = 4G;\n\n", 0), 0u);
    }
}

TEST(LinkerScriptTest, IncludesAreReadThroughTheReaderAndBounded) {
    int reads = 0;
    // The reader counts its calls. mem.ld supplies a region, self.ld includes itself endlessly,
    // and every other name fails to read.
    LinkerScriptConverter converter([&reads](const std::string& name, std::string& text) {
        ++reads;
        if (name == "mem.ld")
            text = "MEMORY { RAM (rw) : ORIGIN = 0x20000000, LENGTH = 4K }";
        else if (name == "self.ld")
            text = "INCLUDE self.ld\nloop = 1;";
        else
            return false;
        return true;
    });
    LinkerScriptConversion result =
        converter.convert("INCLUDE mem.ld\nINCLUDE missing.ld\nINCLUDE self.ld\n");
    ASSERT_EQ(result.regions.size(), 1u);
    EXPECT_EQ(result.regions[0].name, "RAM");
    // self.ld's recursion must stop within kMaxIncludes, plus the three INCLUDE lines at the top
    // level.
    EXPECT_LE(reads, LinkerScriptConverter::kMaxIncludes + 3);
    bool missingWarned = false;
    // A failed read gives a warning naming the file, while the region from mem.ld is still
    // converted.
    for (const auto& w : result.warnings) missingWarned |= w.find("missing.ld") != std::string::npos;
    EXPECT_TRUE(missingWarned);
}

}  // namespace
}  // namespace orrin
