/*
 * Tests DWARF reading and use over ELF images built by hand: unit headers, type names and sizes,
 * the evaluation of variables in expressions, the light indexes, .debug_names, location
 * expressions, call frame rules and line programs. W, unit, the abbreviation builders, TypesUnit
 * and ProgramUnit assemble section bytes directly, working out entry offsets from the bytes
 * written so far plus the unit header size. Fixture and TypesFixture wrap those sections into an
 * ElfFile and a DwarfFile that collects warnings. Several tests cut a section at every byte, or at
 * regular steps, to check that damaged input is reported and never read past its end.
 */
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfExpressionEvaluator.h"
#include "objfile/DwarfFile.h"
#include "objfile/DwarfTypeReport.h"
#include "objfile/ElfFile.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orrin {
namespace {

using namespace dwarf;
using testing::Bytes;
using testing::ElfImageBuilder;

// Little-endian byte writer for hand-made sections.
struct W {
    Bytes b;
    // Each writer appends to `b` and returns *this so calls chain.
    W& u8(uint64_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Low byte first: u16(0x1234) writes 34 12.
    W& u16(uint64_t v) { return u8(v).u8(v >> 8); }
    W& u32(uint64_t v) { return u16(v).u16(v >> 16); }
    // Unsigned LEB128, 7 bits per byte with the high bit set while more bytes follow: 300 writes
    // AC 02.
    W& uleb(uint64_t v) {
        do {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            b.push_back(byte | (v ? 0x80 : 0));
        } while (v);
        return *this;
    }
    // Signed LEB128 stops once the rest of the value is all sign bits and bit 6 of the last byte
    // agrees with the sign: -8 writes 78, and 64 needs two bytes, C0 00.
    W& sleb(int64_t v) {
        for (bool more = true; more;) {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            more = !((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)));
            b.push_back(byte | (more ? 0x80 : 0));
        }
        return *this;
    }
    // The NUL terminator is what DW_FORM_string expects.
    W& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
    W& bytes(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// A unit: length, then version-specific header, then `entries`.
Bytes unit(uint16_t version, const Bytes& entries, uint32_t abbrevOffset = 0) {
    W header;
    header.u16(version);
    // Version 5 writes the unit type, address size 4 and abbreviation offset; version 4 writes the
    // abbreviation offset and then the address size. With the 4-byte length in front, headers are
    // 12 and 11 bytes.
    if (version >= 5)
        header.u8(DW_UT_compile).u8(4).u32(abbrevOffset);
    else
        header.u32(abbrevOffset).u8(4);
    W all;
    // The 32-bit unit length counts everything after itself.
    all.u32(header.b.size() + entries.size()).bytes(header.b).bytes(entries);
    return all.b;
}

// Builds an ELF image holding the given sections and opens its DWARF, with warnings going into
// `sink`.
struct Fixture {
    ElfFile elf;
    DwarfCollectingSink sink;
    std::unique_ptr<DwarfFile> dwarf;

    explicit Fixture(const std::vector<std::pair<std::string, Bytes>>& sections) {
        ElfImageBuilder builder;
        for (const auto& [name, data] : sections) builder.addSection(name, 1, data);
        elf.parse(builder.build(), "test.elf");
        // `dwarf` gets a pointer to `sink`, which is declared earlier, so it is constructed before
        // and destroyed after `dwarf`.
        dwarf = std::make_unique<DwarfFile>(elf, DwarfOptions{}, &sink);
    }
};

// Abbreviations: 1 compile unit (name string, children); 2 base type (name,
// byte_size implicit_const 4, encoding data1); 3 array (type ref4,
// children); 4 subrange (upper_bound data1); 5 variable (name, type ref4);
// 6 typedef that names itself (type ref4).
Bytes commonAbbreviations() {
    // Each abbreviation is a code, a tag, a children flag, then attribute and form pairs closed by
    // 0, 0; a final 0 ends the table.
    W a;
    a.uleb(1).uleb(DW_TAG_compile_unit).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
    a.uleb(2).uleb(DW_TAG_base_type).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
    // implicit_const keeps the value 4 in the abbreviation, so entries using it carry no byte for
    // it.
    a.uleb(DW_AT_byte_size).uleb(DW_FORM_implicit_const).sleb(4);
    a.uleb(DW_AT_encoding).uleb(DW_FORM_data1).uleb(0).uleb(0);
    a.uleb(3).uleb(DW_TAG_array_type).u8(1).uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
    a.uleb(4).uleb(DW_TAG_subrange_type).u8(0).uleb(DW_AT_upper_bound).uleb(DW_FORM_data1).uleb(0).uleb(0);
    a.uleb(5).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
    a.uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
    a.uleb(6).uleb(DW_TAG_typedef).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
    a.uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
    a.uleb(0);
    return a.b;
}

// Entries of a unit whose header is `headerSize` bytes: int, int[3][4] grid,
// and a typedef "loop" whose type is itself.
Bytes commonEntries(uint32_t headerSize) {
    W e;
    e.uleb(1).str("a.c");
    // Reference offsets are unit-relative and count from the unit's first byte, so the header size
    // is added to the bytes written so far.
    uint32_t intOffset = headerSize + uint32_t(e.b.size());
    e.uleb(2).str("int").u8(DW_ATE_signed);
    uint32_t arrayOffset = headerSize + uint32_t(e.b.size());
    e.uleb(3).u32(intOffset);
    // Two subranges with upper bounds 2 and 3 make int[3][4], which is 12 ints or 48 bytes; the 0
    // closes the array's children.
    e.uleb(4).u8(2).uleb(4).u8(3).uleb(0);
    e.uleb(5).str("grid").u32(arrayOffset);
    uint32_t loopOffset = headerSize + uint32_t(e.b.size());
    // loop's DW_AT_type is its own offset.
    e.uleb(6).str("loop").u32(loopOffset);
    e.uleb(0);
    return e.b;
}

TEST(DwarfFile, UnitHeadersOfVersions4And5ImplicitConstAndArraySizes) {
    // Version 4 headers are 11 bytes, version 5 headers 12.
    Bytes v4 = unit(4, commonEntries(11));
    Bytes v5 = unit(5, commonEntries(12));
    Bytes info = v4;
    // The second unit's references are unit-relative, so the same entries serve.
    info.insert(info.end(), v5.begin(), v5.end());
    Fixture f({{".debug_abbrev", commonAbbreviations()}, {".debug_info", info}});
    ASSERT_EQ(f.dwarf->units().size(), 2u);
    EXPECT_TRUE(f.sink.warnings().empty()) << f.sink.warnings()[0];
    for (const auto& u : f.dwarf->units()) {
        EXPECT_EQ(u->addressSize(), 4);
        EXPECT_EQ(u->name(), "a.c");
        DwarfEntry* grid = nullptr;
        // Keeps the last variable in the unit, which here is grid.
        for (DwarfEntry* e : u->variables()) grid = e;
        ASSERT_NE(grid, nullptr);
        DwarfEntry* array = f.dwarf->typeOf(grid);
        ASSERT_NE(array, nullptr);
        // implicit_const: byte_size 4 without a byte in the entry.
        DwarfAttribute size;
        ASSERT_TRUE(f.dwarf->attribute(f.dwarf->typeOf(array), DW_AT_byte_size, size));
        EXPECT_EQ(size.kind, DwarfAttribute::Signed);
        EXPECT_EQ(size.value, 4u);
        // 3 * 4 elements of 4 bytes each.
        EXPECT_EQ(f.dwarf->typeSize(array), 48u);
        EXPECT_EQ(dwarfTypeName(*f.dwarf, array), "int [3][4]");
    }
    EXPECT_EQ(f.dwarf->units()[1]->version(), 5);
    // grid is found once in each of the two units.
    EXPECT_EQ(f.dwarf->findNamed("grid").size(), 2u);
    // A typedef whose type is itself ends at the depth limit instead of recursing forever.
    DwarfEntry* loop = f.dwarf->findType("loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(f.dwarf->typeSize(loop), 4u);
    // strippedType cannot end the chain and answers nullptr.
    EXPECT_EQ(strippedType(*f.dwarf, loop), nullptr);
}

TEST(DwarfExpression, AVariableWithoutLocationHasASizeButNoValue) {
    // "grid" has a type and no location, as an optimised-out variable.
    Fixture f({{".debug_abbrev", commonAbbreviations()}, {".debug_info", unit(4, commonEntries(11))}});
    ElfImageTarget image(f.elf);
    DwarfExpressionEvaluator evaluator(*f.dwarf, image);
    EXPECT_EQ(evaluator.describe(evaluator.evaluate("sizeof(grid)")), "48");
    // 48 / 4 = 12 elements; sizeof needs only the type.
    EXPECT_EQ(evaluator.describe(evaluator.evaluate("sizeof grid / sizeof(int)")), "12");
    // Each of these uses needs the variable's storage, so each must throw the same message.
    for (const char* use : {"grid", "grid[1][2] + 1", "&grid", "*grid"}) {
        try {
            evaluator.describe(evaluator.evaluate(use));
            ADD_FAILURE() << use << " gave a value";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "grid has no location") << use;
        }
    }
}

// A unit of data types over memory at 0x1000, with abbreviations: 1 unit;
// 2 base type (name, size, encoding); 3 array (type, children); 4 subrange
// (upper_bound data2); 5 variable (name, type, location exprloc); 7 struct
// (name, size, children); 8 member (name, type, offset); 9 enumeration
// (name, size, type, children); 10 enumerator (name, value).
struct TypesUnit {
    W abbrev, entries;
    // Version 4 header size, added to every offset the builders return.
    uint32_t headerSize = 11;

    TypesUnit() {
        W& a = abbrev;
        a.uleb(1).uleb(DW_TAG_compile_unit).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
        a.uleb(2).uleb(DW_TAG_base_type).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_byte_size).uleb(DW_FORM_data1).uleb(DW_AT_encoding).uleb(DW_FORM_data1).uleb(0).uleb(0);
        a.uleb(3).uleb(DW_TAG_array_type).u8(1).uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
        a.uleb(4)
            .uleb(DW_TAG_subrange_type)
            .u8(0)
            .uleb(DW_AT_upper_bound)
            .uleb(DW_FORM_data2)
            .uleb(0)
            .uleb(0);
        a.uleb(5).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(DW_AT_location).uleb(DW_FORM_exprloc).uleb(0).uleb(0);
        a.uleb(7).uleb(DW_TAG_structure_type).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_byte_size).uleb(DW_FORM_data2).uleb(0).uleb(0);
        a.uleb(8).uleb(DW_TAG_member).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(DW_AT_data_member_location).uleb(DW_FORM_data2);
        a.uleb(0).uleb(0);
        a.uleb(9).uleb(DW_TAG_enumeration_type).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_byte_size).uleb(DW_FORM_data1).uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
        a.uleb(10).uleb(DW_TAG_enumerator).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_const_value).uleb(DW_FORM_data1).uleb(0).uleb(0);
        a.uleb(11).uleb(DW_TAG_pointer_type).u8(0).uleb(DW_AT_byte_size).uleb(DW_FORM_data1);
        a.uleb(DW_AT_type).uleb(DW_FORM_ref4).uleb(0).uleb(0);
        a.uleb(0);
        entries.uleb(1).str("types.c");
    }
    // Unit-relative offset of the next entry to be written.
    uint32_t here() const { return headerSize + uint32_t(entries.b.size()); }
    uint32_t base(const std::string& name, uint8_t size, uint8_t encoding) {
        uint32_t at = here();
        entries.uleb(2).str(name).u8(size).u8(encoding);
        return at;
    }
    // An array of `count` elements of `element` (0: the array itself).
    uint32_t array(uint32_t element, uint16_t count) {
        uint32_t at = here();
        // The upper bound is count - 1 because DWARF bounds are inclusive; an element of 0 makes
        // the array refer to its own offset.
        entries.uleb(3).u32(element ? element : at).uleb(4).u16(count - 1).uleb(0);
        return at;
    }
    // A structure whose members all have type `member` (0: the structure itself).
    uint32_t structure(const std::string& name, uint16_t size,
                       const std::vector<std::pair<std::string, uint32_t>>& members) {
        uint32_t at = here();
        entries.uleb(7).str(name).u16(size);
        uint16_t offset = 0;
        for (const auto& [memberName, type] : members) {
            // Members are placed 4 bytes apart from offset 0, whatever their type's size.
            entries.uleb(8).str(memberName).u32(type ? type : at).u16(offset);
            offset = uint16_t(offset + 4);
        }
        entries.uleb(0);
        return at;
    }
    uint32_t enumeration(const std::string& name, uint32_t underlying,
                         const std::vector<std::pair<std::string, uint8_t>>& values) {
        uint32_t at = here();
        // Enumerations are 4 bytes over `underlying`; values are written as data1, so only 0 to
        // 255 fit.
        entries.uleb(9).str(name).u8(4).u32(underlying);
        for (const auto& [enumerator, value] : values) entries.uleb(10).str(enumerator).u8(value);
        entries.uleb(0);
        return at;
    }
    uint32_t pointer(uint32_t target) {
        uint32_t at = here();
        // Pointers are 4 bytes, matching the unit's address size.
        entries.uleb(11).u8(4).u32(target);
        return at;
    }
    void variable(const std::string& name, uint32_t type, uint32_t address) {
        // The location is a 5-byte exprloc: DW_OP_addr followed by a 4-byte address.
        entries.uleb(5).str(name).u32(type).uleb(5).u8(DW_OP_addr).u32(address);
    }
    Bytes info() {
        // Works on a copy so that info() can be called more than once; the extra 0 closes the
        // compile unit's children.
        W all = entries;
        all.uleb(0);
        return unit(4, all.b);
    }
};

// The unit over a loadable segment of `memory` at 0x1000.
struct TypesFixture {
    ElfFile elf;
    DwarfCollectingSink sink;
    std::unique_ptr<DwarfFile> dwarf;
    std::unique_ptr<ElfImageTarget> image;
    std::unique_ptr<DwarfExpressionEvaluator> evaluator;

    TypesFixture(TypesUnit& types, Bytes memory,
                 const std::vector<std::pair<std::string, uint32_t>>& symbols = {}) {
        ElfImageBuilder builder;
        uint32_t memsz = uint32_t(memory.size());
        uint32_t data = builder.addSection(".data", 1, std::move(memory), 3);
        for (const auto& [name, address] : symbols) builder.addSymbol(name, 1, uint16_t(data), address, 1);
        // The section lives at 0x1000 and a program header maps it there, so addresses from
        // DW_OP_addr read from `memory`.
        builder.setSectionAddress(data, 0x1000);
        builder.addProgram(1, data, 0x1000, 0x1000, memsz, 6);
        builder.addSection(".debug_abbrev", 1, types.abbrev.b);
        builder.addSection(".debug_info", 1, types.info());
        elf.parse(builder.build(), "types.elf");
        dwarf = std::make_unique<DwarfFile>(elf, DwarfOptions{}, &sink);
        image = std::make_unique<ElfImageTarget>(elf);
        evaluator = std::make_unique<DwarfExpressionEvaluator>(*dwarf, *image);
    }
    // Returns the description, or "error: " followed by the exception's message, so tests compare
    // both outcomes as strings.
    std::string print(const std::string& expression, char format = 0) {
        try {
            return evaluator->describe(evaluator->evaluate(expression), format);
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }
};

TEST(DwarfExpression, TypesThatContainThemselvesAreRefusedAndPrintingIsBounded) {
    TypesUnit types;
    uint32_t intType = types.base("int", 4, DW_ATE_signed);
    // An array whose element type is itself, and a structure of 20 members of its own type.
    types.variable("ring", types.array(0, 2), 0x1000);
    std::vector<std::pair<std::string, uint32_t>> selfMembers;
    for (int i = 0; i < 20; ++i) selfMembers.push_back({"m" + std::to_string(i), 0});
    // 20 members 4 bytes apart fill the structure's 80 bytes.
    types.variable("node", types.structure("node", 80, selfMembers), 0x1000);
    // A finite value wider than printing shows: 3 x 400 ints.
    uint32_t row = types.array(intType, 400);
    std::vector<std::pair<std::string, uint32_t>> rows = {{"a", row}, {"b", row}, {"c", row}};
    types.variable("wide", types.structure("wide", 4800, rows), 0x1000);
    // 4800 zero bytes back all three variables, which share the address 0x1000.
    TypesFixture f(types, Bytes(4800, 0));
    for (const char* use : {"ring", "sizeof(ring)", "ring[1]", "&ring"})
        EXPECT_EQ(f.print(use).rfind("error: type ", 0), 0u) << use << ": " << f.print(use);
    EXPECT_EQ(f.print("node"), "error: type struct node contains itself");
    // Member access is refused as well.
    EXPECT_EQ(f.print("node.m3"), "error: type struct node contains itself");
    std::string shown = f.print("wide");
    EXPECT_EQ(shown.substr(0, 10), "{a = {0, 0") << shown;
    // 200 elements of a, 200 of b, and so on until the total runs out.
    EXPECT_NE(shown.find("0, ...}, b = {0"), std::string::npos);
    // Printing stops long before all 1200 elements are shown.
    EXPECT_LT(shown.size(), 8000u);
    // Element access still reaches the last int of c: 0 + 1.
    EXPECT_EQ(f.print("wide.c[399] + 1"), "1");
}

TEST(DwarfExpression, EnumeratorsAddressesPointersAndFormatsAsADebuggerShowsThem) {
    TypesUnit types;
    uint32_t intType = types.base("int", 4, DW_ATE_signed);
    uint32_t charType = types.base("char", 1, DW_ATE_signed_char);
    uint32_t mode = types.enumeration("mode", intType, {{"IDLE", 0}, {"RUN", 5}, {"HALT", 6}});
    // id sits at offset 0 and m at offset 4.
    uint32_t sample = types.structure("sample", 8, {{"id", intType}, {"m", mode}});
    types.variable("result", sample, 0x1000);
    types.variable("last", types.pointer(sample), 0x1008);
    types.variable("label", types.pointer(charType), 0x100c);
    types.variable("text", types.array(charType, 4), 0x1010);
    types.variable("count", intType, 0x1014);
    Bytes memory(0x20, 0);
    memory[0] = 0xF9;  // result.id = -7
    memory[1] = memory[2] = memory[3] = 0xFF;
    memory[4] = 5;     // result.m = RUN
    memory[8] = 0x04;  // last = &result.m
    memory[9] = 0x10;
    memory[0xc] = 0x10;  // label = text
    memory[0xd] = 0x10;
    memory[0x10] = 'a';
    memory[0x11] = 'b';
    memory[0x14] = 65;
    // The symbols give addresses the "<result>", "<result+4>" and "<text>" labels.
    TypesFixture f(types, memory, {{"result", 0x1000}, {"text", 0x1010}, {"count", 0x1014}});
    struct Case {
        const char* expression;
        char format;
        const char* shown;
    } cases[] = {
        {"result", 0, "{id = -7, m = RUN}"},
        {"result.m == RUN", 0, "true"},
        {"result.m != HALT && HALT - RUN == 1", 0, "true"},
        {"RUN", 0, "RUN"},
        {"&result", 0, "(struct sample *) 0x1000 <result>"},
        {"&result.m", 0, "(enum mode *) 0x1004 <result+4>"},
        {"&text[1]", 0, "0x1011 \"b\""},
        {"label", 0, "0x1010 \"ab\""},
        {"text", 0, "\"ab\""},
        {"result.id", 'x', "0xfffffff9"},
        {"result.id", 'd', "-7"},
        {"result.id", 'u', "4294967289"},
        {"count", 't', "1000001"},
        {"count", 'c', "65 'A'"},
        {"result", 'x', "{id = 0xfffffff9, m = 0x5}"},
        {"text", 'x', "{0x61, 0x62, 0x0, 0x0}"},
        {"last", 'a', "0x1004 <result+4>"},
        {"last", 'x', "0x1004"},
        {"count", 'q', "error: undefined output format \"q\""},
    };
    for (const auto& c : cases) EXPECT_EQ(f.print(c.expression, c.format), c.shown) << c.expression;
    // A leading "/x" is split off as the format; without one the format is 0.
    EXPECT_EQ(DwarfExpressionEvaluator::splitFormat("/x result.id"),
              std::make_pair('x', std::string("result.id")));
    EXPECT_EQ(DwarfExpressionEvaluator::splitFormat("result"),
              std::make_pair(char(0), std::string("result")));
    // Three 4-byte units in hex from 0x1000: id, m and last.
    EXPECT_EQ(f.evaluator->examine(0x1000, 3, 'x', 4),
              "0x1000 <result>:\t0xfffffff9\t0x00000005\t0x00001004\n");
    // One string read from text.
    EXPECT_EQ(f.evaluator->examine(0x1010, 1, 's', 1), "0x1010 <text>:\t\"ab\"\n");
    // Two 1-byte units starting at count: 65 and then 0.
    EXPECT_EQ(f.evaluator->examine(0x1014, 2, 'd', 1), "0x1014 <count>:\t65\t0\n");
}

TEST(DwarfFile, BadUnitsAreReportedAndTheRestStaysReadable) {
    Bytes good = unit(4, commonEntries(11));
    // An unknown abbreviation code in the first unit stops that unit only.
    W bad;
    // Abbreviation 9 is not in the common table, so this unit stops after its compile unit entry.
    bad.uleb(1).str("bad.c").uleb(9).uleb(0);
    Bytes first = unit(4, bad.b);
    // An unknown form in an abbreviation of its own table.
    W odd;
    // Form 0x7f is unknown; the expected warning reports it in decimal as 127.
    odd.uleb(1).uleb(DW_TAG_compile_unit).u8(0).uleb(DW_AT_name).uleb(0x7f).uleb(0).uleb(0).uleb(0);
    Bytes abbrev = commonAbbreviations();
    // The extra table starts right after the common one, and the second unit points at it.
    uint32_t oddOffset = uint32_t(abbrev.size());
    abbrev.insert(abbrev.end(), odd.b.begin(), odd.b.end());
    Bytes second = unit(4, W().uleb(1).u8('x').b, oddOffset);
    Bytes info = first;
    info.insert(info.end(), second.begin(), second.end());
    info.insert(info.end(), good.begin(), good.end());
    // Finally a unit whose length runs past the section end.
    W overrun;
    // Claims 1000 bytes, but only a header and one compile unit entry follow.
    overrun.u32(1000).u16(4).u32(0).u8(4).uleb(1).str("cut.c");
    info.insert(info.end(), overrun.b.begin(), overrun.b.end());

    Fixture f({{".debug_abbrev", abbrev}, {".debug_info", info}});
    // All four units are still listed.
    ASSERT_EQ(f.dwarf->units().size(), 4u);
    // Reading every unit's entries is what raises the warnings checked below.
    for (const auto& u : f.dwarf->units()) u->entries();
    EXPECT_TRUE(f.sink.warned("Could find abbreviation 0x9 offset 0x12\n"));
    EXPECT_TRUE(f.sink.warned("127 unhandled DW_FORM"));
    EXPECT_TRUE(f.sink.warned("runs past the end of .debug_info"));
    // The first unit keeps only its compile unit entry.
    EXPECT_EQ(f.dwarf->units()[0]->entries().size(), 1u);
    // The good unit has all 7 entries: unit, int, array, two subranges, grid and loop.
    EXPECT_EQ(f.dwarf->units()[2]->entries().size(), 7u);
    // The cut unit's first entry is still read.
    EXPECT_EQ(f.dwarf->units()[3]->name(), "cut.c");
    DwarfEntry* grid = f.dwarf->findNamed("grid").at(0);
    EXPECT_EQ(f.dwarf->typeSize(f.dwarf->typeOf(grid)), 48u);
}

// Cuts .debug_info every 3 bytes and .debug_abbrev every 2 bytes; the test checks only that
// reading stays within bounds, not what is found.
TEST(DwarfFile, TruncatedSectionsNeverReadPastTheirEnd) {
    Bytes info = unit(5, commonEntries(12));
    Bytes abbrev = commonAbbreviations();
    for (size_t cut = 0; cut < info.size(); cut += 3) {
        Fixture f({{".debug_abbrev", abbrev}, {".debug_info", Bytes(info.begin(), info.begin() + cut)}});
        for (const auto& u : f.dwarf->units()) u->entries();
        f.dwarf->findNamed("grid");
    }
    for (size_t cut = 0; cut < abbrev.size(); cut += 2) {
        Fixture f({{".debug_abbrev", Bytes(abbrev.begin(), abbrev.begin() + cut)}, {".debug_info", info}});
        for (const auto& u : f.dwarf->units()) u->entries();
    }
}

// A program unit: an abstract inline "helper"; "f" at 0x1000-0x1040 with a
// local, a call of helper inlined at 0x1010-0x1020 and one at 0x1020-0x1028
// whose origin points inside an entry; an out-of-line helper at
// 0x1040-0x1050; a global "grid". Locations are exprloc, so that some
// entries have no fixed size.
struct ProgramUnit {
    Bytes abbrev, info;
    ProgramUnit() {
        W a;
        a.uleb(1).uleb(DW_TAG_compile_unit).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
        a.uleb(2).uleb(DW_TAG_subprogram).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
        a.uleb(3).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
        a.uleb(DW_AT_location).uleb(DW_FORM_exprloc).uleb(0).uleb(0);
        a.uleb(4).uleb(DW_TAG_subprogram).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
        for (uint16_t code : {5, 6}) {
            a.uleb(code).uleb(code == 5 ? DW_TAG_inlined_subroutine : DW_TAG_subprogram).u8(0);
            a.uleb(DW_AT_abstract_origin).uleb(DW_FORM_ref4).uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
            a.uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
        }
        a.uleb(0);
        abbrev = a.b;
        W e;
        e.uleb(1).str("p.c").u32(0x1000).u32(0x100);
        // helper's offset: the 11-byte header plus the compile unit entry before it.
        uint32_t helper = 11 + uint32_t(e.b.size());
        e.uleb(4).str("helper");
        e.uleb(2).str("f").u32(0x1000).u32(0x40);
        e.uleb(3).str("local").uleb(2).u8(0x91).u8(0x7c);  // fbreg -4
        e.uleb(5).u32(helper).u32(0x1010).u32(0x10);
        e.uleb(5).u32(helper + 1).u32(0x1020).u32(8);
        // Ends f's children; the out-of-line helper and grid are children of the unit.
        e.uleb(0);
        e.uleb(6).u32(helper).u32(0x1040).u32(0x10);
        e.uleb(3).str("grid").uleb(5).u8(DW_OP_addr).u32(0x2000);
        e.uleb(0);
        info = unit(4, e.b);
    }
};

TEST(DwarfFile, IndexesReadWithoutTheEntriesAgreeWithTheEntries) {
    // The name, completion and scope indexes come from a light pass over the
    // entries; it must find what reading every entry finds, also where a
    // unit breaks off at any byte, and its warnings must not come twice.
    ProgramUnit program;
    // Builds an image whose .debug_info is cut after `cut` bytes, with .text at 0x1000 so
    // addresses resolve.
    auto open = [&](size_t cut, DwarfCollectingSink& sink, ElfFile& elf) {
        ElfImageBuilder builder;
        builder.addSection(".debug_abbrev", 1, program.abbrev);
        builder.addSection(".debug_info", 1, Bytes(program.info.begin(), program.info.begin() + cut));
        builder.setSectionAddress(builder.addSection(".text", 1, Bytes(0x100), 2), 0x1000);
        elf.parse(builder.build(), "test.elf");
        return std::make_unique<DwarfFile>(elf, DwarfOptions{}, &sink);
    };
    // Gathers every query's answer as text so the two files can be compared as one string.
    auto answers = [](DwarfFile& dwarf) {
        std::string out;
        auto offset = [](const DwarfEntry* e) { return e ? std::to_string(e->offset) : std::string("-"); };
        for (const char* name : {"f", "helper", "local", "grid"}) {
            out += std::string(name) + ":";
            for (const DwarfEntry* e : dwarf.findNamed(name)) out += " " + offset(e);
            out += " function " + offset(dwarf.findFunction(name));
            out += " global " + offset(dwarf.findGlobalVariable(name)) + "\n";
        }
        for (const DwarfEntry* helper : dwarf.findNamed("helper"))
            for (const DwarfEntry* e : dwarf.completionsOf(helper))
                out += "completes " + offset(helper) + ": " + offset(e) + "\n";
        // 0x1000 is in f, 0x1015 in the first inlined call, 0x1024 in the second, 0x1045 in the
        // out-of-line helper, and 0x1060 is inside the unit but outside every function.
        for (uint64_t address : {0x1000, 0x1015, 0x1024, 0x1045, 0x1060})
            out += offset(dwarf.innermostScopeAt(address)) + " " + dwarf.describeAddress(address).function +
                   "\n";
        return out;
    };
    for (size_t cut = 0; cut <= program.info.size(); ++cut) {
        DwarfCollectingSink lightSink, fullSink;
        ElfFile lightElf, fullElf;
        auto light = open(cut, lightSink, lightElf);
        auto full = open(cut, fullSink, fullElf);
        // `full` reads all entries before it is queried. `light` is queried first and reads its
        // entries only afterwards, so its warnings from both passes are collected and must match
        // with none repeated.
        for (const auto& u : full->units()) u->entries();
        std::string lightAnswers = answers(*light);
        for (const auto& u : light->units()) u->entries();
        EXPECT_EQ(lightAnswers, answers(*full)) << "cut at " << cut;
        std::vector<std::string> lightWarnings = lightSink.warnings(), fullWarnings = fullSink.warnings();
        // The two paths may warn in different orders, so both lists are sorted.
        std::sort(lightWarnings.begin(), lightWarnings.end());
        std::sort(fullWarnings.begin(), fullWarnings.end());
        EXPECT_EQ(lightWarnings, fullWarnings) << "cut at " << cut;
        if (cut == program.info.size()) {
            // Offsets: helper 24, f 32, local 43, first inlined call 53, second 66, out-of-line
            // helper 80, grid 93. The second call's origin is inside an entry, so it has no
            // function name.
            EXPECT_EQ(lightAnswers,
                      "f: 32 function 32 global -\n"
                      "helper: 24 80 function 80 global -\n"
                      "local: 43 function - global -\n"
                      "grid: 93 function - global 93\n"
                      "completes 24: 80\n"
                      "32 f\n"
                      "53 helper\n"
                      "66 \n"
                      "80 helper\n"
                      "- \n");
        }
    }
}

// A .debug_names table over the units at `units`, naming "grid" (offset 0
// of .debug_str) at `die` of unit 0; `poolCode` is the abbreviation code
// its entry uses (1 is declared), `nameCount` the count the header claims.
Bytes namesTable(const std::vector<uint32_t>& units, uint32_t die, uint32_t poolCode = 1,
                 uint32_t nameCount = 1, uint16_t version = 5) {
    W abbrev;
    // Abbreviation 1: tag variable, with DW_IDX_die_offset as ref4 and DW_IDX_compile_unit as
    // data1.
    abbrev.uleb(1).uleb(DW_TAG_variable).uleb(3).uleb(DW_FORM_ref4).uleb(1).uleb(DW_FORM_data1);
    abbrev.uleb(0).uleb(0).uleb(0);
    W body;
    // Header: version, padding, compile unit count, local and foreign type unit counts, bucket
    // count 0, name count, abbreviation table size and augmentation size 0.
    body.u16(version).u16(0).u32(units.size()).u32(0).u32(0).u32(0).u32(nameCount);
    body.u32(abbrev.b.size()).u32(0);
    for (uint32_t u : units) body.u32(u);
    body.u32(0).u32(0);  // the name's string and its entries' place in the pool
    body.bytes(abbrev.b);
    // One entry: the pool code, the DIE offset, unit index 0, then 0 to end the name's entries.
    body.uleb(poolCode).u32(die).u8(0).uleb(0);
    // The 32-bit length counts the body that follows it.
    return W().u32(body.b.size()).bytes(body.b).b;
}

TEST(DwarfFile, NameIndexAnswersForItsUnitsAndTheScanForTheRest) {
    Bytes one = unit(5, commonEntries(12));
    Bytes info = one;
    // Two copies of the same unit, so grid exists twice.
    info.insert(info.end(), one.begin(), one.end());
    Bytes str = W().str("grid").b;
    auto withNames = [&](const Bytes& names) {
        return std::make_unique<Fixture>(
            std::vector<std::pair<std::string, Bytes>>{{".debug_abbrev", commonAbbreviations()},
                                                       {".debug_info", info},
                                                       {".debug_str", str},
                                                       {".debug_names", names}});
    };
    // With an empty .debug_names, the first grid's offset is read from the scanned unit.
    uint32_t grid = withNames({})->dwarf->units()[0]->variables().at(0)->offset;

    // The table covers unit 0 only.
    auto f = withNames(namesTable({0}, grid));
    std::vector<DwarfEntry*> found = f->dwarf->findNamed("grid");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->offset, grid);
    // The second grid comes from scanning unit 1, which the table does not cover.
    EXPECT_EQ(found[1]->unit, f->dwarf->units()[1].get());
    // The covered unit is answered by the table alone: what it leaves out is not scanned for.
    EXPECT_EQ(f->dwarf->findNamed("loop").size(), 1u);
    EXPECT_TRUE(f->sink.warnings().empty());

    // Damaged tables are reported; a table that cannot be read covers nothing.
    struct Case {
        Bytes names;
        const char* warning;
        size_t grids;
    } cases[] = {
        {namesTable({0}, grid, 1, 0x40000000), "arrays run past the table's end", 2},
        {namesTable({0}, grid, 1, 1, 4), "unsupported version", 2},
        {namesTable({0}, grid, 7), "unknown abbreviation 7", 1},
        {W().u32(1000).u16(5).b, "runs past the end of the section", 2},
        // A DIE offset past every unit names nothing.
        {namesTable({0}, 0x7FFFFFF0), "", 1},
    };
    for (const Case& c : cases) {
        auto bad = withNames(c.names);
        EXPECT_EQ(bad->dwarf->findNamed("grid").size(), c.grids) << c.warning;
        // An empty warning text means no warning is checked.
        if (*c.warning) {
            EXPECT_TRUE(bad->sink.warned(c.warning)) << c.warning;
        }
    }
}

// An evaluator with a frame base and registers r0..r15 = 100 + n.
struct Machine : DwarfLocationExpressionEvaluator {
    // Frame base 0x1000; reads answer address + 1, so a dereference shows which address was read.
    std::optional<uint64_t> frameBase() override { return 0x1000; }
    std::optional<uint64_t> readRegister(uint32_t n) override {
        return n < 16 ? std::optional<uint64_t>(100 + n) : std::nullopt;
    }
    std::optional<uint64_t> readMemory(uint64_t address, size_t) override { return address + 1; }
    DwarfExpressionResult run(const Bytes& bytes) {
        // Address size 4 with no unit, so no DW_OP_addrx or constx bases are available.
        return evaluateExpression(bytes, Endian::Little, 4, nullptr, &sink);
    }
    DwarfCollectingSink sink;
};

TEST(DwarfExpression, LocationsValuesAndBadPrograms) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint64_t value;
        bool isRegister, isComputed, complete;
    };
    // Worked cases: breg13 +4 reads r13 = 113 and adds 4, giving 117. bra sees a nonzero 1, skips
    // the one-byte lit7 and leaves 8. skip 0xFFFD is -3, which jumps back to the skip itself, so
    // the step budget ends the run incomplete with 1 on top. dup with skip -4 loops over the dup,
    // so the stack limit stops it. The unknown operation 0xFF stops the run with 6 on top. const4u
    // with only one operand byte ends incomplete.
    const Case cases[] = {
        {"fbreg -8", W().u8(DW_OP_fbreg).sleb(-8).b, 0x1000 - 8, false, false, true},
        {"reg3", W().u8(DW_OP_reg0 + 3).b, 3, true, false, true},
        {"lit5 stack_value", W().u8(DW_OP_lit0 + 5).u8(DW_OP_stack_value).b, 5, false, true, true},
        {"breg13 +4", W().u8(DW_OP_breg0 + 13).sleb(4).b, 117, false, false, true},
        {"addr deref", W().u8(DW_OP_addr).u32(0x2000).u8(DW_OP_deref).b, 0x2001, false, false, true},
        {"7 - 9", W().u8(DW_OP_lit0 + 7).u8(DW_OP_lit0 + 9).u8(DW_OP_minus).b, uint64_t(-2), false, false,
         true},
        {"minus on one entry negates", W().u8(DW_OP_lit0 + 4).u8(DW_OP_minus).b, uint64_t(-4), false, false,
         true},
        {"abs of nothing", W().u8(DW_OP_abs).b, 0, false, false, true},
        {"division by zero", W().u8(DW_OP_lit0 + 9).u8(DW_OP_lit0).u8(DW_OP_div).b, 0, false, false, true},
        {"mod by zero", W().u8(DW_OP_lit0 + 9).u8(DW_OP_lit0).u8(DW_OP_mod).b, 0, false, false, true},
        {"bra taken", W().u8(DW_OP_lit0 + 1).u8(DW_OP_bra).u16(1).u8(DW_OP_lit0 + 7).u8(DW_OP_lit0 + 8).b, 8,
         false, false, true},
        {"skip loops forever", W().u8(DW_OP_lit0 + 1).u8(DW_OP_skip).u16(0xFFFD).b, 1, false, false, false},
        {"branch outside", W().u8(DW_OP_skip).u16(100).b, 0, false, false, false},
        {"dup grows the stack", W().u8(DW_OP_lit0 + 2).u8(DW_OP_dup).u8(DW_OP_skip).u16(0xFFFC).b, 2, false,
         false, false},
        {"unknown operation", W().u8(DW_OP_lit0 + 6).u8(0xFF).u8(DW_OP_lit0 + 7).b, 6, false, false, false},
        {"truncated operand", W().u8(DW_OP_const4u).u8(1).b, 0, false, false, false},
        {"register pieces",
         W().u8(DW_OP_reg0 + 3).u8(DW_OP_piece).uleb(4).u8(DW_OP_reg0 + 4).u8(DW_OP_piece).uleb(4).b,
         0xFFFFFFFF80000003ull, true, false, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh Machine, so neither warnings nor state carry over between cases.
        Machine m;
        DwarfExpressionResult r = m.run(c.bytes);
        EXPECT_EQ(r.value, c.value) << c.what;
        EXPECT_EQ(r.isRegister, c.isRegister) << c.what;
        EXPECT_EQ(r.isComputed, c.isComputed) << c.what;
        EXPECT_EQ(r.complete, c.complete) << c.what;
    }
}

Bytes frameSection(const Bytes& fdeInstructions) {
    // CIE: version 1, no augmentation, code 2, data -4, return register 14,
    // initial rule CFA = r13 + 0.
    W cie;
    // 0xFFFFFFFF marks a CIE in .debug_frame; code alignment 2 and data alignment -4 scale the
    // advance and offset operands.
    cie.u32(0xFFFFFFFF).u8(1).str("").uleb(2).sleb(-4).u8(14).u8(DW_CFA_def_cfa).uleb(13).uleb(0);
    while (cie.b.size() % 4) cie.u8(DW_CFA_nop);
    W fde;
    // CIE pointer 0 is the CIE's offset; the FDE covers 0x100 up to 0x140.
    fde.u32(0).u32(0x100).u32(0x40).bytes(fdeInstructions);
    while (fde.b.size() % 4) fde.u8(DW_CFA_nop);
    W all;
    all.u32(cie.b.size()).bytes(cie.b).u32(fde.b.size()).bytes(fde.b);
    return all.b;
}

TEST(DwarfFrames, RulesAtEachLocation) {
    // push {r7, lr} at 0x100 (2 bytes), then sub sp at 0x102, then r7 = sp.
    W ops;
    // advance_loc 1 times code alignment 2 moves to 0x102, where the CFA becomes r13 + 8.
    ops.u8(DW_CFA_advance_loc | 1).u8(DW_CFA_def_cfa_offset).uleb(8);
    // Offsets are scaled by -4: r7 is saved at CFA - 8 and r14 at CFA - 4.
    ops.u8(DW_CFA_offset | 7).uleb(2).u8(DW_CFA_offset | 14).uleb(1);
    // At 0x104 the state is saved and the CFA switches to r7.
    ops.u8(DW_CFA_advance_loc | 1).u8(DW_CFA_remember_state).u8(DW_CFA_def_cfa_register).uleb(7);
    // advance_loc 4 times 2 reaches 0x10c; the saved CFA r13 + 8 comes back and r14 returns to its
    // CIE rule, which is none.
    ops.u8(DW_CFA_advance_loc | 4).u8(DW_CFA_restore_state).u8(DW_CFA_restore | 14);
    Fixture f({{".debug_frame", frameSection(ops.b)}});
    struct Case {
        uint64_t pc;
        const char* cfa;
        const char* r7;
        const char* r14;
    };
    const Case cases[] = {{0x100, "r13+0", nullptr, nullptr},
                          {0x102, "r13+8", "c-8", "c-4"},
                          {0x104, "r7+8", "c-8", "c-4"},
                          {0x10c, "r13+8", "c-8", nullptr},
                          {0x13f, "r13+8", "c-8", nullptr}};
    for (const Case& c : cases) {
        auto state = f.dwarf->computeRegisters(c.pc);
        ASSERT_TRUE(state) << std::hex << c.pc;
        EXPECT_EQ(DwarfFrameState::ruleText(state->cfa, true), c.cfa) << std::hex << c.pc;
        auto rule = [&](uint32_t reg) -> std::string {
            auto it = state->registers.find(reg);
            return it == state->registers.end() ? "" : DwarfFrameState::ruleText(it->second, false);
        };
        EXPECT_EQ(rule(7), c.r7 ? c.r7 : "") << std::hex << c.pc;
        EXPECT_EQ(rule(14), c.r14 ? c.r14 : "") << std::hex << c.pc;
    }
    // 0x140 is past the end of the FDE's range.
    EXPECT_FALSE(f.dwarf->computeRegisters(0x140));
    // The caller's registers from the rules at 0x102: CFA = sp + 8, lr at CFA - 4.
    auto state = f.dwarf->computeRegisters(0x102);
    auto caller =
        state->unwind([](uint32_t r) { return std::optional<uint64_t>(r == 13 ? 0x2000 : 0); },
                      [](uint64_t a) { return std::optional<uint64_t>(a == 0x2004 ? 0x0800ABCD : 0); });
    ASSERT_TRUE(caller);
    // CFA is sp 0x2000 + 8.
    EXPECT_EQ((*caller)[DwarfFrameState::cfaKey], 0x2008u);
    EXPECT_EQ((*caller)[14], 0x0800ABCDu);
}

TEST(DwarfFrames, UnsupportedInstructionsEndUnwinding) {
    struct Case {
        Bytes ops;
        const char* message;
    };
    // Each case must stop computeRegisters at 0x120 and leave its warning; 0x2e is an opcode the
    // reader does not know.
    const Case cases[] = {
        {W().u8(DW_CFA_def_cfa_expression).uleb(1).u8(DW_OP_lit0).b, "Unhandled DW_CFA_def_cfa_expression\n"},
        {W().u8(DW_CFA_val_offset).uleb(1).uleb(1).b, "Unhandled DW_CFA_val_offset\n"},
        {W().u8(0x2e).uleb(8).b, "Unhandled Unknown DW_CFI 46\n"},
        {W().u8(DW_CFA_restore_state).b, "DW_CFA_restore_state without DW_CFA_remember_state\n"},
    };
    for (const Case& c : cases) {
        Fixture f({{".debug_frame", frameSection(c.ops)}});
        EXPECT_FALSE(f.dwarf->computeRegisters(0x120)) << c.message;
        EXPECT_TRUE(f.sink.warned(c.message)) << c.message;
    }
}

// A version 5 line program: one sequence at 0x1000 with rows for lines 3, 4 and 6.
Bytes lineProgram(uint32_t rowsOfCopy) {
    W header;
    header.u8(4).u8(0);  // address size, segment selector size
    W rest;
    rest.u8(2).u8(1).u8(1).u8(uint8_t(-5)).u8(14).u8(13);  // min inst, max ops, is_stmt, base, range, opcode
                                                           // base
    for (int n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) rest.u8(n);
    // Directory table: one format entry (path as a string), then one directory, "/src".
    rest.u8(1).uleb(DW_LNCT_path).uleb(DW_FORM_string).uleb(1).str("/src");
    // File table format: path, then directory index; then two files, a.c and b.h, both in
    // directory 0.
    rest.u8(2).uleb(DW_LNCT_path).uleb(DW_FORM_string).uleb(DW_LNCT_directory_index).uleb(DW_FORM_udata);
    rest.uleb(2).str("a.c").uleb(0).str("b.h").uleb(0);
    W program;
    program.u8(0).uleb(5).u8(DW_LNE_set_address).u32(0x1000);
    program.u8(DW_LNS_set_file).uleb(0);  // the file register starts at 1 in every version
    program.u8(DW_LNS_advance_line).sleb(2).u8(DW_LNS_copy);  // line 3 at 0x1000
    // Special opcode 47: 47 - 13 = 34, so the address moves 34 / 14 = 2 operations of 2 bytes,
    // reaching 0x1004, and the line moves -5 + 34 % 14 = 1, reaching 4.
    program.u8(13 + 6 + 14 * 2);                              // line 4 at 0x1004
    program.u8(DW_LNS_set_file).uleb(1).u8(DW_LNS_advance_line).sleb(2);
    program.u8(0).uleb(2).u8(DW_LNE_set_discriminator).uleb(3);
    program.u8(DW_LNS_advance_pc).uleb(2).u8(DW_LNS_copy);  // b.h:6 at 0x1008
    for (uint32_t i = 0; i < rowsOfCopy; ++i) program.u8(DW_LNS_copy);
    // The sequence ends at 0x1008 + 8 = 0x1010.
    program.u8(DW_LNS_advance_pc).uleb(4).u8(0).uleb(1).u8(DW_LNE_end_sequence);
    W body;
    // Version, address and segment sizes, header length, header fields, then the program.
    body.u16(5).bytes(header.b).u32(rest.b.size()).bytes(rest.b).bytes(program.b);
    W all;
    all.u32(body.b.size()).bytes(body.b);
    return all.b;
}

TEST(SourceAddressMap, Version5TableLookupsAndManyRows) {
    DwarfCollectingSink sink;
    SourceAddressMap map;
    Bytes section = lineProgram(0);
    map.read(section, 0, false, 4, {}, {}, "/build", sink);
    EXPECT_TRUE(sink.warnings().empty()) << sink.warnings()[0];
    ASSERT_EQ(map.sequences().size(), 1u);
    EXPECT_EQ(map.sequences()[0].start, 0x1000u);
    EXPECT_EQ(map.sequences()[0].end, 0x1010u);
    struct Case {
        uint64_t address;
        const char* file;
        uint32_t line, discriminator;
    };
    // 0x1006 falls within the line-4 row; 0x1010 is the sequence end and 0xfff lies before it, so
    // neither has a row.
    const Case cases[] = {{0x1000, "/src/a.c", 3, 0}, {0x1006, "/src/a.c", 4, 0}, {0x1008, "/src/b.h", 6, 3},
                          {0x100f, "/src/b.h", 6, 3}, {0x1010, nullptr, 0, 0},    {0xfff, nullptr, 0, 0}};
    for (const Case& c : cases) {
        const SourceRow* row = map.rowAt(c.address);
        if (c.file == nullptr) {
            EXPECT_EQ(row, nullptr) << std::hex << c.address;
            continue;
        }
        ASSERT_NE(row, nullptr) << std::hex << c.address;
        EXPECT_EQ(map.fileName(row->file), c.file);
        EXPECT_EQ(row->line, c.line);
        EXPECT_EQ(row->discriminator, c.discriminator);
    }
    std::vector<uint64_t> addresses;
    map.addressesOfLine("b.h", 6, addresses);
    EXPECT_EQ(addresses, std::vector<uint64_t>{0x1008});
    // Rows cost bytes: a program of n copies gives n rows, no more.
    SourceAddressMap big;
    big.read(lineProgram(100000), 0, false, 4, {}, {}, "", sink);
    EXPECT_EQ(big.rows().size(), 100004u);
    // Every truncation of the program is reported, never read past.
    for (size_t cut = 0; cut < section.size(); ++cut) {
        DwarfCollectingSink quiet;
        SourceAddressMap partial;
        partial.read(std::span<const uint8_t>(section).first(cut), 0, false, 4, {}, {}, "", quiet);
    }
}

}  // namespace
}  // namespace orrin
