// Reader of the DWARF debugging information of a 32-bit ELF file (versions 2
// to 5, 32-bit format): compile units and their entries, name and address
// indexes, line tables, range and location lists, type sizes and call-frame
// information. Unit headers are read when the file is opened; a unit's
// entries and line table on first use. The name index, the completions and
// the code ranges of functions come from a light pass over a unit's bytes
// that builds no entries, so that a lookup builds the entries of the units
// it lands in only. Bad input never throws: it is
// reported to the diagnostic sink, the unit stops where it broke and the
// other units stay readable.
#pragma once

#include "base/ByteOrder.h"
#include "objfile/DwarfDiagnosticSink.h"
#include "objfile/DwarfFrameReader.h"
#include "objfile/SourceAddressMap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

class ByteReader;
class ElfFile;
class ElfSection;
class DwarfFile;
class DwarfCompileUnit;

// One decoded attribute value.
struct DwarfAttribute {
    enum Kind : uint8_t { Unsigned = 0, Signed = 1, Block = 2, Reference = 3, String = 4 };
    uint16_t name = 0;
    uint16_t form = 0;
    Kind kind = Unsigned;
    // The constant; a block's or string's length; a reference's offset in
    // ".debug_info" (unit-relative forms are made absolute), or for list
    // and section offsets the offset in their section.
    uint64_t value = 0;
    const uint8_t* data = nullptr;  // start of a block or string

    std::string_view string() const {
        return kind == String && data ? std::string_view(reinterpret_cast<const char*>(data), value)
                                      : std::string_view();
    }
    std::span<const uint8_t> block() const {
        return data ? std::span<const uint8_t>(data, size_t(value)) : std::span<const uint8_t>();
    }
    bool isConstant() const { return kind == Unsigned || kind == Signed; }
};

class DwarfDebuggingInformationEntry {
public:
    DwarfDebuggingInformationEntry() = default;
    virtual ~DwarfDebuggingInformationEntry() = default;

    uint16_t tag = 0;
    bool hasChildren = false;
    uint32_t offset = 0;  // in ".debug_info"
    uint32_t depth = 0;   // 0 for the unit's root entry
    DwarfCompileUnit* unit = nullptr;
    DwarfDebuggingInformationEntry* parent = nullptr;
    DwarfDebuggingInformationEntry* firstChild = nullptr;
    DwarfDebuggingInformationEntry* nextSibling = nullptr;

    std::span<const DwarfAttribute> attributes() const;
    // The entry's own attribute (no DW_AT_specification or DW_AT_abstract_origin followed).
    const DwarfAttribute* find(uint16_t name) const;
    // DW_AT_name, or "" when the entry has none of its own.
    std::string_view name() const;

private:
    friend class DwarfCompileUnit;
    uint32_t firstAttribute_ = 0;
    uint32_t attributeCount_ = 0;
};

class DwarfDebuggingInformationSubprogram : public DwarfDebuggingInformationEntry {};
class DwarfDebuggingInformationVariable : public DwarfDebuggingInformationEntry {};

using DwarfEntry = DwarfDebuggingInformationEntry;

struct DwarfAbbreviation {
    struct AttributeForm {
        uint16_t name;
        uint16_t form;
        int64_t implicitConst;
    };
    uint64_t code = 0;
    uint16_t tag = 0;
    bool hasChildren = false;
    std::vector<AttributeForm> fields;          // attributes read from the entry's bytes
    std::vector<AttributeForm> implicitConsts;  // DW_FORM_implicit_const: no bytes
};

using DwarfAbbreviationTable = std::vector<DwarfAbbreviation>;

struct DwarfRange {
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive
};

class DwarfCompileUnit {
public:
    DwarfCompileUnit(DwarfFile& file, uint32_t offset) : file_(file), offset_(offset) {}

    uint32_t offset() const { return offset_; }
    uint32_t unitLength() const { return unitLength_; }
    // Offset just past the unit.
    uint32_t endOffset() const { return endOffset_; }
    uint16_t version() const { return version_; }
    uint8_t unitType() const { return unitType_; }
    uint8_t addressSize() const { return addressSize_; }
    uint32_t abbreviationOffset() const { return abbreviationOffset_; }
    uint64_t typeSignature() const { return typeSignature_; }
    uint32_t typeOffset() const { return typeOffset_; }
    bool headerOk() const { return headerOk_; }

    // From the root entry.
    std::string_view name() const { return name_; }
    std::string_view producer() const { return producer_; }
    std::string_view compDir() const { return compDir_; }
    uint64_t baseAddress() const { return lowPc_; }
    const std::vector<DwarfRange>& ranges() const { return ranges_; }
    uint64_t strOffsetsBase() const { return strOffsetsBase_; }
    uint64_t addrBase() const { return addrBase_; }
    uint64_t rnglistsBase() const { return rnglistsBase_; }
    uint64_t loclistsBase() const { return loclistsBase_; }

    // Entries in the order of the section; parsed on first call.
    const std::vector<DwarfEntry*>& entries();
    DwarfEntry* root();
    // The entry at an offset of ".debug_info" inside this unit, or null.
    DwarfEntry* entryAt(uint32_t offset);
    const std::vector<DwarfEntry*>& subprograms();
    const std::vector<DwarfEntry*>& variables();
    const std::vector<DwarfEntry*>& namedEntries();
    const std::vector<DwarfEntry*>& anonymousEntries();
    const std::vector<DwarfEntry*>& namespaces();
    // Functions and variables at file or namespace level that complete
    // another entry through DW_AT_abstract_origin or DW_AT_specification:
    // out-of-line and link-time copies, definitions of declared members.
    const std::vector<DwarfEntry*>& completingEntries();

    // The unit's line table, read on first call; null without DW_AT_stmt_list.
    const SourceAddressMap* lineTable();

    // Entry `index` of ".debug_addr" from the unit's base, or the string at
    // entry `index` of ".debug_str_offsets".
    std::optional<uint64_t> indexedAddress(uint64_t index) const;
    std::string_view indexedString(uint64_t index) const;

    // Functions and inlined calls with their code ranges, for the
    // innermost-scope lookups; built on first call.
    struct Scope {
        DwarfRange range;
        DwarfEntry* entry;
    };
    const std::vector<Scope>& scopes();

private:
    friend class DwarfFile;
    // What a light pass over the entries keeps, without building them:
    // where entries start, the named definitions and completing entries the
    // name index needs, and the code ranges of functions and inlined calls.
    struct Summary {
        struct Name {
            std::string_view name;
            uint32_t offset;
            uint16_t tag;
            // Neither at file or namespace level nor linked to another entry
            // through DW_AT_specification or DW_AT_abstract_origin.
            bool local;
        };
        struct Link {
            uint32_t offset;
            uint32_t target;  // UINT32_MAX when the link is not a plain reference
            uint16_t tag;
        };
        struct Scope {
            DwarfRange range;
            uint64_t reach;  // the greatest end of this and the scopes before it
            uint32_t offset;
            uint32_t depth;
        };
        std::vector<uint64_t> starts;  // a bit per byte after the header
        std::vector<Name> names;       // named definitions, as namedEntries()
        std::vector<Link> completing;  // as completingEntries()
        std::vector<Scope> scopes;     // as scopes(), by start address
        // The scopes' starts alone, when all fit in 32 bits: a lookup
        // searches these, sixteen to a cache line.
        std::vector<uint32_t> scopeStarts;
    };
    // How an abbreviation's attributes are skipped in this unit.
    struct Shape {
        int32_t fixedSize;  // bytes of all attributes, -1 when some vary
        bool named, declaration, linked, bases;
    };

    void readHeader(std::span<const uint8_t> info);
    void readRootAttributes();
    void parseEntries(bool rootOnly);
    template <typename Enter, typename Leave>
    void walkEntries(bool rootOnly, bool report, Enter&& enter, Leave&& leave);
    const DwarfAbbreviation* abbreviation(uint64_t code) const;
    bool readAttributes(ByteReader& r, const DwarfAbbreviation& abbreviation,
                        std::vector<DwarfAttribute>& out, bool report);
    bool skipAttributes(ByteReader& r, const DwarfAbbreviation& abbreviation, const Shape& shape,
                        bool report);
    bool decodeAttribute(ByteReader& r, uint16_t name, uint16_t form, DwarfAttribute& out, int depth,
                         bool report);
    void resolveIndexed(DwarfAttribute& a, bool report) const;
    void setBases(std::span<const DwarfAttribute> attributes);
    const Summary& summary();
    bool isEntryStart(uint32_t offset);
    // The attributes of the entry at `offset`, which must start an entry,
    // decoded without building it (no warnings: reading all of the unit's
    // entries gives those).
    void readEntry(uint32_t offset, std::vector<DwarfAttribute>& out);

    DwarfFile& file_;
    uint32_t offset_;
    uint32_t unitLength_ = 0;
    uint32_t endOffset_ = 0;
    uint32_t entriesOffset_ = 0;
    uint16_t version_ = 0;
    uint8_t unitType_ = 1;
    uint8_t addressSize_ = 4;
    uint32_t abbreviationOffset_ = 0;
    uint64_t typeSignature_ = 0;
    uint32_t typeOffset_ = 0;
    bool headerOk_ = false;
    const DwarfAbbreviationTable* abbreviations_ = nullptr;
    std::vector<uint32_t> abbreviationIndex_;  // code -> position + 1, for small codes

    std::string_view name_, producer_, compDir_;
    uint64_t lowPc_ = 0;
    std::optional<uint64_t> stmtList_;
    std::vector<DwarfRange> ranges_;
    uint64_t strOffsetsBase_ = 0, addrBase_ = 0, rnglistsBase_ = 0, loclistsBase_ = 0;

    bool parsed_ = false;
    // Set once a pass over all entries has reported where they break, so
    // that the next pass does not report it again.
    bool structureReported_ = false;
    std::unique_ptr<Summary> summary_;
    std::vector<Shape> shapes_;
    std::vector<int8_t> formSizes_;  // per attribute of every abbreviation, -1 when it varies
    std::vector<uint32_t> firstFormSize_;
    std::vector<std::unique_ptr<DwarfEntry>> owned_;
    std::vector<DwarfEntry*> entries_;
    std::vector<DwarfAttribute> attributes_;
    std::vector<DwarfEntry*> subprograms_, variables_, named_, anonymous_, namespaces_, completing_;

    bool lineTableRead_ = false;
    std::unique_ptr<SourceAddressMap> lineTable_;
    bool scopesBuilt_ = false;
    std::vector<Scope> scopes_;

    friend class DwarfDebuggingInformationEntry;
};

// Element counts of an array type's subranges, in order: upper bound minus
// lower bound plus one, or DW_AT_count; nullopt where the length is unknown.
std::vector<std::optional<uint64_t>> arrayDimensions(const DwarfEntry* array);

struct DwarfOptions {
    // Use ".debug_aranges" for the address index when present.
    bool useAranges = true;
    // Read ".debug_frame" for unwinding.
    bool readFrames = true;

    bool operator==(const DwarfOptions&) const = default;
};

// Where a name index record points.
struct DwarfNameRecord {
    std::string_view name;
    uint32_t unitOffset = 0;
    uint32_t unitLength = 0;
    uint32_t entryOffset = 0;
};

class DwarfFile {
public:
    // The ELF file must outlive this object; `sink` too (null: no reports).
    explicit DwarfFile(const ElfFile& elf, DwarfOptions options = {}, DwarfDiagnosticSink* sink = nullptr);
    ~DwarfFile();
    DwarfFile(const DwarfFile&) = delete;
    DwarfFile& operator=(const DwarfFile&) = delete;

    struct Sections {
        std::span<const uint8_t> abbrev, info, loc, loclists, str, strOffsets, addr, lineStr, pubnames,
            pubtypes, names, aranges, ranges, rnglists, line, frame, macro;
    };
    const Sections& sections() const { return sections_; }
    const ElfFile& elf() const { return elf_; }
    Endian endian() const { return endian_; }
    uint8_t addressSize() const { return addressSize_; }
    DwarfDiagnosticSink& sink() const { return *sink_; }
    const DwarfOptions& options() const { return options_; }

    // Units ordered by offset.
    const std::vector<std::unique_ptr<DwarfCompileUnit>>& units() const { return units_; }
    DwarfCompileUnit* unitContainingOffset(uint32_t infoOffset) const;
    DwarfCompileUnit* unitForAddress(uint64_t address);
    // Any entry by its ".debug_info" offset; null when there is none.
    DwarfEntry* entryAt(uint32_t infoOffset);

    // The attribute of an entry, else of the entry its DW_AT_specification
    // names, else of its DW_AT_abstract_origin; with `inherit`, then of the
    // parent entries. Chains that loop end after a fixed number of steps.
    bool attribute(const DwarfEntry* entry, uint16_t name, DwarfAttribute& out, bool inherit = false);
    // The entry an attribute of reference kind points to (DW_FORM_ref_sig8
    // through the type units' signatures).
    DwarfEntry* referenced(const DwarfAttribute& attribute);
    // DW_AT_type of an entry, followed through DW_AT_specification and DW_AT_abstract_origin.
    DwarfEntry* typeOf(const DwarfEntry* entry);
    // The entry's name through DW_AT_specification and DW_AT_abstract_origin.
    std::string_view nameOf(const DwarfEntry* entry);
    // The name a backtrace shows: the linkage name when there is one, else the name.
    std::string_view functionNameOf(const DwarfEntry* entry);

    // Code ranges of an entry: low_pc/high_pc, or DW_AT_ranges.
    std::vector<DwarfRange> rangesOf(const DwarfEntry* entry);
    // The bytes of a location: a block attribute as it is, a location list
    // searched for `pc`. Empty when there is no location at pc.
    std::span<const uint8_t> locationAt(const DwarfEntry* entry, const DwarfAttribute& attribute,
                                        uint64_t pc);

    // Names: functions, variables and types, by exact name, from
    // ".debug_pubnames", ".debug_names" and a scan of the units neither covers.
    // Entries that complete another (see completionsOf) count under its name.
    std::vector<DwarfEntry*> findNamed(std::string_view name);
    // The entries elsewhere that complete `entry` (its DW_AT_abstract_origin
    // or DW_AT_specification points to it), in file order: where link-time
    // optimisation leaves a variable's location and a function's code.
    std::vector<DwarfEntry*> completionsOf(const DwarfEntry* entry);
    // The entry whose scope holds `entry`: the parent of the declaration or
    // abstract entry that it completes, else its own parent.
    DwarfEntry* scopeParentOf(const DwarfEntry* entry);
    // Type entries (class, structure, union, enumeration, typedef, base
    // type) of that name, definitions first.
    DwarfEntry* findType(std::string_view name);
    // The function of that name, preferring an entry with code (an
    // out-of-line or link-time copy of an abstract function), so that
    // rangesOf gives where it runs.
    DwarfEntry* findFunction(std::string_view name);
    // The file- or namespace-level variable of that name, preferring one with
    // a location or constant value (a definition completing a declaration or
    // an abstract entry).
    DwarfEntry* findGlobalVariable(std::string_view name);
    const std::vector<DwarfNameRecord>& publicNames() const { return pubnames_; }
    // The first named definition with that tag over all units in file order
    // (the entries of namedEntries()) that `accept` takes; only the units
    // of the entries offered are read in full.
    DwarfEntry* findNamedDefinition(uint16_t tag, const std::function<bool(const DwarfEntry*)>& accept);

    // The innermost function or inlined call whose code holds `address`,
    // and the function (DW_TAG_subprogram) that holds it.
    DwarfEntry* innermostScopeAt(uint64_t address);
    DwarfEntry* subprogramAt(uint64_t address);
    // The line-table position of an address.
    std::optional<SourcePosition> sourceAt(uint64_t address);
    // What the GNU tools report for a code address: the line-table position
    // and the innermost function from the debugging information, else the
    // nearest preceding function symbol (with the file of the STT_FILE
    // symbol before it, for local symbols). `found` is false outside the
    // allocated sections or where neither source knows the address.
    struct AddressInfo {
        bool found = false;
        std::string file;  // "" when unknown
        uint32_t line = 0;
        uint32_t discriminator = 0;
        std::string function;  // "" when unknown
    };
    AddressInfo describeAddress(uint64_t address);
    // describeAddress without copies, for answering many addresses: the
    // views stay valid as long as this object.
    struct AddressView {
        bool found = false;
        std::string_view file;
        uint32_t line = 0;
        uint32_t discriminator = 0;
        std::string_view function;
    };
    AddressView lookUpAddress(uint64_t address);
    // describeAddress, then for each inlined call that holds the address,
    // innermost first, the function it was inlined into and the place of
    // the call, as the GNU tools' inline chain lists them.
    std::vector<AddressInfo> describeInlineChain(uint64_t address);

    // Where a breakpoint on the function whose code starts at `entry` goes:
    // after its prologue as the line table marks it (see
    // SourceAddressMap::addressAfterPrologue), within the function's own
    // range; `entry` itself when no line information covers it, when it
    // does not start a function's code, or when the unit's variable
    // locations hold at every instruction (see locationsHoldEverywhere).
    uint64_t addressAfterPrologue(uint64_t entry);
    // True for a unit whose variables have location lists, from GCC 4.5 or
    // later: its lists follow each variable through the prologue, so a
    // debugger can stop at a function's first instruction and still read
    // the arguments true.
    bool locationsHoldEverywhere(DwarfCompileUnit& unit);
    // Addresses of the statement rows of FILE:LINE over all units, sorted.
    std::vector<uint64_t> addressesOfLine(std::string_view file, uint32_t line);

    // Byte size of a type entry; nullopt when unknown.
    std::optional<uint64_t> typeSize(const DwarfEntry* type);

    // Call-frame rules at `pc` from ".debug_frame"; nullopt when no FDE holds
    // pc or the instructions cannot be followed.
    std::optional<DwarfFrameState> computeRegisters(uint64_t pc);
    DwarfFrameReader* frames() const { return frames_.get(); }

    // Strings of ".debug_str" and ".debug_line_str"; "" past the end.
    std::string_view stringAt(uint64_t offset) const;
    std::string_view lineStringAt(uint64_t offset) const;
    const DwarfAbbreviationTable* abbreviations(uint32_t offset);

    // Range lists: ".debug_rnglists" for units of version 5, ".debug_ranges" before.
    void readRangeList(DwarfCompileUnit& unit, uint64_t offset, std::vector<DwarfRange>& out);

private:
    friend class DwarfCompileUnit;
    // A name found in an index: the entry's offset, its tag (0 where the
    // index does not say) and whether it is certainly not at file or
    // namespace level (see Summary::Name::local).
    struct NameRecord {
        uint32_t offset;
        uint16_t tag;
        bool local;
    };
    std::vector<NameRecord> namedRecords(std::string_view name);
    std::vector<NameRecord> completionRecords(uint32_t offset);
    bool isEntryStart(uint32_t offset);
    std::optional<uint32_t> referencedOffset(const DwarfAttribute& attribute) const;
    // attribute() without `inherit`, for the entry at an offset, reading
    // only the entries along the chain.
    bool attributeAt(uint32_t offset, uint16_t name, DwarfAttribute& out);
    std::optional<uint32_t> innermostScopeOffsetAt(uint64_t address);
    std::optional<uint32_t> innermostScopeOffsetIn(DwarfCompileUnit& unit, uint64_t address);
    std::vector<DwarfRange> rangesIn(DwarfCompileUnit& unit, std::span<const DwarfAttribute> attributes);
    void readUnits();
    void readPublicNames(std::span<const uint8_t> section);
    void readNameTables();
    void buildCompletions();
    void readAranges();
    void buildAddressIndex();
    void buildNameIndex();
    std::optional<uint64_t> typeSizeAt(const DwarfEntry* type, int depth);
    void buildSymbolFunctions();
    // The line-table row in force at an address and its table, asking
    // `first` (the unit the address index gives) first; null when none.
    const SourceRow* rowFor(uint64_t address, DwarfCompileUnit* first, const SourceAddressMap*& table);
    // The allocated section that holds an address (the first by index where
    // sections overlap), or null.
    const ElfSection* allocatedSectionAt(uint64_t address);

    const ElfFile& elf_;
    DwarfOptions options_;
    DwarfDiagnosticSink defaultSink_;
    DwarfDiagnosticSink* sink_;
    Endian endian_;
    uint8_t addressSize_ = 4;
    Sections sections_;
    // The sections of a relocatable object that its relocations completed.
    std::vector<std::vector<uint8_t>> relocatedSections_;
    std::vector<std::unique_ptr<DwarfCompileUnit>> units_;
    std::unordered_map<uint32_t, std::unique_ptr<DwarfAbbreviationTable>> abbreviationTables_;
    std::unordered_map<uint64_t, uint32_t> typeUnits_;  // signature -> type entry offset
    std::vector<DwarfNameRecord> pubnames_;

    struct AddressRecord {
        uint64_t start, end;
        DwarfCompileUnit* unit;
        uint64_t reach = 0;  // the greatest end of this and the records before it (address index)
    };
    bool addressIndexBuilt_ = false;
    std::vector<AddressRecord> addressIndex_;
    std::vector<AddressRecord> aranges_;
    bool nameIndexBuilt_ = false;
    // Chained hash table in two arrays: a bucket holds its first slot's
    // position + 1 (0: empty), a slot the position + 1 of the next.
    struct NameSlot {
        std::string_view name;
        NameRecord record;
        uint32_t next;
    };
    std::vector<NameSlot> nameSlots_;
    std::vector<uint32_t> nameBuckets_;
    // ".debug_names": name to entry offsets, and the units its tables cover
    // (those the scan leaves out).
    std::unordered_multimap<std::string_view, uint32_t> namesTable_;
    std::vector<uint32_t> namesTableUnits_;
    bool completionsBuilt_ = false;
    std::unordered_multimap<uint32_t, NameRecord> completions_;     // completed offset -> entry
    std::unordered_map<uint32_t, std::string_view> functionNames_;  // by scope offset, for describeAddress
    std::unique_ptr<DwarfFrameReader> frames_;

    // Function symbols by section and address, for code the debugging
    // information does not describe.
    struct SymbolFunction {
        uint32_t section;
        uint64_t address;
        std::string_view name;
        std::string_view file;
        uint32_t size;
    };
    std::unordered_map<const DwarfCompileUnit*, bool> locationsHold_;
    bool symbolFunctionsBuilt_ = false;
    std::vector<SymbolFunction> symbolFunctions_;
    // Allocated sections by address, with the greatest end so far.
    struct AllocatedSection {
        uint64_t start, end, reach;
        const ElfSection* section;
        size_t index;
    };
    bool allocatedSectionsBuilt_ = false;
    std::vector<AllocatedSection> allocatedSections_;
};

}  // namespace orrin
