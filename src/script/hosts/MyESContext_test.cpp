/*
 * Runs scripts in a MyESContext to test the host objects end to end. The fixture gives each test a
 * scratch directory, streams that capture WScript and popup output, and a run helper that binds
 * DIR and turns an uncaught script exception into text, so each script is checked by comparing one
 * string. The cases cover method numbering and arity, printing, file and byte operations, error
 * mapping, patching binary and ELF images, running programs, extra installers and the line
 * console.
 */
#include "script/hosts/MyESContext.h"

#include "base/Crc32.h"
#include "base/FileUtil.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"
#include "script/hosts/EditableElfFile.h"
#include "script/hosts/HostTestSupport.h"
#include "script/hosts/ScriptConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace orrin::hosts {
namespace {

using testing::ScratchDirectory;

class ScriptHostTest : public ::testing::Test {
protected:
    // Two arguments, the second containing a space, so the test can see that an argument is kept
    // whole.
    HostSettings settings() {
        HostSettings s;
        s.output = &out;
        s.messages = &messages;
        s.arguments = {"x", "y z"};
        return s;
    }
    // Runs a script with DIR bound to the scratch directory; returns its
    // value as text, or "<Name>: <message>" of an uncaught exception.
    std::string run(const std::string& source) {
        try {
            // DIR is defined again on every call, but the context persists, so variables from one
            // run stay visible in the next, as the ELF test relies on with e.
            cx.defineGlobal("DIR", cx.newStringUtf8(dir.path()));
            return cx.toStringUtf8(cx.evaluate(source, "test.js"));
        } catch (const js::ESException& e) {
            return e.description();
        }
    }

    // Member order matters: dir, out and messages are built before cx, whose settings point at the
    // two streams, and cx is destroyed before them.
    ScratchDirectory dir;
    std::ostringstream out, messages;
    MyESContext cx{settings()};
};

TEST_F(ScriptHostTest, MethodsHaveTheirFixedNumbersAndLengths) {
    struct Row {
        const char* object;
        std::vector<std::pair<const char*, int>> methods;  // in method-number order
    } rows[] = {
        {"HBSys",
         {{"renameFile", 2},
          {"copyFile", 2},
          {"removeFile", 1},
          {"fileExists", 1},
          {"fileSize", 1},
          {"makeDirectory", 1},
          {"removeDirectory", 1},
          {"writeStringToFile", 2},
          {"readStringFromFile", 1},
          {"writeByteArrayToFile", 2},
          {"readByteArrayFromFile", 1},
          {"crc32", 1},
          {"run", 2},
          {"getRunStdout", 0},
          {"getRunStderr", 0},
          {"packU32", 4},
          {"unpackU32", 3},
          {"popup", 1},
          {"appendStringToFile", 2}}},
        {"WScript", {{"Echo", 1}}},
        {"BinaryFile.prototype",
         {{"load", 1},
          {"save", 1},
          {"saveRange", 3},
          {"peekUint32", 2},
          {"pokeUint32", 3},
          {"peekBytes", 2},
          {"pokeBytes", 2},
          {"crc32", 2},
          {"length", 0},
          {"resize", 2}}},
        {"ElfFile.prototype",
         {{"load", 1},
          {"save", 1},
          {"peekUint32", 2},
          {"pokeUint32", 3},
          {"peekBytes", 5},
          {"pokeBytes", 3},
          {"crc32", 5},
          {"symbolValue", 1},
          {"isLittleEndian", 0},
          {"getEntryPoint", 0},
          {"findProgram", 1},
          {"getSection", 1}}},
    };
    for (const Row& row : rows) {
        // A method's position in its row is its expected number, so reordering a row or inserting
        // a method in the middle breaks the test; appendStringToFile sits last in the HBSys row,
        // after popup.
        for (size_t number = 0; number < row.methods.size(); ++number) {
            auto [name, length] = row.methods[number];
            std::string path = std::string(row.object) + "." + name;
            js::Value f = cx.evaluate(path, "probe.js");
            // Each name must resolve to a native function whose descriptor carries that number and
            // argument count; the script-visible length must equal the count, and each method
            // needs help text.
            ASSERT_TRUE(f.isObject() && f.asObject()->kind() == js::ObjectKind::NativeFunction) << path;
            const js::MethodDescriptor& d = static_cast<js::ESNativeFunction*>(f.asObject())->descriptor();
            EXPECT_EQ(d.number, int(number)) << path;
            EXPECT_EQ(d.argumentCount, length) << path;
            EXPECT_EQ(cx.toStringUtf8(cx.evaluate(path + ".length", "probe.js")), std::to_string(length));
            EXPECT_FALSE(d.help.empty()) << path;
        }
    }
    // new works on both classes, and an instance's constructor is the class itself.
    EXPECT_EQ(
        run("typeof new BinaryFile() + ' ' + typeof ElfFile + ' ' + (new ElfFile().constructor == ElfFile)"),
        "object function true");
}

TEST_F(ScriptHostTest, EchoPrintsLinesAndArgumentsAreAnArray) {
    run("WScript.Echo('n', WScript.Arguments.length, WScript.Arguments[1]); WScript.Echo(); "
        "HBSys.popup('hi')");
    // Echo joins its arguments with spaces and ends the line, so no arguments give an empty line;
    // the popup text goes to the messages stream.
    EXPECT_EQ(out.str(), "n 2 y z\n\n");
    EXPECT_EQ(messages.str(), "hi\n");
}

TEST_F(ScriptHostTest, FilesAndBytesFromScripts) {
    // "grüß" is 4 characters but 6 UTF-8 bytes; with "!" appended fileSize gives 7, and the .bak
    // name is gone after the rename.
    EXPECT_EQ(
        run("var p = DIR + '/sub/a.txt'; HBSys.makeDirectory(DIR + '/sub');"
            "HBSys.writeStringToFile(p, 'gr\\u00fc\\u00df'); HBSys.appendStringToFile(p, '!');"
            "HBSys.copyFile(p, p + '.bak'); HBSys.renameFile(p + '.bak', p + '.old');"
            "[HBSys.readStringFromFile(p + '.old'), HBSys.fileSize(p), HBSys.fileExists(p + '.bak')].join()"),
        "gr\xC3\xBC\xC3\x9F!,7,false");
    // 256 + 7 = 263 is stored as its low byte 7, as byteArgument takes it.
    EXPECT_EQ(run("var b = DIR + '/b.bin'; HBSys.writeByteArrayToFile(b, [1, 2, 255, 256 + 7]);"
                  "HBSys.readByteArrayFromFile(b).join()"),
              "1,2,255,7");
    std::vector<uint8_t> word{0x31, 0x32, 0x33, 0x34};
    // The script's crc32 must equal the BZIP2 CRC-32 computed in C++ over the same four bytes.
    EXPECT_EQ(run("HBSys.crc32([0x31, 0x32, 0x33, 0x34])"),
              std::to_string(Crc32Bzip2::compute(word.data(), word.size())));
    // A sparse array costs what it holds; its holes are zeros.
    std::vector<uint8_t> sparse(3000000, 0);
    sparse.front() = 1;
    sparse.back() = 2;
    // The written file has 3000000 bytes, the array's length, not the two elements actually
    // present.
    EXPECT_EQ(
        run("var s = [1]; s.length = 3000000; s[2999999] = 2; HBSys.writeByteArrayToFile(DIR + '/s.bin', s);"
            "HBSys.crc32(s) + ' ' + HBSys.fileSize(DIR + '/s.bin')"),
        std::to_string(Crc32Bzip2::compute(sparse.data(), sparse.size())) + " 3000000");
    // packU32 at offset 2 grows [9], filling index 1 with 0, and stores 0x12345678 little-endian
    // as 120,86,52,18; -1 with false writes four 255s at 6..9; reading offset 2 big-endian gives
    // 0x78563412 = 2018915346.
    EXPECT_EQ(run("var a = [9]; HBSys.packU32(a, 2, 0x12345678); HBSys.packU32(a, 6, -1, false);"
                  "a.join() + ' ' + HBSys.unpackU32(a, 2).toString(16) + ' ' + HBSys.unpackU32(a, 2, false)"),
              "9,0,120,86,52,18,255,255,255,255 12345678 2018915346");
}

TEST_F(ScriptHostTest, HostFailuresAreCatchableErrors) {
    // HException from host code reaches the script as a plain Error with the same message, while
    // argument checks raise RangeError or TypeError; an offset past the end fails even for 0
    // bytes, since checkRange requires offset <= size.
    struct Case {
        const char* script;
        std::string result;
    } cases[] = {
        {"HBSys.removeFile(DIR + '/none')",
         "Error: cannot remove " + dir.file("none") + ": No such file or directory"},
        {"new BinaryFile().peekUint32(0)",
         "Error: peekUint32: 4 bytes at offset 0 reach past the end of the data (0 bytes)"},
        {"new BinaryFile().crc32(1)",
         "Error: crc32: 0 bytes at offset 1 reach past the end of the data (0 bytes)"},
        {"new BinaryFile().peekBytes(-1, 2)", "RangeError: peekBytes: -1 is not a valid offset or length"},
        {"new ElfFile().peekUint32(4294967296)", "RangeError: peekUint32: 4294967296 is not a valid address"},
        {"new BinaryFile().pokeBytes(0, 'abc')", "TypeError: array argument expected"},
        {"BinaryFile.prototype.length.call({})", "TypeError: bad signature in builtin call"},
        {"new ElfFile().getEntryPoint()", "Error: no ELF file loaded"},
        {"HBSys.run('no-such-program-here')",
         "Error: cannot run no-such-program-here: No such file or directory"},
        {"try { HBSys.fileSize(DIR + '/none') } catch (e) { e.name }", "Error"},
        {"var a = [1]; a.length = 4294967295; HBSys.crc32(a)",
         "RangeError: byte array of 4294967295 elements exceeds the limit of 268435456"},
        // A stream that never ends meets the image limit while it is read.
        {"new BinaryFile().load('/dev/zero')",
         "Error: cannot read /dev/zero: longer than 268435456 bytes (not a regular file)"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.script), c.result) << c.script;
}

TEST_F(ScriptHostTest, BinaryFilePatchedFromAScript) {
    // Eight known bytes, so the CRC the script writes can be recomputed here.
    writeFileAtomic(dir.file("fw.bin"), std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    // resize(12, 0xFF) extends to 12 bytes, pokeUint32(8, ...) stores the CRC of the first eight
    // bytes there, and pokeUint32 with false writes A1 B2 C3 D4 at 0, which the default
    // little-endian peekUint32 reads back as d4c3b2a1.
    EXPECT_EQ(run("var f = new BinaryFile(); f.load(DIR + '/fw.bin'); f.resize(12, 0xFF);"
                  "f.pokeUint32(8, f.crc32(0, 8)); f.pokeUint32(0, 0xA1B2C3D4, false);"
                  "f.save(DIR + '/out.bin'); f.saveRange(DIR + '/head.bin', 0, 4);"
                  "[f.length(), f.peekUint32(0).toString(16), f.crc32() == HBSys.crc32(f.peekBytes(0, "
                  "12))].join()"),
              "12,d4c3b2a1,true");
    std::vector<uint8_t> original{1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t crc = Crc32Bzip2::compute(original.data(), 8);
    std::vector<uint8_t> saved = readFileBytes(dir.file("out.bin"));
    // ASSERT, so a short file stops the test before a read at offset 8 could run past its end.
    ASSERT_EQ(saved.size(), 12u);
    // The CRC was computed before the first four bytes changed, so it matches the original data.
    EXPECT_EQ(readU32(saved.data() + 8, Endian::Little), crc);
    // saveRange wrote bytes 0..3 exactly as poked, in big-endian order.
    EXPECT_EQ(readFileBytes(dir.file("head.bin")), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST_F(ScriptHostTest, ElfFileReadAndPatchedFromAScript) {
    // A minimal executable ELF: one 8-byte .text section at 0x08000000, a loadable program of size
    // 16 over it, entry 0x08000041 and a global symbol main at the same address.
    orrin::testing::ElfImageBuilder b;
    b.setFileType(2);
    b.setEntry(0x08000041);
    uint32_t text = b.addSection(".text", 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, 6);
    b.setSectionAddress(text, 0x08000000);
    b.addProgram(1, text, 0x08000000, 0x08000000, 16);
    b.addSymbol("main", orrin::ElfFile::STB_GLOBAL, uint16_t(text), 0x08000041, 2);
    writeFileAtomic(dir.file("fw.elf"), b.build());

    // 0x0800000C lies within the program's 16 bytes though past its 8 data bytes; main at
    // 0x08000041 gives 8000040 with the low bit cleared; a missing symbol gives undefined, and a
    // missing section or program gives a value that join prints as empty.
    EXPECT_EQ(run("var e = new ElfFile(); e.load(DIR + '/fw.elf');"
                  "var p = e.findProgram(0x0800000C), s = e.getSection('.text');"
                  "[e.isLittleEndian(), e.getEntryPoint().toString(16), e.symbolValue('main').toString(16),"
                  " typeof e.symbolValue('none'), p.start.toString(16), p.size, p.data.length,"
                  " s.data.join(':'), e.getSection('.nope'), e.findProgram(0)].join()"),
              "true,8000041,8000040,undefined,8000000,16,8,16:32:48:64:80:96:112:128,,");
    // From 0x08000006 the last two data bytes 112 and 128 are read, and with the third argument
    // true the two beyond are filled with 0xEE (238); the first word reads little-endian as
    // 40302010.
    EXPECT_EQ(run("[e.peekBytes(0x08000006, 4, true, 0xEE).join(':'),"
                  " e.crc32(0x08000000, 8) == HBSys.crc32(e.peekBytes(0x08000000, 8)),"
                  " e.peekUint32(0x08000000).toString(16)].join()"),
              "112:128:238:238,true,40302010");
    // Without the fill flag, a range running past the program's data is an error naming the
    // address range.
    EXPECT_EQ(run("e.peekBytes(0x08000006, 4)"),
              "Error: peekBytes: 0x08000006..0x08000009 is not all in the file's program data");
    // The patch is checked by loading the saved file with EditableElfFile directly, outside the
    // script layer.
    run("e.pokeUint32(0x08000004, 0xCAFEF00D); e.save(DIR + '/patched.elf')");
    EditableElfFile patched;
    patched.load(dir.file("patched.elf"));
    EXPECT_EQ(patched.peekUint32(0x08000004, true), 0xCAFEF00Du);
}

TEST_F(ScriptHostTest, RunsProgramsWithCapturedOutput) {
    // The quoted part of the command string stays one argument to sh; run waits and returns the
    // exit status, and the getters return what that run captured.
    EXPECT_EQ(run("[HBSys.run('sh -c \"echo out; echo err >&2; exit 4\"'), HBSys.getRunStdout(),"
                  " HBSys.getRunStderr()].join('|')"),
              "4|out\n|err\n");
    // An array is used as the argument words as it stands, so quotes and spaces reach printf
    // unchanged.
    EXPECT_EQ(run("HBSys.run(['printf', '%s', 'a \"b\" c']) + HBSys.getRunStdout()"), "0a \"b\" c");
    // With false the program runs in the background, and run returns its process id at once.
    EXPECT_EQ(run("var pid = HBSys.run('true', false); typeof pid == 'number' && pid > 0"), "true");
}

TEST(MyESContext, ExtraInstallersAddHostObjects) {
    std::vector<HostInstaller> installers = MyESContext::standardHosts();
    // An installer appended to standardHosts adds its global after the standard ones; with an
    // empty list the context has no host objects at all.
    installers.push_back([](MyESContext& cx) { cx.defineGlobal("Build", cx.newStringUtf8("stand-in")); });
    std::ostringstream out;
    MyESContext cx(HostSettings{&out, &out, {}}, installers);
    EXPECT_EQ(cx.toStringUtf8(cx.evaluate("typeof HBSys + ' ' + Build", "t.js")), "object stand-in");
    MyESContext bare(HostSettings{&out, &out, {}}, {});
    EXPECT_EQ(bare.toStringUtf8(bare.evaluate("typeof HBSys", "t.js")), "undefined");
}

TEST(ScriptConsole, RunsLinesInOneContextAndCarriesOnAfterErrors) {
    std::ostringstream out, err;
    MyESContext cx(HostSettings{&out, &err, {}});
    ScriptConsole console(cx, out, err);
    const char* lines[] = {"var a = 6", "a * 7", "function f(x) {", "  return x + 1;", "}", "f(a)",
                           "undefined()", "var = 1", "'still ' + 'here'", "WScript.Echo('echo')",
                           // A comment left open waits for the line that closes it.
                           "/* spans", "lines */ a - 1"};
    // All lines run in one context, so a and f persist; each error is written to err with its line
    // number and counted, and the console carries on.
    for (const char* line : lines) console.enterLine(line);
    EXPECT_STREQ(console.prompt(), "> ");
    console.enterLine("if (a) {");
    EXPECT_STREQ(console.prompt(), "... ");
    console.finish();
    // 42 from a * 7, 7 from f(6), then the echo, and 5 from a - 1 once the comment closes; lines
    // whose value is undefined print nothing.
    EXPECT_EQ(out.str(), "42\n7\nstill here\necho\n5\n");
    EXPECT_THAT(err.str(), ::testing::StartsWith("line 7: TypeError: can only call function objects\n"
                                                 "line 8: SyntaxError: "));
    EXPECT_THAT(err.str(), ::testing::HasSubstr("line 13: SyntaxError: "));
    EXPECT_EQ(console.errorCount(), 3);
}

}  // namespace
}  // namespace orrin::hosts
