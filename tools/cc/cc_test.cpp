/*
 * Tests the cc driver and its helpers with GoogleTest. Most driver tests go through dryRun, which
 * prints the GNU commands that a driver command line maps to, without running them, and compares
 * that text. Tests of library selection, linker-invocation parsing and the direct linker command
 * call those functions with hand-built inputs. Linker-script tests load XML fixtures found through
 * ORRIN_SOURCE_DIR. Tests that need real files create them under GoogleTest's temporary directory
 * first.
 */
#include "CcError.h"
#include "CcOptions.h"
#include "CommandPlan.h"
#include "Driver.h"
#include "FormattedIo.h"
#include "HelperTools.h"
#include "LinkerScriptWriter.h"
#include "MemoryUsage.h"
#include "base/FileUtil.h"
#include "base/Process.h"
#include "builder/MemoryMap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

namespace orrin::cc {
namespace {

const std::string kFixtures = std::string(ORRIN_SOURCE_DIR) + "/tests/integration/cc_fixtures";

// The dry-run output for a driver command line, split into words as a shell
// would (double quotes group). The prefix names a tool chain that is not
// installed, so start files appear without a directory.
std::string dryRun(const std::string& arguments) {
    // Double quotes group and are removed, so the -target-options and -patch values each arrive as
    // one word.
    auto args = splitCommandWords(arguments);
    // -### makes the driver print each command on its own line instead of running it. The prefix
    // puts "x-" on every tool name in the expected text.
    args.insert(args.begin(), {"-###", "-toolchain-prefix=x-"});
    std::ostringstream out, err;
    Driver driver(parseCcArguments(args), out, err, "/nonexistent");
    // A CcError from parsing or running is not caught here. RejectsBadCommandLines relies on it
    // reaching its own catch.
    EXPECT_EQ(driver.run(), 0) << arguments;
    return out.str();
}

struct MappingCase {
    const char* arguments;
    const char* expected;
};

TEST(CcDriver, MapsOptionsOntoGnuCommandLines) {
    // Each case pairs driver words with the expected printed commands. For example, -we becomes
    // -Werror, and -depend a.d becomes -MD -MF a.d -MT a.o with the object as target. A C++
    // compile gets -fno-exceptions -fno-rtti, and the third case shows both dropping with
    // -exceptions -rtti.
    const MappingCase cases[] = {
        {"-c -xc -g -DX=1 -UY -Iinc -isystem sys -depend a.d -Wc,-O2 -we a.c -o a.o",
         "x-gcc -c -x c -g -Werror -DX=1 -UY -Iinc -isystem sys -MD -MF a.d -MT a.o -O2 a.c -o a.o\n"},
        {"-c -xc++ -w a.cpp -o a.o", "x-g++ -c -x c++ -w -fno-exceptions -fno-rtti a.cpp -o a.o\n"},
        {"-c -xc++ -exceptions -rtti a.cpp -o a.o", "x-g++ -c -x c++ a.cpp -o a.o\n"},
        {"-c -xasm -Wa,-adhln start.s -o start.o",
         "x-gcc -c -x assembler-with-cpp -Wa,-adhln start.s -o start.o\n"},
        {"-c -xc -Rc,.fast -Rz,.noinit a.c -o a.o",
         "x-gcc -c -x c a.c -o a.o\nx-objcopy --rename-section .text=.fast --rename-section .bss=.noinit "
         "a.o\n"},
        {"-ar -o lib.a a.o b.o", "x-ar rcs lib.a.tmp a.o b.o\n"},
        {"-Tlink.ld a.o -o p.elf",
         "x-gcc -nostartfiles -T link.ld -Wl,--print-memory-usage crti.o crtbegin.o a.o -lm crtend.o crtn.o "
         "-o p.elf\n"},
        // A tool chain that cannot be asked gets no specs of the driver's.
        {"-Tl.ld -printf=d -scanf=d a.o -o p.elf",
         "x-gcc -nostartfiles -T l.ld -Wl,--print-memory-usage crti.o crtbegin.o a.o -lm crtend.o crtn.o "
         "-o p.elf\n"},
        {"-Tl.ld -exceptions a.o -o p.elf",
         "x-g++ -nostartfiles -T l.ld -Wl,--print-memory-usage crti.o crtbegin.o a.o -lm crtend.o crtn.o -o "
         "p.elf\n"},
        {"-Tl.ld -l- -M -we -dFOO=1 -dBAR -KKeepMe -Wl,--gc-sections a.o -o out/p.elf",
         "x-gcc -nostdlib -T l.ld -Wl,-Map=out/p.map -Wl,--defsym=FOO=1 -Wl,--defsym=BAR=1 "
         "-Wl,--undefined=KeepMe "
         "-Wl,--fatal-warnings -Wl,--print-memory-usage a.o -Wl,--gc-sections -o out/p.elf\n"},
        {"-target-options=\"-mcpu=cortex-m3 -mthumb\" -c -xc a.c -o a.o",
         "x-gcc -mcpu=cortex-m3 -mthumb -c -x c a.c -o a.o\n"},
        {"-Tl.ld -l- -Fhex -patch \"sign --key k p.elf\" a.o -o p.elf",
         "x-gcc -nostdlib -T l.ld -Wl,--print-memory-usage a.o -o p.elf\nsign --key k p.elf\n"
         "# load file p.hex (hex)\n"},
    };
    // In the link cases, a -T link without -l- puts crti.o and crtbegin.o before the inputs and
    // -lm, crtend.o and crtn.o after them. With -l-, the link gets -nostdlib instead, and -M
    // writes the map beside the output as out/p.map.
    for (const auto& c : cases) EXPECT_EQ(dryRun(c.arguments), c.expected) << c.arguments;
}

TEST(CcDriver, CLibraryFromTargetOptionsOrWhatTheToolChainHas) {
    // Fields are in declaration order: nanoSpecs, nosysSpecs, picolibcSpecs, libc. The ARM set has
    // all but picolibc, and the RISC-V set has only picolibc.specs.
    const ToolchainLibraries armNewlib{true, true, false, true};
    const ToolchainLibraries riscvPicolibc{false, false, true, false};
    // Two flags per use, and printfOnly sets only the first.
    const FormattedIoUse none{false, false}, printfOnly{true, false}, both{true, true};
    struct Case {
        const char* arguments;
        ToolchainLibraries available;
        FormattedIoUse use;
        const char* expected;  // the words after the target options, before -nostartfiles
    } cases[] = {
        // Integer formatted I/O fits newlib's small library; the stubs let
        // a program with no system layer of its own link.
        {"-printf=ip -scanf=ic", armNewlib, both, "--specs=nano.specs --specs=nosys.specs"},
        // Floating-point conversions are pulled in only for a program that
        // has formatted I/O (the defaults: -printf=f -scanf=).
        {"-printf=f -scanf=", armNewlib, none, "--specs=nano.specs --specs=nosys.specs"},
        {"-printf=f -scanf=", armNewlib, printfOnly,
         "--specs=nano.specs --specs=nosys.specs -u _printf_float"},
        {"-printf=d -scanf=d", armNewlib, both,
         "--specs=nano.specs --specs=nosys.specs -u _printf_float -u _scanf_float"},
        // long long and wide characters need the full library.
        {"-printf=llp -scanf=i", armNewlib, both, "--specs=nosys.specs"},
        {"-printf=iw", armNewlib, both, "--specs=nosys.specs"},
        {"", armNewlib, both, "--specs=nosys.specs"},
        // The user's specs choose: a system layer keeps the driver's C
        // library choice, a C library replaces it.
        {"-target-options=--specs=rdimon.specs -printf=f", armNewlib, both,
         "--specs=rdimon.specs --specs=nano.specs -u _printf_float"},
        {"-target-options=--specs=nano.specs -printf=ll", armNewlib, both, "--specs=nano.specs"},
        // A tool chain without nano.specs or a C library of its own: picolibc,
        // whose small conversions are chosen by a link-time macro.
        {"-target-options=-march=rv32imac -printf=f -scanf=", riscvPicolibc, both,
         "-march=rv32imac --specs=picolibc.specs"},
        {"-target-options=\"-march=rv32imac --specs=picolibc.specs --oslib=semihost\" -printf=i -scanf=i",
         riscvPicolibc, both,
         "-march=rv32imac --specs=picolibc.specs --oslib=semihost -DPICOLIBC_INTEGER_PRINTF_SCANF"},
        {"-target-options=\"--specs=picolibc.specs -DPICOLIBC_DOUBLE_PRINTF_SCANF\" -printf=i", riscvPicolibc,
         both, "--specs=picolibc.specs -DPICOLIBC_DOUBLE_PRINTF_SCANF"},
        // Nothing known about the tool chain: nothing added.
        {"-printf=f", ToolchainLibraries{}, both, ""},
    };
    for (const auto& c : cases) {
        CcOptions options = parseCcArguments(splitCommandWords(c.arguments));
        auto words = librarySelectionOptions(options, c.available, c.use);
        // For every case here the words end in -nostartfiles. The test checks it and drops it, so
        // `expected` holds only the library words.
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back(), "-nostartfiles") << c.arguments;
        words.pop_back();
        EXPECT_EQ(commandText(words), c.expected) << c.arguments;
    }
    // With -l-, only -nostdlib is left, with neither specs nor -nostartfiles, even though the tool
    // chain has newlib.
    CcOptions none_ = parseCcArguments({"-l-", "-printf=f"});
    EXPECT_EQ(commandText(librarySelectionOptions(none_, armNewlib, both)), "-nostdlib");
}

TEST(CcDriver, LibraryFoldersAndToolMessages) {
    std::string dir = ::testing::TempDir() + "cc_folders";
    makeDirectories(dir + "/lib/thumb");
    makeDirectories(dir + "/gcc");
    writeFileAtomic(dir + "/lib/nano.specs", "");
    writeFileAtomic(dir + "/lib/thumb/libc.a", "!<arch>\n");
    // The libraries list begins with '=', which librarySearchDirectories drops. The install and
    // programs lines are ignored.
    auto dirs = librarySearchDirectories("install: /gcc/\nprograms: =/p/\nlibraries: =" + dir +
                                         "/gcc/:" + dir + "/lib/thumb/:" + dir + "/lib/\n");
    EXPECT_EQ(dirs, (std::vector<std::string>{dir + "/gcc/", dir + "/lib/thumb/", dir + "/lib/"}));
    ToolchainLibraries found = librariesIn(dirs);
    // nano.specs and libc.a sit in different folders and both are found, because any one folder
    // sets a flag.
    EXPECT_TRUE(found.nanoSpecs && found.libc);
    EXPECT_FALSE(found.nosysSpecs || found.picolibcSpecs);
    // A failed query shows what the tool said, not its report of what it would run.
    EXPECT_EQ(
        toolMessage("Using built-in specs.\nCOLLECT_GCC=x-gcc\n \"/x/collect2\" -o a\n"
                    "x-gcc: fatal error: cannot read spec file 'nano.specs': No such file or directory\n"
                    "compilation terminated.\n"),
        "x-gcc: fatal error: cannot read spec file 'nano.specs': No such file or directory\n"
        "compilation terminated.");
}

TEST(CcDriver, FormattedIoFamilies) {
    // Variants with s, v, _r, __wrap_ or a trailing i count as printf names. _printf_float and
    // printf_helper do not, and neither does scanf.
    for (const char* name : {"printf", "sprintf", "vsnprintf", "_vfiprintf_r", "__wrap_printf", "siprintf"})
        EXPECT_TRUE(isPrintfName(name)) << name;
    for (const char* name : {"puts", "_printf_float", "printf_helper", "scanf"})
        EXPECT_FALSE(isPrintfName(name)) << name;
    for (const char* name : {"sscanf", "_vfscanf_r", "scanf"}) EXPECT_TRUE(isScanfName(name)) << name;
    EXPECT_FALSE(isScanfName("_scanf_float"));
}

TEST(CcDriver, TargetOptionsOptionKeepsQuotedWords) {
    // A single argument whose value splits at spaces outside double quotes. The quotes around
    // -DNAME=a b are removed.
    auto options = parseCcArguments({"-target-options=-mcpu=cortex-m3 -mthumb \"-DNAME=a b\""});
    EXPECT_EQ(options.targetOptions, (std::vector<std::string>{"-mcpu=cortex-m3", "-mthumb", "-DNAME=a b"}));
}

TEST(CcDriver, DistccGoesInFrontOfCompiles) {
    CcOptions options = parseCcArguments({"-c", "-xc", "a.c", "-o", "a.o"});
    // An empty directory makes program() return the bare prefixed name. With the last
    // compileCommand argument true, distcc goes in front of that name.
    Toolchain toolchain("arm-none-eabi-", "");
    auto command = compileCommand(options, toolchain, "a.c", "a.o", true);
    ASSERT_GE(command.size(), 2u);
    EXPECT_EQ(command[0], "distcc");
    EXPECT_EQ(command[1], "arm-none-eabi-gcc");
}

TEST(CcDriver, RejectsBadCommandLines) {
    // Each case must throw CcError with exactly this text. An accepted line is reported, and the
    // remaining cases still run.
    const std::pair<const char*, const char*> cases[] = {
        {"-frobnicate a.c", "unknown option -frobnicate: write -Wc,-frobnicate"},
        {"--frobnicate a.c", "unknown option --frobnicate"},
        // gcc's spellings get the driver's.
        {"-Wall a.c", "unknown option -Wall: write -Wc,-Wall"},
        {"-O2 a.c", "unknown option -O2: write -Wc,-O2"},
        {"-std=c11 a.c", "unknown option -std=c11: write -Wc,-std=c11"},
        {"-mcpu=cortex-m4 a.c",
         "unknown option -mcpu=cortex-m4: write -target-options=\"... -mcpu=cortex-m4\" (every compile, "
         "assemble and link)"},
        {"-flto a.c",
         "unknown option -flto: write -Wc,-flto (the link of IR objects then runs link-time "
         "optimisation)"},
        {"-Lout a.o", "unknown option -Lout: write -Wl,-Lout"},
        {"-lm a.o", "unknown option -lm: write -Wl,-lm"},
        {"-nostdlib a.o", "unknown option -nostdlib: write -l-"},
        {"-c a.c -o", "missing argument to -o"},
        {"-Tl.ld -printf=q a.o", "invalid -printf= level 'q'"},
        {"-Tl.ld -scanf=ip a.o", "invalid -scanf= level 'ip'"},
        {"-Tl.ld -Fpdf a.o", "unknown output format 'pdf' (hex, lst, srec, bin, txt, tek)"},
        {"a.o -o p.elf",
         "no section placement: give -placement FILE (with -memorymap or -placementsegments) or -T SCRIPT"},
        {"-placement p.xml a.o -o p.elf",
         "no memory segments: give -memorymap FILE or -placementsegments SEGMENTS"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            dryRun(arguments);
            ADD_FAILURE() << arguments << " was accepted";
        } catch (const CcError& e) {
            EXPECT_EQ(std::string(e.what()), message) << arguments;
        }
    }
}

TEST(CcDriver, MissingToolChainIsNamed) {
    // Nothing exists under /nonexistent, so program() falls back to the bare name and available()
    // searches PATH for it.
    Toolchain toolchain("no-such-target-", "/nonexistent");
    EXPECT_FALSE(toolchain.available());
    try {
        toolchain.requireCompiler();
        FAIL();
    } catch (const CcError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "no-such-target-gcc not found: install the GNU tool chain or set build_toolchain_directory"));
    }
}

TEST(CcDriver, LoadFileFormatsAndExtensions) {
    // Kinds compare without case, "ihex" maps to "hex", and "elf" is not a load-file kind, so it
    // gives empty.
    EXPECT_EQ(loadFileKind("hex"), "hex");
    EXPECT_EQ(loadFileKind("SREC"), "srec");
    EXPECT_EQ(loadFileKind("ihex"), "hex");
    EXPECT_EQ(loadFileKind("elf"), "");
    // Only the last path component's extension is replaced. A dot in a directory name, or at the
    // start of a file name, is no extension, so the new one is appended.
    EXPECT_EQ(replaceExtension("out/p.elf", ".hex"), "out/p.hex");
    EXPECT_EQ(replaceExtension("out.d/prog", ".ld"), "out.d/prog.ld");
    EXPECT_EQ(replaceExtension(".hidden", ".ld"), ".hidden.ld");
}

TEST(CcDriver, CommandTextQuotesForTheShell) {
    // Words holding a space or quote are wrapped in single quotes, and a quote inside becomes '\''
    // (close, escaped quote, reopen).
    EXPECT_EQ(commandText({"gcc", "-DNAME=a b", "it's", "-o", "x.o"}), "gcc '-DNAME=a b' 'it'\\''s' -o x.o");
}

// Loads the fixture memory map with the given macros, and a placement from text with fixed stack
// and heap sizes. Errors name placement.xml, as RejectsWhatCannotBePlaced expects.
std::string scriptFor(const std::string& memoryMacros, const std::string& placementText) {
    MemoryMap map;
    EXPECT_TRUE(map.load(kFixtures + "/memory_map.xml", memoryMacros)) << map.errorMessage();
    MemoryMap placement;
    EXPECT_TRUE(placement.loadText(placementText, "STACK_SIZE=0x800;HEAP_SIZE=0x400"))
        << placement.errorMessage();
    return writeLinkerScript(regionsFromMemoryMap(map), placement, "placement.xml");
}

TEST(LinkerScriptWriter, RegionsSectionsAndRunLocations) {
    MemoryMap placementMap;
    // Macro lists are NAME=VALUE pairs separated by ';'.
    ASSERT_TRUE(placementMap.load(kFixtures + "/placement.xml", "STACK_SIZE=0x800;HEAP_SIZE=0x400"));
    MemoryMap map;
    ASSERT_TRUE(map.load(kFixtures + "/memory_map.xml", "FLASH_SIZE=0x40000"));
    auto regions = regionsFromMemoryMap(map);
    // The fixture yields three sized segments: FLASH is read-execute with 0x40000 bytes from the
    // macro, and the next one is read-write-execute.
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].name, "FLASH");
    EXPECT_EQ(regions[0].attributes, "rx");
    EXPECT_EQ(regions[0].size, 0x40000u);
    EXPECT_EQ(regions[1].attributes, "rwx");

    std::string script = writeLinkerScript(regions, placementMap, "placement.xml");
    // Fragments are looked for anywhere in the script: region lines, KEEP for vectors, a fill
    // after the region, AT > FLASH for data loaded from flash, NOLOAD for bss, and symbols built
    // from section addresses.
    for (const char* expected : {
             "FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x00040000",
             "SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00010000",
             "KEEP(*(.vectors .vectors.*))",
             "} > FLASH =0x000000FF",     // .rodata with its fill
             "} > SRAM AT > FLASH",       // .data runs in SRAM, loads from FLASH
             ".bss (NOLOAD) : ALIGN(4)",  // not loaded
             "*(.bss .bss.* .gnu.linkonce.b.* COMMON .sbss .sbss.* .scommon)",
             ". += 0x00000800;",  // stack size from the macro
             "__stack_top = ADDR(.stack) + SIZEOF(.stack);",
             "__data_load_start__ = LOADADDR(.data);",
             "PROVIDE_HIDDEN(__init_array_start = .);",
         })
        EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
    // Sections keep the placement's order.
    EXPECT_LT(script.find(".vectors :"), script.find(".text :"));
    // The heap follows bss because the placement lists them in that order.
    EXPECT_LT(script.find(".bss (NOLOAD)"), script.find(".heap (NOLOAD)"));
    // Regions come in first-use order, each listed once although several sections use it.
    EXPECT_EQ(placementRegions(placementMap), (std::vector<std::string>{"FLASH", "SRAM"}));
}

TEST(LinkerScriptWriter, RejectsWhatCannotBePlaced) {
    // The cases are a load segment and a runin segment that the map lacks, a section name that a
    // script cannot hold, and a fill that is not a number.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<Root><MemorySegment name="CCM"><ProgramSection name=".fast"/></MemorySegment></Root>)",
         "placement.xml: the section placement names memory segment 'CCM', which the memory map does not "
         "define"},
        {R"(<Root><MemorySegment name="FLASH"><ProgramSection name=".data" runin="DTCM"/></MemorySegment></Root>)",
         "placement.xml: the section placement names memory segment 'DTCM', which the memory map does not "
         "define"},
        {R"(<Root><MemorySegment name="FLASH"><ProgramSection name=".x } INCLUDE evil"/></MemorySegment></Root>)",
         "placement.xml: invalid section name '.x } INCLUDE evil'"},
        {R"(<Root><MemorySegment name="FLASH"><ProgramSection name=".x" fill="lots"/></MemorySegment></Root>)",
         "placement.xml: section '.x': invalid fill 'lots'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            scriptFor("FLASH_SIZE=0x40000", text);
            ADD_FAILURE() << text;
        } catch (const CcError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(LinkerScriptWriter, SegmentListWithoutMemoryMap) {
    // Entries split at ';', attribute letters are lowercased, and a short hex size such as 0x5000
    // reads.
    auto regions = regionsFromSegmentList("FLASH RX 0x08000000 0x00010000;RAM RWX 0x20000000 0x5000");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].attributes, "rx");
    EXPECT_EQ(regions[0].start, 0x08000000u);
    EXPECT_EQ(regions[1].size, 0x5000u);
    // Three fields lack the attribute word, and RQ is not an attribute set that the parser
    // accepts.
    EXPECT_THROW(regionsFromSegmentList("FLASH 0x0 0x100"), CcError);
    EXPECT_THROW(regionsFromSegmentList("FLASH RQ 0x0 0x100"), CcError);
}

TEST(MemoryUsage, SummaryFromTheLinkerTable) {
    std::string rest;
    // The warning before the header and "done" after the rows go to rest, and "0 GB" reads as zero
    // bytes.
    auto rows = parseMemoryUsage(
        "warning: something\n"
        "Memory region         Used Size  Region Size  %age Used\n"
        "           FLASH:       12595 B       256 KB      4.80%\n"
        "            SRAM:          0 GB        64 KB      0.00%\n"
        "     Peripherals:          0 GB       256 MB      0.00%\n"
        "done\n",
        rest);
    EXPECT_EQ(rest, "warning: something\ndone\n");
    ASSERT_EQ(rows.size(), 3u);
    // 12595 / 1024 gives 12.3 KiB, 256 KB is 262144 bytes shown as 256 KiB, and 12595 / 262144 is
    // 4.8%.
    EXPECT_EQ(formatUsage(rows[0]), "FLASH: 12.3 KiB of 256 KiB (4.8%)");
    EXPECT_EQ(formatUsage(rows[2]), "Peripherals: 0 B of 256 MiB (0.0%)");
    // Only FLASH has used bytes. Naming two regions returns both, even though SRAM is empty.
    EXPECT_EQ(selectUsage(rows, {}).size(), 1u);  // only regions in use
    EXPECT_EQ(selectUsage(rows, {"FLASH", "SRAM"}).size(), 2u);
    EXPECT_EQ(formatBytes(1023), "1023 B");
    EXPECT_EQ(formatBytes(1536 * 1024), "1.5 MiB");
}

TEST(CcDriver, LibrariesFromTheLinkerInvocation) {
    std::string dir = ::testing::TempDir() + "cc_libs";
    makeDirectories(dir + "/a");
    makeDirectories(dir + "/b");
    writeFileAtomic(dir + "/b/libc_nano.a", "!<arch>\n");
    writeFileAtomic(dir + "/a/libgcc.a", "!<arch>\n");
    writeFileAtomic(dir + "/b/libgcc.a", "!<arch>\n");
    // -L folders are searched in order, so -lgcc resolves in a and is listed once though given
    // twice. -lmissing resolves nowhere and is left out, and the quoted -plugin-opt=-lgcc is not
    // taken as a library.
    auto libs = parseLinkerInvocation(
        " /usr/lib/gcc/collect2 -plugin /x/liblto_plugin.so \"-plugin-opt=-lgcc\" -u "
        "_printf_float -L" +
        dir + "/a -L" + dir + "/b main.o -lgcc -lc_nano -lmissing -lgcc\n");
    EXPECT_EQ(libs.libraries, (std::vector<std::string>{dir + "/a/libgcc.a", dir + "/b/libc_nano.a"}));
    EXPECT_EQ(libs.undefinedSymbols, (std::vector<std::string>{"_printf_float"}));
}

TEST(CcDriver, TheFinalLinkRunsTheLinkerTheDriverWouldRun) {
    // The driver's wrapper finds the linker in its program folders, as
    // "real-ld" before "ld"; the link's own parts replace the stand-ins and
    // the plug-in options go.
    std::string dir = ::testing::TempDir() + "cc_linker";
    makeDirectories(dir + "/bin");
    makeDirectories(dir + "/real");
    // Both linkers are empty executable shell scripts, so the search can find them.
    for (const char* program : {"/bin/ld", "/real/real-ld"}) {
        writeFileAtomic(dir + program, "#!/bin/sh\n");
        ::chmod((dir + program).c_str(), 0755);
    }
    LinkPlan plan;
    plan.startFiles = {"crti.o"};
    plan.inputs = {"a.o", "lib.a"};
    plan.endFiles = {"crtn.o"};
    plan.output = "out.elf";
    // The link_marker values mark where the plan's output, start files, inputs and end files go.
    std::string invocation = std::string(" /gcc/collect2 -plugin /p.so \"-plugin-opt=-lgcc\" -X -o ") +
                             link_marker::kOutput + " -L/lib " + link_marker::kStartFiles + " " +
                             link_marker::kInputs + " -lm " + link_marker::kEndFiles +
                             " --start-group -lc --end-group -T l.ld\n";
    // In the first case, real-ld in a later folder wins over ld in an earlier one. When only ld is
    // found, ld is used, and a folder with no linker gives an empty command. -fuse-ld=gold keeps
    // the wrapper, and a driver that names its linker directly is used without COMPILER_PATH.
    // substr(15) drops " /gcc/collect2 ".
    struct Case {
        std::string compilerPath;
        std::string invocation;
        std::string expected;  // empty: through the compiler driver
    } cases[] = {
        {dir + "/bin/:" + dir + "/real/", invocation,
         dir + "/real/real-ld -X -o out.elf -L/lib crti.o a.o lib.a -lm crtn.o --start-group -lc --end-group "
               "-T l.ld"},
        {dir + "/bin/", invocation,
         dir + "/bin/ld -X -o out.elf -L/lib crti.o a.o lib.a -lm crtn.o --start-group -lc --end-group -T "
               "l.ld"},
        {"/nonexistent/", invocation, ""},
        // Options only the wrapper understands keep it in the chain.
        {dir + "/bin/", " /gcc/collect2 -fuse-ld=gold " + invocation.substr(15), ""},
        // A driver that runs the linker itself names it.
        {"", std::string(" /opt/bin/arm-ld -o ") + link_marker::kOutput + " " + link_marker::kInputs + "\n",
         "/opt/bin/arm-ld -o out.elf a.o lib.a"},
    };
    for (const auto& c : cases) {
        // The COMPILER_PATH line gives the folders searched for the linker.
        auto libraries = parseLinkerInvocation("COMPILER_PATH=" + c.compilerPath + "\n" + c.invocation);
        Command command = directLinkerCommand(libraries, plan);
        // An empty command means the link goes through the compiler driver, so it compares as
        // empty text.
        EXPECT_EQ(command.empty() ? "" : commandText(command), c.expected) << c.invocation;
    }
}

TEST(HelperTools, HeaderFromAMemoryMap) {
    MemoryMap map;
    // The device and flash size come from macros, and FLASH_SIZE=0x100000 appears as the
    // FLASH_SIZE define.
    ASSERT_TRUE(
        map.load(std::string(ORRIN_SOURCE_DIR) + "/src/builder/testdata/memmap/stm32f4_memory_map.xml",
                 "DEVICE=STM32F407;FLASH_SIZE=0x100000"));
    // The second argument is the include-guard name, seen as #ifndef STM32F4_H.
    std::string header = memoryMapHeader(map, "STM32F4_H");
    for (const char* expected :
         {"#ifndef STM32F4_H", "#define FLASH_START 0x08000000u", "#define FLASH_SIZE 0x00100000u",
          "#define GPIOA_MODER (*(volatile uint32_t *)0x40020000u)",
          "#define GPIOA_MODER_ADDRESS 0x40020000u", "#define GPIOA_MODER_MODER0_MASK 0x00000003u"})
        EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;

    std::string dir = ::testing::TempDir() + "cc_helpers";
    makeDirectories(dir);
    std::ostringstream err;
    // An unloadable map makes mkhdr return 1 and name the file on the error stream.
    EXPECT_EQ(runMkhdr({"-DDEVICE=X", "/nonexistent.xml", dir + "/x.h"}, err), 1);
    EXPECT_NE(err.str().find("mkhdr: cannot load memory map /nonexistent.xml"), std::string::npos);
    writeFileAtomic(dir + "/in.xml", "<Root name=\"$(BOARD)\"><ifdef name=\"EXTRA\"><Extra/></ifdef></Root>");
    // xmlcp replaces $(BOARD) with the -D value and drops the ifdef block, because EXTRA is not
    // defined.
    EXPECT_EQ(runXmlcp({"-DBOARD=demo", dir + "/in.xml", dir + "/out.xml"}, err), 0) << err.str();
    std::string copied = readFileText(dir + "/out.xml");
    EXPECT_NE(copied.find("name=\"demo\""), std::string::npos) << copied;
    EXPECT_EQ(copied.find("Extra"), std::string::npos) << copied;
}

}  // namespace
}  // namespace orrin::cc
