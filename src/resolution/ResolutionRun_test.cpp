/*
 * Exercises the resolution stage through its public calls: splitting a files list, decoding an LTO
 * symbol table, interning names in SymbolTable, and whole ResolutionRun runs. A run is given
 * inputs with addInput (bytes in memory) or addInputFile (a path), then resolve() is called once,
 * and only then are its results read: per-symbol resolution words, the linker and IR lists, the
 * resolution text and the log. Inputs are ELF images and ar archives built in memory by the test
 * builders, and each test compares exact strings or maps, so any change to wording, ordering or
 * quoting in the outputs shows up here. The helpers above the tests turn thrown errors into
 * strings, collect log lines, stretch a section past the end of its file, and map every IR symbol
 * to its resolution word.
 */
#include "resolution/ResolutionRun.h"
#include "resolution/FilesList.h"
#include "resolution/ResolutionError.h"
#include "resolution/SymbolTable.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>

namespace orrin::mkres {
namespace {

using orrin::testing::ArchiveBuilder;
using orrin::testing::Bytes;
using orrin::testing::bytesOf;
using orrin::testing::ElfImageBuilder;
using orrin::testing::irObject;
using orrin::testing::LtoRecord;
using orrin::testing::plainObject;
using ::testing::ElementsAre;

// Runs f and returns the first error it throws as a single string, prefixed with the error's type,
// so that table-driven cases can compare one value. Exceptions of any other type are not caught
// and end the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ResolutionError& e) {
        return "ResolutionError: " + e.text();
    } catch (const HException& e) {
        return "HException: " + e.message();
    }
    // Reached only when f returns normally, which lets a test assert that no error occurred.
    return "<no error>";
}

// Collects everything the run writes to its log, appended unchanged. The expected texts show that
// each line passed in already ends in a newline.
class StringLog : public ResolutionLog {
public:
    void write(std::string_view line) override { text.append(line); }
    std::string text;
};

// The image (little-endian) with sh_size of a section made larger than the file.
Bytes reachingPastTheEnd(Bytes image, uint32_t section) {
    // Reads e_shoff at offset 32 of the 32-bit ELF header, steps to the given section's 40-byte
    // header, and overwrites sh_size at offset 20 of it with 1000. For example, with e_shoff 0x100
    // and section 1 the write lands at 0x100 + 40 + 20 = 0x13C.
    writeU32(image.data() + readU32(image.data() + 32, Endian::Little) + section * 40 + 20, 1000,
             Endian::Little);
    return image;
}

// Resolution word of every IR symbol, keyed "file:name".
std::map<std::string, std::string> resolutions(const ResolutionRun& run) {
    // A std::map is sorted by key, so comparing it against an expected map ignores file and symbol
    // order. The path in each key keeps the same name in two files apart, while a name repeated
    // within one file keeps only its last word.
    std::map<std::string, std::string> out;
    for (const auto& file : run.irFiles()) {
        for (const IrSymbol& s : file->symbols)
            out[file->path + ":" + std::string(s.name())] = resolutionWord(s.resolution);
    }
    return out;
}

// ---------------------------------------------------------------- files list

TEST(FilesList, SplitsLikeALineBufferedReader) {
    // Each case pairs the raw text of a files list with the entries the splitter must return.
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    std::string longLine(40000, 'x');
    // In order, the cases check: a trailing newline adds no entry; a last line without a newline
    // is still kept; double quotes are removed, not just at the ends; a carriage return stays in
    // the entry; an empty line gives an empty entry; a NUL ends the entry and drops the rest of
    // its line; a 40000-character line splits into 32767 characters and then 7233; and empty text
    // gives no entries.
    const Case cases[] = {
        {"a.o\nb.a\n", {"a.o", "b.a"}},
        {"a.o\nlast", {"a.o", "last"}},
        {"\"my dir/a.o\"\n", {"my dir/a.o"}},
        {"a\"b\"c.o\r\n", {"abc.o\r"}},
        {"a.o\n\nb.o\n", {"a.o", "", "b.o"}},
        {std::string("a.o\0junk\nb.o\n", 13), {"a.o", "b.o"}},
        {longLine + "\n", {std::string(32767, 'x'), std::string(40000 - 32767, 'x')}},
        {"", {}},
    };
    // The message shows the first 20 characters of a failing case, which is enough to tell the
    // cases apart.
    for (const Case& c : cases) EXPECT_EQ(splitFilesList(c.text), c.entries) << c.text.substr(0, 20);
}

// --------------------------------------------------------- LTO symbol tables

TEST(LtoSymbolTable, DecodesRecordsAndRefusesACutRecord) {
    // Each record, as the checks below read it, is {name, kind, slot, comdat, visibility, size}.
    // Only the first record sets a visibility and a 64-bit size, and the second record's size is
    // expected to default to 0.
    Bytes bytes = orrin::testing::ltoSymbolTable(
        {{"main", 0, 0xc2, "", 2, 0x1122334455667788ULL}, {"inl", 1, 7, "grp"}});
    IrFile file;
    file.path = "m.o";
    decodeLtoSymbolTable(bytes, file);
    ASSERT_EQ(file.symbols.size(), 2u);
    const IrSymbol& main = file.symbols[0];
    EXPECT_EQ(main.name(), "main");
    EXPECT_EQ(main.comdat(), "");
    EXPECT_EQ(main.visibility, 2);
    EXPECT_EQ(main.size(), 0x1122334455667788ULL);
    EXPECT_EQ(main.slot(), 0xc2u);
    // Decoding never decides a resolution: every symbol starts as kUnknown until resolve() runs.
    EXPECT_EQ(main.resolution, kUnknown);
    EXPECT_EQ(file.symbols[1].kind, 1);
    EXPECT_EQ(file.symbols[1].comdat(), "grp");
    EXPECT_EQ(file.symbols[1].slot(), 7u);
    EXPECT_EQ(file.symbols[1].size(), 0u);

    IrFile empty;
    // Empty input is not an error; it simply yields no symbols.
    decodeLtoSymbolTable({}, empty);
    EXPECT_TRUE(empty.symbols.empty());

    // Cut inside each field of the second record: name, comdat, fixed fields.
    size_t first = orrin::testing::ltoSymbolTable({{"main", 0, 0xc2}}).size();
    // Each cut falls inside the second record, and every cut must report the offset where that
    // record starts (first), not the offset where the bytes ran out.
    for (size_t cut : {first + 2, first + 5, first + 9, bytes.size() - 1}) {
        IrFile partial;
        std::string error = errorOf([&] { decodeLtoSymbolTable(std::span(bytes).first(cut), partial); });
        EXPECT_EQ(error, "HException: LTO symbol table cut short at offset " + std::to_string(first)) << cut;
    }
}

// -------------------------------------------------------------- symbol table

TEST(SymbolTable, EntriesStayPutAndKeepTheirNamesAcrossGrowth) {
    SymbolTable table;
    // An empty table must answer a lookup with nullptr, not an entry.
    EXPECT_EQ(table.find("absent"), nullptr);
    // Enough names for several growths of the slot array; names differing
    // only in their last characters, a long one and the empty name.
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back("sym_" + std::to_string(i));
    names.push_back(std::string(300000, 'x'));
    names.push_back("");
    std::vector<NameEntry*> entries;
    // The pointers are taken as each name is added, while the table keeps growing. The loop below
    // checks that all of them still point to the same entries once every name is in.
    for (const std::string& name : names) entries.push_back(&table.entry(name));
    // A flag written through an early pointer must still be visible after the growth, which find
    // confirms below.
    entries[5]->kept = true;
    ASSERT_EQ(table.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(&table.entry(names[i]), entries[i]) << names[i];
        ASSERT_EQ(table.find(names[i]), entries[i]);
        ASSERT_EQ(entries[i]->name(), names[i]);
    }
    EXPECT_TRUE(table.find("sym_5")->kept);
    // Only sym_0 to sym_19999 were added, so this name must not be found, and the lookup must not
    // add it.
    EXPECT_EQ(table.find("sym_20000"), nullptr);
    EXPECT_EQ(table.size(), names.size());

    // Interning in batches (which grow the table first) numbers names alike,
    // a name repeated within one batch included.
    std::vector<std::string> fresh;
    // The i % 40000 makes 50000 names with only 40000 distinct, so the repeats within this one
    // batch must map to the numbers given earlier in it.
    for (int i = 0; i < 50000; ++i) fresh.push_back("new_" + std::to_string(i % 40000));
    std::vector<std::string_view> batch(fresh.begin(), fresh.end());
    // Positions 7 to 9 hold two names already in the table (one of them the empty name) and a
    // repeat of one of them, so the size grows by exactly the 40000 new names.
    batch.insert(batch.begin() + 7, {"sym_3", "", "sym_3"});
    std::vector<uint32_t> numbers(batch.size());
    table.intern(batch, numbers.data());
    EXPECT_EQ(table.size(), names.size() + 40000);
    for (size_t i = 0; i < batch.size(); ++i) {
        ASSERT_EQ(&table.at(numbers[i]), &table.entry(batch[i])) << batch[i];
        ASSERT_EQ(table.at(numbers[i]).name(), batch[i]);
    }
    // Position 7 is sym_3, so its number must lead to the entry created for names[3] in the first
    // loop.
    EXPECT_EQ(&table.at(numbers[7]), entries[3]);
}

// -------------------------------------------------------------------- passes

TEST(ResolutionRun, ResolutionRulesOfThePhases) {
    StringLog log;
    // The first argument lists names to keep. The expectations show that kept (a kind-0
    // definition) becomes PREVAILING_DEF_IRONLY_EXP, while kept_weak (kind 1) stays
    // PREVAILING_DEF_IRONLY.
    ResolutionRun run({"kept", "kept_weak"}, &log);
    // In each record the second field is the kind and the third is the slot. The comments and the
    // expected words show kind 4 as common, kind 7 as an unknown kind, and the other kinds named
    // after the roles the symbols play.
    run.addInput("ir1.o", irObject({
                              {"def_plain_ref", 0, 1},   // a plain object references it
                              {"def_weak_undef", 0, 2},  // only a weak undefined in a plain object
                              {"kept", 0, 3},
                              {"kept_but_referenced", 0, 4},
                              {"ir_only", 4, 5},  // common
                              {"weak_ir_strong", 1, 6},
                              {"weak_plain_strong", 1, 7},
                              {"weak_plain_ref", 1, 8},
                              {"kept_weak", 1, 9},
                              {"ref_ir", 2, 10},
                              {"ref_ir_weak", 2, 11},
                              {"ref_plain", 2, 12},
                              {"ref_plain_weak", 2, 13},
                              {"ref_nowhere", 2, 14},
                              {"weak_ref", 3, 15},
                              {"odd_kind", 7, 16},
                          }));
    // The second argument becomes the file's id, which the resolution text prints after each slot,
    // as OutputFormats shows.
    run.addInput("ir2.o",
                 irObject({{"weak_ir_strong", 0, 1}, {"ref_ir", 0, 3}, {"ref_ir_weak_def", 1, 2}}, "abc"));
    run.addInput("ir3.o", irObject({{"ref_ir_weak", 1, 1}}, "def"));
    ElfImageBuilder plain;
    // Symbols whose section is 0 are undefined in plain.o; binding 1 is global, 2 is weak and 0 is
    // local. For example, def_weak_undef has binding 2 and no section, so the log reports it as
    // EXEC weak.
    uint32_t text = plain.addSection(".text", 1, Bytes(4, 0), 6);
    plain.addSymbol("def_plain_ref", 1, 0);
    plain.addSymbol("kept_but_referenced", 1, 0);
    plain.addSymbol("def_weak_undef", 2, 0);
    plain.addSymbol("weak_ir_strong", 1, uint16_t(text));
    plain.addSymbol("weak_plain_strong", 1, uint16_t(text));
    plain.addSymbol("weak_plain_ref", 1, 0);
    plain.addSymbol("ref_plain", 1, uint16_t(text));
    plain.addSymbol("ref_plain_weak", 2, uint16_t(text));
    plain.addSymbol("local", 0, uint16_t(text));
    run.addInput("plain.o", plain.build());
    run.addInput("script.ld", bytesOf("SECTIONS { }\n"));
    run.resolve();

    // The first IR definition of a name prevails. A strong IR definition in a later file preempts
    // an earlier weak one, and a strong plain definition preempts an IR weak one with
    // PREEMPTED_REG. A reference with no definition anywhere stays UNKNOWN.
    std::map<std::string, std::string> expected = {
        {"ir1.o:def_plain_ref", "PREVAILING_DEF"},
        {"ir1.o:def_weak_undef", "PREVAILING_DEF"},
        {"ir1.o:kept", "PREVAILING_DEF_IRONLY_EXP"},
        {"ir1.o:kept_but_referenced", "PREVAILING_DEF"},
        {"ir1.o:ir_only", "PREVAILING_DEF_IRONLY"},
        {"ir1.o:weak_ir_strong", "PREEMPTED_IR"},
        {"ir1.o:weak_plain_strong", "PREEMPTED_REG"},
        {"ir1.o:weak_plain_ref", "PREVAILING_DEF"},
        {"ir1.o:kept_weak", "PREVAILING_DEF_IRONLY"},
        {"ir1.o:ref_ir", "RESOLVED_IR"},
        {"ir2.o:ref_ir", "PREVAILING_DEF_IRONLY"},
        {"ir1.o:ref_ir_weak", "RESOLVED_IR"},
        {"ir1.o:ref_plain", "RESOLVED_EXEC"},
        {"ir1.o:ref_plain_weak", "RESOLVED_EXEC"},
        {"ir1.o:ref_nowhere", "UNKNOWN"},
        {"ir1.o:weak_ref", "UNKNOWN"},
        {"ir1.o:odd_kind", "UNKNOWN"},
        {"ir2.o:weak_ir_strong", "PREVAILING_DEF_IRONLY"},
        {"ir2.o:ref_ir_weak_def", "PREVAILING_DEF_IRONLY"},
        {"ir3.o:ref_ir_weak", "PREVAILING_DEF_IRONLY"},
    };
    EXPECT_EQ(resolutions(run), expected);
    // IR objects go to the LTO compilation, not to the linker list, so only the plain object is
    // listed.
    EXPECT_THAT(run.linkerInputs(), ElementsAre("plain.o"));

    // One line per changed resolution, in the order of the expected map's phases. The change made
    // for a kept name has no "Found ..." part, so its line begins with a space.
    EXPECT_EQ(
        log.text,
        "Found EXEC undefined 'def_plain_ref' in 'plain.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREVAILING_DEF\n"
        "Found EXEC weak 'def_weak_undef' in 'plain.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREVAILING_DEF\n"
        " change resolution from PREVAILING_DEF_IRONLY to PREVAILING_DEF_IRONLY_EXP\n"
        "Found EXEC undefined 'kept_but_referenced' in 'plain.o' change resolution from "
        "PREVAILING_DEF_IRONLY to PREVAILING_DEF\n"
        "Found IR strong 'weak_ir_strong' in 'ir2.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREEMPTED_IR\n"
        "Found EXEC strong 'weak_plain_strong' in 'plain.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREEMPTED_REG\n"
        "Found EXEC undefined 'weak_plain_ref' in 'plain.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREVAILING_DEF\n"
        "Found IR strong 'ref_ir' in 'ir2.o' change resolution from UNKNOWN to RESOLVED_IR\n"
        "Found IR weak 'ref_ir_weak' in 'ir3.o' change resolution from UNKNOWN to RESOLVED_IR\n"
        "Found EXEC strong 'ref_plain' in 'plain.o' change resolution from UNKNOWN to RESOLVED_EXEC\n"
        "Found EXEC weak 'ref_plain_weak' in 'plain.o' change resolution from UNKNOWN to RESOLVED_EXEC\n");
}

TEST(ResolutionRun, OutputFormats) {
    // A null log is accepted, and nothing is written anywhere.
    ResolutionRun empty({}, nullptr);
    empty.addInput("notes.txt", bytesOf("hello"));
    empty.resolve();
    // The resolution text starts with the count of IR files, which is 0 here, and nothing follows
    // it.
    EXPECT_EQ(empty.resolutionText(), "0\n");
    EXPECT_EQ(empty.linkerListText(), "");
    EXPECT_EQ(empty.irListText(), "");

    ResolutionRun run({}, nullptr);
    // Two LTO symbol tables: only the first counts. The slot prints signed.
    ElfImageBuilder twoTables(Endian::Big);
    // The slot 0xFFFFFFFF must print as -1, and the id after it comes from the section name's
    // suffix, here 7a.
    twoTables.addSection(".gnu.lto_.symtab.7a", 1, orrin::testing::ltoSymbolTable({{"main", 0, 0xFFFFFFFF}}));
    twoTables.addSection(".gnu.lto_.symtab.7b", 1, orrin::testing::ltoSymbolTable({{"other", 0, 1}}));
    run.addInput("my dir/main.o", twoTables.build());
    // Even an archive with no members goes to the linker list. The lists quote each path, which
    // keeps the spaces intact, while the resolution text prints paths bare.
    run.addInput("lib dir/libx.a", ArchiveBuilder().build());
    // An IR object with no symbols still counts: it is listed with 0 symbols and appears in the IR
    // list.
    run.addInput("empty.o", irObject({}, "e0"));
    run.resolve();
    EXPECT_EQ(run.resolutionText(),
              "2\n"
              "my dir/main.o 1\n"
              "-1 7a PREVAILING_DEF_IRONLY main\n"
              "empty.o 0\n");
    EXPECT_EQ(run.linkerListText(), "\"lib dir/libx.a\"\n");
    EXPECT_EQ(run.irListText(), "\"my dir/main.o\"\n\"empty.o\"\n");
    EXPECT_STREQ(resolutionWord(10), "???");
    EXPECT_STREQ(resolutionWord(-1), "???");

    // The resolution file and the log are written in pieces: lines cross
    // their ends, and one line of each is longer than a whole piece.
    StringLog bigLog;
    ResolutionRun big({}, &bigLog);
    // The name is 3 << 19 = 1572864 characters long, so it is longer than any one piece the
    // writers use.
    const std::string longName(3 << 19, 'n');
    std::vector<LtoRecord> records;
    std::string expected;
    for (uint32_t i = 0; i < 60000; ++i) {
        if (i == 30000) {
            records.push_back({longName, 0, i});
            expected += "30000 b PREVAILING_DEF " + longName + "\n";
        } else {
            // Kind-3 records stay UNKNOWN, which keeps every expected line but the one at i ==
            // 30000 simple.
            records.push_back({"s" + std::to_string(i), 3, i});
            expected += std::to_string(i) + " b UNKNOWN s" + std::to_string(i) + "\n";
        }
    }
    big.addInput("big.o", irObject(records, "b"));
    // The second list holds p.o's undefined references, so its reference to the long name makes
    // that one record PREVAILING_DEF and writes one very long log line.
    big.addInput("p.o", plainObject({}, {longName}));
    big.resolve();
    // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print strings several
    // megabytes long.
    EXPECT_TRUE(big.resolutionText() == "1\nbig.o 60000\n" + expected);
    EXPECT_TRUE(bigLog.text ==
                "Found EXEC undefined '" + longName +
                    "' in 'p.o' change resolution from PREVAILING_DEF_IRONLY to PREVAILING_DEF\n");
}

TEST(ResolutionRun, ArchiveMembersArePulledByIrReferences) {
    ArchiveBuilder first;
    // Pulled for `helper`; it calls back into IR code and needs `util`.
    first.addMember("helper.o", plainObject({"helper"}, {"ir_callback", "util"}), {"helper"});
    first.addMember("util.o", plainObject({"util"}, {"deep"}), {"util"});
    first.addMember("deep.o", plainObject({"deep"}), {"deep"});
    // Only IR code refers to unused, so this member is never pulled, and ir_unused stays IR-only.
    first.addMember("unused.o", plainObject({"unused"}, {"ir_unused"}), {"unused"});
    ArchiveBuilder second;
    second.addMember("helper2.o", plainObject({"helper"}, {"ir_second"}), {"helper"});

    StringLog log;
    ResolutionRun run({}, &log);
    run.addInput(
        "main.o",
        irObject({{"main", 0}, {"helper", 2}, {"ir_callback", 0}, {"ir_second", 0}, {"ir_unused", 0}}));
    run.addInput("libfirst.a", first.build());
    run.addInput("libsecond.a", second.build());
    run.resolve();

    auto r = resolutions(run);
    EXPECT_EQ(r["main.o:helper"], "RESOLVED_EXEC");
    // ir_callback is referenced from a pulled plain member, so it must stay visible to the linker.
    EXPECT_EQ(r["main.o:ir_callback"], "PREVAILING_DEF");
    EXPECT_EQ(r["main.o:ir_second"], "PREVAILING_DEF");  // both archives' members are pulled
    EXPECT_EQ(r["main.o:ir_unused"], "PREVAILING_DEF_IRONLY");
    EXPECT_THAT(log.text, ::testing::HasSubstr("Found EXEC undefined 'ir_callback' in 'helper.o' change"));
    // Both archives are linker inputs; main.o, being IR, is not.
    EXPECT_THAT(run.linkerInputs(), ElementsAre("libfirst.a", "libsecond.a"));
}

// A plain object's undefined reference pulls a member in the final link; the
// member's calls into IR code must keep that code.
TEST(ResolutionRun, PlainReferencesPullArchiveMembers) {
    ArchiveBuilder vendor;
    vendor.addMember("system.o", plainObject({"SystemInit"}, {"clock_config"}), {"SystemInit"});
    vendor.addMember("weak_default.o", plainObject({"Handler"}, {"ir_handler_helper"}), {"Handler"});

    ResolutionRun run({}, nullptr);
    // startup.o's undefined references pull system.o, whose reference to clock_config must keep
    // that IR definition visible.
    run.addInput("startup.o", plainObject({"Reset_Handler"}, {"SystemInit", "main", "Handler"}));
    // The third list holds weak definitions. defaults.o defines Handler weakly, with no undefined
    // references of its own.
    run.addInput("defaults.o", plainObject({}, {}, {"Handler"}));
    run.addInput("main.o", irObject({{"main", 0}, {"clock_config", 0}, {"ir_handler_helper", 0}}));
    run.addInput("libvendor.a", vendor.build());
    run.resolve();

    auto r = resolutions(run);
    EXPECT_EQ(r["main.o:main"], "PREVAILING_DEF");
    EXPECT_EQ(r["main.o:clock_config"], "PREVAILING_DEF");
    // A weak definition already satisfies `Handler`: the archive's copy is not pulled.
    EXPECT_EQ(r["main.o:ir_handler_helper"], "PREVAILING_DEF_IRONLY");
}

// A slim IR object inside an archive goes to the LTO compilation as
// "<archive>@0x<data offset>".
TEST(ResolutionRun, SlimIrArchiveMembersBecomeIrFiles) {
    ArchiveBuilder lib;
    lib.addMember("plain_first.o", plainObject({"unrelated"}), {"unrelated"});
    lib.addMember("helper.o", irObject({{"helper", 0, 0xbf}, {"helper_static_user", 2, 0xc0}}, "5051"),
                  {"helper"});
    Bytes archive = lib.build();
    char expectedPath[64];
    // The member's path is the archive name followed by the hex offset of its data, which starts
    // after the 60-byte ar header of member 1.
    std::snprintf(expectedPath, sizeof expectedPath, "libh.a@0x%x", lib.headerOffset(1) + 60);

    ResolutionRun run({}, nullptr);
    run.addInput("main.o", irObject({{"main", 0}, {"helper", 2}, {"helper_static_user", 0}}));
    run.addInput("libh.a", archive);
    run.resolve();

    // The pulled IR member is added after main.o as a separate IR file.
    ASSERT_EQ(run.irFiles().size(), 2u);
    EXPECT_EQ(run.irFiles()[1]->path, expectedPath);
    auto r = resolutions(run);
    EXPECT_EQ(r["main.o:helper"], "RESOLVED_IR");
    // The member's own definition prevails while IR-only, and main.o's reference to it resolves to
    // IR.
    EXPECT_EQ(r[std::string(expectedPath) + ":helper"], "PREVAILING_DEF_IRONLY");
    EXPECT_EQ(r[std::string(expectedPath) + ":helper_static_user"], "RESOLVED_IR");
    EXPECT_EQ(run.irListText(), "\"main.o\"\n\"" + std::string(expectedPath) + "\"\n");
    EXPECT_EQ(run.linkerListText(), "\"libh.a\"\n");
    // Slot 0xbf prints as 191, followed by the member's id 5051.
    EXPECT_THAT(run.resolutionText(), ::testing::HasSubstr(std::string(expectedPath) +
                                                           " 2\n191 5051 PREVAILING_DEF_IRONLY helper\n"));
}

// Each pass decides again only the symbols whose names changed since the
// last one, and every symbol of a file pulled after the walk. Here an IR
// member pulled by a plain reference after the first walk pulls a plain
// member in the second pass, whose reference back into IR code only the
// third pass can see.
TEST(ResolutionRun, LaterPassesDecideWhatChangedSince) {
    ArchiveBuilder slim;
    // An IR member defining slim_entry, with references to cb and need_c. Only startup.o's plain
    // reference pulls it.
    slim.addMember("slim.o", irObject({{"slim_entry", 0}, {"cb", 2}, {"need_c", 2}}, "51"), {"slim_entry"});
    const Bytes slimArchive = slim.build();
    ArchiveBuilder plain;
    plain.addMember("c.o", plainObject({"need_c"}, {"main"}), {"need_c"});

    StringLog log;
    ResolutionRun run({}, &log);
    // Nothing defines unused, so it stays UNKNOWN.
    run.addInput("main.o", irObject({{"main", 0}, {"cb", 0}, {"unused", 2}}));
    run.addInput("startup.o", plainObject({}, {"slim_entry"}));
    run.addInput("libslim.a", slimArchive);
    run.addInput("libc.a", plain.build());
    run.resolve();

    char slimPath[64];
    std::snprintf(slimPath, sizeof slimPath, "libslim.a@0x%x", slim.headerOffset(0) + 60);
    const std::string member = slimPath;
    std::map<std::string, std::string> expected = {
        {"main.o:main", "PREVAILING_DEF"}, {"main.o:cb", "PREVAILING_DEF_IRONLY"},
        {"main.o:unused", "UNKNOWN"},      {member + ":slim_entry", "PREVAILING_DEF"},
        {member + ":cb", "RESOLVED_IR"},   {member + ":need_c", "RESOLVED_EXEC"},
    };
    // The expectations follow the chain the comment above describes: the pulled IR member's
    // reference to need_c resolves to the plain c.o, and c.o's reference to main makes main
    // PREVAILING_DEF.
    EXPECT_EQ(resolutions(run), expected);
    EXPECT_EQ(
        log.text,
        "Found EXEC undefined 'slim_entry' in 'startup.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREVAILING_DEF\n"
        "Found IR strong 'cb' in 'main.o' change resolution from UNKNOWN to RESOLVED_IR\n"
        "Found EXEC undefined 'main' in 'c.o' change resolution from PREVAILING_DEF_IRONLY to "
        "PREVAILING_DEF\n"
        "Found EXEC strong 'need_c' in 'c.o' change resolution from UNKNOWN to RESOLVED_EXEC\n");
    // The slim archive is passed to the linker even though its member went to the LTO compilation.
    EXPECT_THAT(run.linkerInputs(), ElementsAre("startup.o", "libslim.a", "libc.a"));
}

TEST(ResolutionRun, InputErrors) {
    ElfImageBuilder badStrtab;
    badStrtab.addSymbol("x", 1, 0);
    // A string table whose section type is 1 rather than a string-table type, which gives the "not
    // a string section" error.
    badStrtab.setStrtabType(1);
    Bytes badObject = badStrtab.build();

    ArchiveBuilder lib;
    lib.addMember("bad.o", badObject, {"wanted"});
    Bytes badArchive = lib.build();

    Bytes sixtyFour = plainObject({"x"});
    // Byte 4 of an ELF image is EI_CLASS, and 2 marks a 64-bit file.
    sixtyFour[4] = 2;
    ArchiveBuilder wide;
    wide.addMember("w.o", sixtyFour, {"wanted"});
    Bytes wideArchive = wide.build();

    ArchiveBuilder twoMembers;
    twoMembers.addMember("a.o", plainObject({"a"}), {"a"});
    twoMembers.addMember("b.o", plainObject({"b"}), {"b"});
    Bytes cutArchive = twoMembers.build();
    uint32_t cutOffset = twoMembers.headerOffset(1);
    // The file now ends 30 bytes into the 60-byte header of the second member, which is named in
    // the index.
    cutArchive.resize(cutOffset + 30);

    // An LTO table whose section reaches past the end of the object.
    ElfImageBuilder cutTable;
    cutTable.addSection(".gnu.lto_.symtab.1", 1, orrin::testing::ltoSymbolTable({{"wanted", 0, 1}}));
    Bytes cutIr = reachingPastTheEnd(cutTable.build(), 1);
    std::string cutAt = std::to_string(cutIr.size() - 52);  // the table's bytes start after the ELF header
    // The same for the symbol table (section 1) and string table (section 2)
    // of a plain object, whose symbols after the cut would go missing.
    ElfImageBuilder oneSymbol;
    oneSymbol.addSymbol("defined", 1, 1);
    Bytes plainImage = oneSymbol.build();
    Bytes cutSymbols = reachingPastTheEnd(plainImage, 1);
    Bytes cutNames = reachingPastTheEnd(plainImage, 2);
    std::string symbolsCutAt = std::to_string(plainImage.size() - 52);
    // The names follow the null symbol and one more.
    std::string namesCutAt = std::to_string(plainImage.size() - 52 - 32);
    ArchiveBuilder slim;
    slim.addMember("slim.o", cutIr, {"wanted"});
    Bytes cutIrArchive = slim.build();

    // A member that the index does not name, after one it does.
    auto afterIndexed = [](const std::string& nameField, const Bytes& data) {
        ArchiveBuilder ab;
        ab.addMember("good.o", plainObject({"good"}), {"good"});
        Bytes b = ab.build();
        ArchiveBuilder::appendMember(b, nameField, data);
        return b;
    };

    struct Case {
        const char* what;
        std::function<void(ResolutionRun&)> act;
        std::string error;
    };
    // Each case runs on a fresh ResolutionRun and must throw exactly this text. Errors found while
    // decoding a file add "processing <name>", and those in pulled members name them as
    // archive(member).
    const Case cases[] = {
        {"missing input", [](ResolutionRun& r) { r.addInputFile("/nonexistent/x.o"); },
         "ResolutionError: cannot open /nonexistent/x.o\n"},
        {"truncated object",
         [](ResolutionRun& r) {
             // Only five bytes: the ELF magic and a class byte, so the header is truncated.
             r.addInput("t.o", Bytes{0x7F, 'E', 'L', 'F', 1});
         },
         "ResolutionError: Error truncated ELF file: t.o processing t.o\n"},
        {"64-bit object", [&](ResolutionRun& r) { r.addInput("x64.o", sixtyFour); },
         "ResolutionError: Error unsupported 64-bit ELF file: x64.o processing x64.o\n"},
        {"bad string table", [&](ResolutionRun& r) { r.addInput("s.o", badObject); },
         "ResolutionError: Error not a string section processing s.o\n"},
        {"archive past the end",
         [](ResolutionRun& r) {
             Bytes b = bytesOf("!<arch>\n");
             ArchiveBuilder::appendMember(b, "a.o/", Bytes(100, 0));
             // 8 bytes of magic plus the 60-byte header leave 52 of the member's 100 bytes in the
             // file.
             b.resize(120);
             r.addInput("l.a", b);
         },
         "ResolutionError: Error archive member at offset 8 runs past the end of the file processing l.a\n"},
        {"bad member name",
         [](ResolutionRun& r) {
             Bytes b = bytesOf("!<arch>\n");
             // "/7" refers to offset 7 of a long-names table that this archive lacks.
             ArchiveBuilder::appendMember(b, "/7", plainObject({}));
             r.addInput("l.a", b);
         },
         "ResolutionError: invalid long names table offset 7\n"},
        {"truncated member no link pulls",
         [&](ResolutionRun& r) {
             // An unindexed member is decoded when the archive is added, so its truncation is
             // reported even though no link pulls it.
             r.addInput("l.a", afterIndexed("t.o/", Bytes{0x7F, 'E', 'L', 'F', 1, 1}));
         },
         "ResolutionError: Error truncated ELF file: t.o processing l.a\n"},
        {"member no link pulls named without its slash",
         [&](ResolutionRun& r) { r.addInput("l.a", afterIndexed("noslash.o", plainObject({}))); },
         "ResolutionError: invalid archive file name\n"},
        {"archive cut inside an indexed member's header",
         [&](ResolutionRun& r) { r.addInput("l.a", cutArchive); },
         "ResolutionError: Error archive member at offset " + std::to_string(cutOffset) +
             " runs past the end of the file processing l.a\n"},
        {"cut LTO table", [&](ResolutionRun& r) { r.addInput("ir.o", cutIr); },
         "ResolutionError: Error LTO symbol table cut short at offset " + cutAt + " processing ir.o\n"},
        {"cut symbol table", [&](ResolutionRun& r) { r.addInput("p.o", cutSymbols); },
         "ResolutionError: Error symbol table cut short at offset " + symbolsCutAt + " processing p.o\n"},
        {"cut string table", [&](ResolutionRun& r) { r.addInput("p.o", cutNames); },
         "ResolutionError: Error string table cut short at offset " + namesCutAt + " processing p.o\n"},
        {"cut LTO table in a pulled member",
         [&](ResolutionRun& r) {
             r.addInput("m.o", irObject({{"wanted", 2}}));
             r.addInput("lib.a", cutIrArchive);
             r.resolve();
         },
         "ResolutionError: Error LTO symbol table cut short at offset " + cutAt +
             " processing lib.a(slim.o)\n"},
        {"bad member pulled",
         [&](ResolutionRun& r) {
             r.addInput("m.o", irObject({{"wanted", 2}}));
             r.addInput("lib.a", badArchive);
             r.resolve();
         },
         "ResolutionError: Error not a string section processing lib.a(bad.o)\n"},
        {"64-bit member pulled",
         [&](ResolutionRun& r) {
             r.addInput("m.o", irObject({{"wanted", 2}}));
             r.addInput("lib.a", wideArchive);
             r.resolve();
         },
         "ResolutionError: Error unsupported 64-bit ELF file: w.o processing lib.a(w.o)\n"},
    };
    // A fresh run for each case, so that the state left by one failure cannot affect the next.
    for (const Case& c : cases) {
        ResolutionRun run({}, nullptr);
        EXPECT_EQ(errorOf([&] { c.act(run); }), c.error) << c.what;
    }
    // A 64-bit member that no link pulls is no error (C libraries carry some).
    ResolutionRun run({}, nullptr);
    EXPECT_EQ(errorOf([&] {
                  run.addInput("m.o", irObject({{"other", 2}}));
                  run.addInput("lib.a", wideArchive);
                  run.resolve();
              }),
              "<no error>");
}

// Input files are mapped and decoded in place; the run's outputs are those
// of the same bytes handed over in memory, and so are its errors.
TEST(ResolutionRun, InputFilesGiveTheResultsOfTheirBytes) {
    // Files are written under the test's temporary directory and removed at the end.
    const std::string dir = ::testing::TempDir();
    ArchiveBuilder lib;
    lib.addMember("helper.o", plainObject({"helper"}, {"ir_callback"}), {"helper"});
    ArchiveBuilder slim;
    slim.addMember("slim.o", irObject({{"ir_slim", 0}, {"helper", 2}}), {"ir_slim"});
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"main.o", irObject({{"main", 0}, {"helper", 2}, {"ir_callback", 0}, {"ir_slim", 2}, {"w", 1}})},
        {"plain.o", plainObject({"main_caller"}, {"main"}, {"w"})},
        {"notes.txt", bytesOf("neither object nor archive")},
        {"empty.o", {}},
        {"lib.a", lib.build()},
        {"libslim.a", slim.build()},
    };
    StringLog fileLog;
    StringLog memoryLog;
    // Both runs keep main and get the same paths, so their texts can be compared byte for byte.
    ResolutionRun fromFiles({"main"}, &fileLog);
    ResolutionRun fromMemory({"main"}, &memoryLog);
    for (const auto& [name, bytes] : inputs) {
        const std::string path = joinPath(dir, "mapped_" + name);
        writeFileAtomic(path, bytes);
        fromFiles.addInputFile(path);
        // The in-memory run is given the same path string, so the paths in its outputs and log
        // match those of the mapped run.
        fromMemory.addInput(path, bytes);
    }
    fromFiles.resolve();
    fromMemory.resolve();
    EXPECT_EQ(fromFiles.resolutionText(), fromMemory.resolutionText());
    EXPECT_THAT(fromFiles.resolutionText(), ::testing::HasSubstr(" PREVAILING_DEF main\n"));
    // A pulled slim member's path carries "@0x", so finding it shows that a member was pulled from
    // a mapped archive.
    EXPECT_THAT(fromFiles.resolutionText(), ::testing::HasSubstr("@0x"));  // the slim member was pulled
    EXPECT_EQ(fromFiles.linkerListText(), fromMemory.linkerListText());
    EXPECT_EQ(fromFiles.irListText(), fromMemory.irListText());
    EXPECT_EQ(fileLog.text, memoryLog.text);
    EXPECT_FALSE(fileLog.text.empty());

    ElfImageBuilder cutTable;
    cutTable.addSection(".gnu.lto_.symtab.1", 1, orrin::testing::ltoSymbolTable({{"wanted", 0, 1}}));
    const Bytes cut = reachingPastTheEnd(cutTable.build(), 1);
    const std::string cutPath = joinPath(dir, "mapped_cut.o");
    writeFileAtomic(cutPath, cut);
    ResolutionRun cutRun({}, nullptr);
    // The error from a mapped file has the same offset as the in-memory one and names the file's
    // full path.
    EXPECT_EQ(errorOf([&] { cutRun.addInputFile(cutPath); }),
              "ResolutionError: Error LTO symbol table cut short at offset " +
                  std::to_string(cut.size() - 52) + " processing " + cutPath + "\n");
    // Removes the files written above.
    for (const auto& input : inputs) ::unlink(joinPath(dir, "mapped_" + input.first).c_str());
    ::unlink(cutPath.c_str());
}

TEST(ResolutionRun, ObjectsWithoutStringTableContributeNoSymbols) {
    ElfImageBuilder b;
    b.addSymbol("def", 1, 1);
    // With the string table left out, the object's defined symbol has no name to resolve with.
    b.omitStrtab();
    ResolutionRun run({}, nullptr);
    run.addInput("ir.o", irObject({{"def", 0}}));
    run.addInput("nostr.o", b.build());
    run.resolve();
    // The nameless definition does not preempt or expose the IR definition, yet the object still
    // goes to the linker.
    EXPECT_EQ(resolutions(run)["ir.o:def"], "PREVAILING_DEF_IRONLY");
    EXPECT_THAT(run.linkerInputs(), ElementsAre("nostr.o"));
}

}  // namespace
}  // namespace orrin::mkres
