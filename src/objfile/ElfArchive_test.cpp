#include "objfile/ElfArchive.h"

#include "objfile/LtoSymbolTable.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orrin {
namespace {

using testing::ArchiveBuilder;
using testing::Bytes;
using testing::bytesOf;
using ::testing::ElementsAre;
using testing::plainObject;

// Opens an archive: the first error, or "<no error>". Opening alone must find
// every fault, whether or not a link would pull the damaged member.
std::string errorOf(const Bytes& bytes) {
    try {
        ElfArchive archive("lib.a", bytes);
    } catch (const ArchiveNameError& e) {
        return "ArchiveNameError: " + e.message();
    } catch (const HException& e) {
        return "HException: " + e.message();
    }
    return "<no error>";
}

TEST(ElfArchive, DecodesIndexLongNamesAndPadding) {
    ArchiveBuilder ab;
    ab.addMember("first.o", plainObject({"f"}), {"f", "shared"});
    ab.addMember("a_really_long_member_name.o", plainObject({"g"}), {"g", "shared"});
    ab.addMember("notes.txt", bytesOf("odd"));  // odd size, not ELF
    ab.addMember("another_long_member_name.o", plainObject({"h"}), {"h"});
    ElfArchive archive("lib.a", ab.build());

    ASSERT_EQ(archive.members().size(), 4u);
    std::vector<std::string> names;
    for (const auto& m : archive.members()) names.push_back(m.name);
    EXPECT_THAT(names, ElementsAre("first.o", "a_really_long_member_name.o", "notes.txt",
                                   "another_long_member_name.o"));
    EXPECT_EQ(archive.object(archive.members()[2]), nullptr);
    ASSERT_NE(archive.object(archive.members()[3]), nullptr);
    EXPECT_EQ(archive.object(archive.members()[3])->symbolRecordCount(), 2u);
    EXPECT_EQ(archive.members()[3].headerOffset, ab.headerOffset(3));
    EXPECT_EQ(archive.members()[3].dataOffset, ab.headerOffset(3) + 60);
    EXPECT_EQ(archive.memberAt(ab.headerOffset(3)), &archive.members()[3]);
    EXPECT_EQ(archive.memberAt(ab.headerOffset(3) + 60), &archive.members()[3]);
    EXPECT_EQ(archive.memberAt(ab.headerOffset(3) + 1), nullptr);

    EXPECT_EQ(archive.memberForSymbol("g")->name, "a_really_long_member_name.o");
    EXPECT_EQ(archive.memberForSymbol("shared")->name, "first.o");  // first occurrence wins
    EXPECT_EQ(archive.memberForSymbol("missing"), nullptr);
}

// Thousands of names, a third of them in two members: each lookup finds the
// first member that lists the name, and the index keeps the archive's order.
TEST(ElfArchive, LargeIndexFindsTheFirstOccurrenceOfEveryName) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (int i = 0; i < 3000; ++i) first.push_back("sym_" + std::to_string(i));
    for (int i = 2000; i < 4500; ++i) second.push_back("sym_" + std::to_string(i));
    ArchiveBuilder ab;
    ab.addMember("one.o", plainObject({}), first);
    ab.addMember("two.o", plainObject({}), second);
    ElfArchive archive("big.a", ab.build());

    ASSERT_EQ(archive.symbolIndex().size(), 4500u);
    EXPECT_EQ(archive.symbolIndex().front().first, "sym_0");
    EXPECT_EQ(archive.symbolIndex().back().first, "sym_4499");
    EXPECT_EQ(archive.symbolIndex().back().second, ab.headerOffset(1));
    for (int i = 0; i < 4500; ++i) {
        const ArchiveMember* member = archive.memberForSymbol("sym_" + std::to_string(i));
        ASSERT_NE(member, nullptr) << i;
        EXPECT_EQ(member->name, i < 3000 ? "one.o" : "two.o") << i;
    }
    EXPECT_EQ(archive.memberForSymbol("sym_4500"), nullptr);
    EXPECT_EQ(archive.memberForSymbol(""), nullptr);
}

TEST(ElfArchive, MembersWithoutPaddingAndWithoutIndex) {
    // An odd-sized member followed directly by the next header (no line feed).
    Bytes bytes = bytesOf("!<arch>\n");
    ArchiveBuilder::appendMember(bytes, "x.txt/", bytesOf("abc"));
    bytes.pop_back();
    ArchiveBuilder::appendMember(bytes, "y.o/", plainObject({"y"}));
    ElfArchive archive("lib.a", bytes);
    ASSERT_EQ(archive.members().size(), 2u);
    EXPECT_EQ(archive.members()[1].name, "y.o");
    EXPECT_NE(archive.object(archive.members()[1]), nullptr);
    EXPECT_EQ(archive.memberForSymbol("y"), nullptr);
}

// Every fault is found with or without a symbol index, in a member the
// index names or in one it does not.
TEST(ElfArchive, BadArchivesFailWithClearMessages) {
    auto withMember = [](const std::string& nameField, const Bytes& data) {
        Bytes b = bytesOf("!<arch>\n");
        ArchiveBuilder::appendMember(b, nameField, data);
        return b;
    };
    // The same damaged member after an indexed good one, with the index
    // naming only the good one.
    auto indexed = [](const std::string& nameField, const Bytes& data) {
        ArchiveBuilder ab;
        ab.addMember("good.o", plainObject({"good"}), {"good"});
        Bytes b = ab.build();
        ArchiveBuilder::appendMember(b, nameField, data);
        return b;
    };
    // An indexed member and one with a long name that the index does not
    // name, its name then damaged by `damage(bytes, its header offset, the
    // offset of its name in the table)`.
    auto longNamed = [](const std::function<void(Bytes&, uint32_t, size_t)>& damage) {
        ArchiveBuilder ab;
        ab.addMember("good.o", plainObject({"good"}), {"good"});
        ab.addMember("a_really_long_member_name.o", plainObject({}));
        Bytes b = ab.build();
        const std::string name = "a_really_long_member_name.o/";
        const auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
        damage(b, ab.headerOffset(1), size_t(at - b.begin()));
        return b;
    };
    Bytes hugeIndex = withMember("/", Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8});
    Bytes indexNamesMissing = withMember("/", Bytes{0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 8, 'a', 0});
    Bytes sizePastEnd = withMember("a.o/", plainObject({"a"}));
    sizePastEnd.resize(sizePastEnd.size() - 10);
    Bytes badSize = withMember("a.o/", Bytes(4, 0));
    badSize[8 + 48] = 'x';
    const Bytes truncatedElf{0x7F, 'E', 'L', 'F', 1, 1};
    Bytes headerOneShort = withMember("a.o/", plainObject({"a"}));
    headerOneShort.resize(8 + 59);

    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"only the magic", bytesOf("!<arch>\n"), "<no error>"},
        {"header one byte short", headerOneShort,
         "HException: archive member at offset 8 runs past the end of the file"},
        {"absurd index count", hugeIndex, "HException: invalid archive symbol index"},
        {"index names missing", indexNamesMissing, "HException: invalid archive symbol index"},
        {"member past the end", sizePastEnd,
         "HException: archive member at offset 8 runs past the end of the file"},
        {"size not decimal", badSize, "HException: invalid archive member size at offset 8"},
        {"truncated ELF member", withMember("t.o/", truncatedElf), "HException: truncated ELF file: t.o"},
        {"long name without table", withMember("/0", plainObject({})),
         "ArchiveNameError: invalid long names table offset 0"},
        {"name without slash", withMember("noslash.o", plainObject({})),
         "ArchiveNameError: invalid archive file name"},
        {"long name without slash", longNamed([](Bytes& b, uint32_t, size_t name) { b[name + 27] = '_'; }),
         "ArchiveNameError: invalid archive file name"},
        {"long name past the table",
         longNamed([](Bytes& b, uint32_t header, size_t) { std::copy_n("/30", 3, b.begin() + header); }),
         "ArchiveNameError: invalid long names table offset 30"},
        {"indexed: truncated ELF member", indexed("t.o/", truncatedElf),
         "HException: truncated ELF file: t.o"},
        {"indexed: long name without table", indexed("/0", plainObject({})),
         "ArchiveNameError: invalid long names table offset 0"},
        {"indexed: name without slash", indexed("noslash.o", plainObject({})),
         "ArchiveNameError: invalid archive file name"},
        {"indexed: header one byte short",
         [&] {
             Bytes b = indexed("a.o/", plainObject({"a"}));
             b.resize(b.size() - plainObject({"a"}).size() - 1);
             return b;
         }(),
         ""},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            EXPECT_THAT(errorOf(c.bytes), ::testing::EndsWith("runs past the end of the file")) << c.what;
            continue;
        }
        EXPECT_EQ(errorOf(c.bytes), c.error) << c.what;
    }
    EXPECT_EQ(errorOf(longNamed([](Bytes&, uint32_t, size_t) {})), "<no error>");
}

// An archive cut anywhere inside a member that its index names, or inside any
// member header (the index's own included), is refused; one cut after its
// last member (only trailing padding lost) is not.
TEST(ElfArchive, CutInsideAMemberIsAnError) {
    ArchiveBuilder ab;
    ab.addMember("a.o", plainObject({"a"}), {"a"});
    ab.addMember("b.o", plainObject({"b"}), {"b"});
    Bytes whole = ab.build();
    auto pastEnd = [](size_t header) {
        return "HException: archive member at offset " + std::to_string(header) +
               " runs past the end of the file";
    };
    uint32_t last = ab.headerOffset(1);
    for (size_t cut :
         {size_t(last), size_t(last) + 1, size_t(last) + 59, size_t(last) + 60, whole.size() - 1}) {
        Bytes bytes(whole.begin(), whole.begin() + cut);
        EXPECT_EQ(errorOf(bytes), pastEnd(last)) << cut;
    }
    EXPECT_EQ(errorOf(whole), "<no error>");

    // Cut inside the index's header: no index is left to name what is lost.
    for (size_t cut : {9, 30, 67, 68})
        EXPECT_EQ(errorOf(Bytes(whole.begin(), whole.begin() + cut)), pastEnd(8)) << cut;

    // Without an index, inside the last member's header; an empty member at
    // the very end is no cut.
    Bytes plain = bytesOf("!<arch>\n");
    ArchiveBuilder::appendMember(plain, "a.o/", plainObject({"a"}));
    size_t next = plain.size();
    Bytes withEmpty = plain;
    ArchiveBuilder::appendMember(withEmpty, "empty/", Bytes{});
    ArchiveBuilder::appendMember(plain, "b.o/", plainObject({"b"}));
    EXPECT_EQ(errorOf(Bytes(plain.begin(), plain.begin() + next + 20)), pastEnd(next));
    EXPECT_EQ(errorOf(withEmpty), "<no error>");
}

TEST(LtoSymbolReader, ReadsRecordsAndNotesACut) {
    Bytes bytes = testing::ltoSymbolTable({{"f", 1, 7, "grp", 2, 9}, {"g", 2, 8}});
    LtoSymbol s;
    LtoSymbolReader whole(bytes);
    ASSERT_TRUE(whole.next(s));
    EXPECT_EQ(s.name, "f");
    EXPECT_EQ(s.comdat, "grp");
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.visibility, 2);
    EXPECT_EQ(s.size, 9u);
    EXPECT_EQ(s.slot, 7u);
    ASSERT_TRUE(whole.next(s));
    EXPECT_FALSE(whole.next(s));
    EXPECT_FALSE(whole.cutShort());

    LtoSymbolReader cut(std::span<const uint8_t>(bytes).first(bytes.size() - 1));
    EXPECT_TRUE(cut.next(s));
    EXPECT_FALSE(cut.next(s));
    EXPECT_TRUE(cut.cutShort());
    EXPECT_EQ(cut.offset(), bytes.size() - 17);
}

}  // namespace
}  // namespace orrin
