/*
 * Reads DWARF debugging information from an ELF file and answers lookups by name, by .debug_info
 * offset and by address. The DwarfFile constructor picks up the debug sections, relocating them
 * where the ELF has relocations for them. It then reads the public-name sets, every unit header
 * with that unit's root entry, the .debug_names tables and, if asked, .debug_aranges. Each
 * DwarfCompileUnit decodes its entries lazily: a full parse builds an entry tree with parent,
 * child and sibling links, while a cheaper summary pass records only named definitions, completing
 * links, scope ranges and a bitmap of where entries start. Address lookups go from a sorted unit
 * index to the unit's summary scopes and line table, and fall back to ELF function symbols. The
 * indexes are built once, on first use, and kept in the object.
 */
#include "objfile/DwarfFile.h"

#include "base/ByteReader.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfFrameReader.h"
#include "objfile/ElfFile.h"
#include "objfile/ElfFileRelocations.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace orrin {

using namespace dwarf;

namespace {

// Steps allowed along DW_AT_specification / DW_AT_abstract_origin / parent
// chains, so that a chain that loops ends.
constexpr int kMaxChain = 64;
// Bound on the typedef, qualifier and array chain that typeSizeAt follows; past it the unit's
// address size is returned instead of recursing further.
constexpr int kMaxTypeDepth = 100;
// Attribute code of a subrange's lower bound, read by arrayDimensions.
constexpr uint16_t DW_AT_lower_bound = 0x22;

// Tags that count as named types for the name index, findType and the summary; pointer, reference,
// const, array and other derived types are not among them.
bool isTypeTag(uint16_t tag) {
    switch (tag) {
        case DW_TAG_class_type:
        case DW_TAG_structure_type:
        case DW_TAG_union_type:
        case DW_TAG_enumeration_type:
        case DW_TAG_typedef:
        case DW_TAG_base_type:
            return true;
    }
    return false;
}

// True for parent tags at which a function or variable counts as file level rather than local to a
// scope, so namespaces count as file level.
bool isFileOrNamespaceLevel(uint16_t parentTag) {
    return parentTag == DW_TAG_compile_unit || parentTag == DW_TAG_partial_unit ||
           parentTag == DW_TAG_namespace;
}

// Linear scan that returns the first attribute with that name, or null; the pointer points into
// the span's storage and lives only as long as it does.
const DwarfAttribute* findIn(std::span<const DwarfAttribute> attributes, uint16_t name) {
    for (const DwarfAttribute& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

// Bytes a form takes in a unit of that address size and version; -1 where
// the size varies or the form is read no other way than by decoding it.
int formSize(uint16_t form, uint8_t addressSize, uint16_t version) {
    // Feeds the summary's per-abbreviation shapes so skipAttributes can jump over fixed-size
    // fields without decoding them. Offsets are 4 bytes because 64-bit DWARF units are never read;
    // DW_FORM_ref_addr is address-sized only in version 2, so in an 8-byte-address version 2 unit
    // it is 8 bytes and in version 3 or later it is 4.
    switch (form) {
        // The abbreviation alone says the flag is set; no bytes follow in the entry.
        case DW_FORM_flag_present:
            return 0;
        case DW_FORM_data1:
        case DW_FORM_flag:
        case DW_FORM_ref1:
        case DW_FORM_strx1:
        case DW_FORM_addrx1:
            return 1;
        case DW_FORM_data2:
        case DW_FORM_ref2:
        case DW_FORM_strx2:
        case DW_FORM_addrx2:
            return 2;
        case DW_FORM_data4:
        case DW_FORM_ref4:
        case DW_FORM_strp:
        case DW_FORM_line_strp:
        case DW_FORM_sec_offset:
        case DW_FORM_strp_sup:
        case DW_FORM_GNU_strp_alt:
        case DW_FORM_ref_sup4:
        case DW_FORM_GNU_ref_alt:
        case DW_FORM_strx4:
        case DW_FORM_addrx4:
            return 4;
        case DW_FORM_data8:
        case DW_FORM_ref8:
        case DW_FORM_ref_sig8:
        case DW_FORM_ref_sup8:
            return 8;
        case DW_FORM_data16:
            return 16;
        case DW_FORM_addr:
            return addressSize;
        case DW_FORM_ref_addr:
            return version <= 2 ? addressSize : 4;
    }
    // LEB128 forms, inline strings, blocks, the 3-byte index forms, indirect and unknown forms all
    // give -1, which makes skipAttributes decode that field and makes the abbreviation's whole
    // shape variable-sized.
    return -1;
}

// The name a backtrace shows, from a lookup of an entry's attributes
// through DW_AT_specification and DW_AT_abstract_origin.
template <typename Lookup>
std::string_view functionName(Lookup&& attribute) {
    // Linkage names come first so a mangled name is shown when there is one; an empty linkage name
    // falls through to DW_AT_name, and no name at all gives an empty view. The lookup returns
    // whether it filled the attribute.
    DwarfAttribute a;
    if (attribute(DW_AT_linkage_name, a) || attribute(DW_AT_MIPS_linkage_name, a)) {
        if (!a.string().empty()) return a.string();
    }
    return attribute(DW_AT_name, a) ? a.string() : std::string_view();
}

// An offset at or past the end of the section gives an empty view; otherwise the view starts at
// the offset and is what ByteReader::cstring returns. Byte order does not matter for a string, so
// little-endian is used.
std::string_view cstringIn(std::span<const uint8_t> section, uint64_t offset) {
    if (offset >= section.size()) return {};
    ByteReader r(section, Endian::Little);
    r.seek(size_t(offset));
    std::string_view s = r.cstring();
    return s;
}

}  // namespace

// ---- Entries ----

std::span<const DwarfAttribute> DwarfDebuggingInformationEntry::attributes() const {
    // An entry holds only an index and a count into the unit's shared attributes_ vector, so the
    // span is rebuilt on each call and must not be kept past a change to that vector, such as the
    // clear in readRootAttributes.
    return std::span<const DwarfAttribute>(unit->attributes_).subspan(firstAttribute_, attributeCount_);
}

const DwarfAttribute* DwarfDebuggingInformationEntry::find(uint16_t name) const {
    return findIn(attributes(), name);
}

std::string_view DwarfDebuggingInformationEntry::name() const {
    const DwarfAttribute* a = find(DW_AT_name);
    return a ? a->string() : std::string_view();
}

// ---- Units ----

void DwarfCompileUnit::readHeader(std::span<const uint8_t> info) {
    // The reader is cut at endOffset_ so no header field can be read out of the next unit. The
    // first 4 bytes are the unit length that readUnits has already read, hence the seek to offset_
    // + 4.
    DwarfDiagnosticSink& sink = file_.sink();
    ByteReader r(info.first(endOffset_), file_.endian());
    r.seek(offset_ + 4);
    version_ = r.u16();
    // On any failure below headerOk_ stays false, so parseEntries and summary later see an empty
    // unit rather than decoding garbage.
    if (version_ < 2 || version_ > 5) {
        sink.warning("unit at 0x%x: unsupported DWARF version %u\n", offset_, version_);
        return;
    }
    // Version 5 puts the unit type and address size before the abbreviation offset; versions 2 to
    // 4 have the abbreviation offset first and no unit type.
    if (version_ >= 5) {
        unitType_ = r.u8();
        addressSize_ = r.u8();
        abbreviationOffset_ = r.u32();
        if (unitType_ == DW_UT_skeleton || unitType_ == DW_UT_split_compile) {
            typeSignature_ = r.u64();  // the DWO id
        } else if (unitType_ == DW_UT_type || unitType_ == DW_UT_split_type) {
            typeSignature_ = r.u64();
            typeOffset_ = r.u32();
        }
    } else {
        abbreviationOffset_ = r.u32();
        addressSize_ = r.u8();
    }
    if (r.failed()) {
        sink.warning("unit at 0x%x: truncated header\n", offset_);
        return;
    }
    // Only 2, 4 and 8 are accepted because unsignedOfSize and the range-list base markers are used
    // with these sizes.
    if (addressSize_ != 2 && addressSize_ != 4 && addressSize_ != 8) {
        sink.warning("unit at 0x%x: unsupported address size %u\n", offset_, addressSize_);
        return;
    }
    // Entries begin immediately after the header, whose length depends on version and unit type.
    entriesOffset_ = uint32_t(r.position());
    abbreviations_ = file_.abbreviations(abbreviationOffset_);
    if (abbreviations_ == nullptr) {
        sink.warning("unit at 0x%x: abbreviation offset 0x%x is outside .debug_abbrev\n", offset_,
                     abbreviationOffset_);
        return;
    }
    // abbreviationIndex_ maps a code below 4096 to its position plus one, with 0 meaning no entry;
    // for example code 3 declared first stores 1. When a code is declared twice the first
    // declaration wins, and larger codes fall back to the linear scan in abbreviation().
    for (size_t i = 0; i < abbreviations_->size(); ++i) {
        uint64_t code = (*abbreviations_)[i].code;
        if (code >= 4096) continue;
        if (code >= abbreviationIndex_.size()) abbreviationIndex_.resize(size_t(code) + 1, 0);
        if (abbreviationIndex_[code] == 0) abbreviationIndex_[code] = uint32_t(i + 1);
    }
    // Set only after every check passed; readRootAttributes relies on it, because parseEntries
    // returns at once without it.
    headerOk_ = true;
    readRootAttributes();
}

void DwarfCompileUnit::readRootAttributes() {
    // Only the root entry is decoded at open time, which is enough for the unit's name, producer,
    // directory, base address, line table offset and ranges.
    parseEntries(true);
    DwarfEntry* rootEntry = entries_.empty() ? nullptr : entries_[0];
    if (rootEntry != nullptr) {
        for (const DwarfAttribute& a : rootEntry->attributes()) {
            switch (a.name) {
                case DW_AT_name:
                    name_ = a.string();
                    break;
                case DW_AT_producer:
                    producer_ = a.string();
                    break;
                case DW_AT_comp_dir:
                    compDir_ = a.string();
                    break;
                case DW_AT_low_pc:
                    lowPc_ = a.value;
                    break;
                case DW_AT_stmt_list:
                    stmtList_ = a.value;
                    break;
            }
        }
        // Must run before the clears below, because rootEntry's attributes live in attributes_ and
        // the entry itself is owned by owned_.
        ranges_ = file_.rangesOf(rootEntry);
    }
    // The entries are read again, all of them, when first asked for.
    owned_.clear();
    entries_.clear();
    attributes_.clear();
    subprograms_.clear();
    variables_.clear();
    named_.clear();
    anonymous_.clear();
    namespaces_.clear();
    completing_.clear();
    // With parsed_ false, the first call to entries() or any accessor below does the full parse.
    parsed_ = false;
}

const std::vector<DwarfEntry*>& DwarfCompileUnit::entries() {
    // parsed_ is set even when the header is bad, so a broken unit is not parsed again on each
    // call and simply has no entries.
    if (!parsed_) parseEntries(false);
    return entries_;
}

DwarfEntry* DwarfCompileUnit::root() {
    const auto& all = entries();
    return all.empty() ? nullptr : all[0];
}

// Each of these accessors calls entries() only for its side effect of parsing the unit, since the
// lists are filled during that parse.
const std::vector<DwarfEntry*>& DwarfCompileUnit::subprograms() {
    entries();
    return subprograms_;
}
const std::vector<DwarfEntry*>& DwarfCompileUnit::variables() {
    entries();
    return variables_;
}
const std::vector<DwarfEntry*>& DwarfCompileUnit::namedEntries() {
    entries();
    return named_;
}
const std::vector<DwarfEntry*>& DwarfCompileUnit::anonymousEntries() {
    entries();
    return anonymous_;
}
const std::vector<DwarfEntry*>& DwarfCompileUnit::namespaces() {
    entries();
    return namespaces_;
}
const std::vector<DwarfEntry*>& DwarfCompileUnit::completingEntries() {
    entries();
    return completing_;
}

DwarfEntry* DwarfCompileUnit::entryAt(uint32_t offset) {
    const auto& all = entries();
    // entries_ is in offset order because walkEntries reads forward and parseEntries appends in
    // that order, so a binary search works; null unless an entry begins exactly at the offset.
    auto it = std::lower_bound(all.begin(), all.end(), offset,
                               [](const DwarfEntry* e, uint32_t o) { return e->offset < o; });
    return it != all.end() && (*it)->offset == offset ? *it : nullptr;
}

// The slot is at addrBase_ + index * addressSize_; with base 8 and 8-byte addresses, index 2 reads
// at 24. Rejecting an index larger than the section first keeps the multiplication from wrapping,
// and a read that runs short gives nullopt through r.ok().
std::optional<uint64_t> DwarfCompileUnit::indexedAddress(uint64_t index) const {
    std::span<const uint8_t> addr = file_.sections().addr;
    ByteReader r(addr, file_.endian());
    uint64_t at = addrBase_ + index * addressSize_;
    if (index > addr.size() || at >= addr.size() || !r.seek(size_t(at))) return std::nullopt;
    uint64_t value = r.unsignedOfSize(addressSize_);
    return r.ok() ? std::optional<uint64_t>(value) : std::nullopt;
}

// Entries of .debug_str_offsets are taken as 4 bytes wide, then the offset read there is looked up
// in .debug_str; any failure gives an empty view.
std::string_view DwarfCompileUnit::indexedString(uint64_t index) const {
    std::span<const uint8_t> offsets = file_.sections().strOffsets;
    ByteReader r(offsets, file_.endian());
    uint64_t at = strOffsetsBase_ + index * 4;
    if (index > offsets.size() || at >= offsets.size() || !r.seek(size_t(at))) return {};
    uint32_t offset = r.u32();
    return r.ok() ? file_.stringAt(offset) : std::string_view();
}

bool DwarfCompileUnit::decodeAttribute(ByteReader& r, uint16_t name, uint16_t form, DwarfAttribute& a,
                                       int depth, bool report) {
    // Every field is reset so a reused DwarfAttribute carries nothing from an earlier decode.
    // Index forms are stored as raw indexes here and are turned into strings, addresses and list
    // offsets only by resolveIndexed, once the root's base attributes are known. The result is
    // false for an unhandled form or a failed read; depth counts DW_FORM_indirect nesting and
    // report says whether to warn.
    a.name = name;
    a.form = form;
    a.kind = DwarfAttribute::Unsigned;
    a.value = 0;
    a.data = nullptr;
    // The data pointer points into the section bytes and value holds the length; a length past the
    // end fails the reader instead of reading beyond it.
    auto block = [&](uint64_t length) {
        a.kind = DwarfAttribute::Block;
        if (length > r.remaining()) {
            r.fail();
            return;
        }
        a.value = length;
        a.data = r.current();
        r.skip(size_t(length));
    };
    // The string is not copied: value holds its length and data points at its first byte.
    auto string = [&](std::string_view s) {
        a.kind = DwarfAttribute::String;
        a.value = s.size();
        a.data = reinterpret_cast<const uint8_t*>(s.data());
    };
    // Unit-relative references become section-relative by adding the unit's start, so every
    // Reference value can be compared with entry offsets directly; in a unit at 0x100, ref4 0x2a
    // becomes 0x12a.
    auto reference = [&](uint64_t unitRelative) {
        a.kind = DwarfAttribute::Reference;
        a.value = offset_ + unitRelative;
    };
    switch (form) {
        case DW_FORM_addr:
            a.value = r.unsignedOfSize(addressSize_);
            break;
        case DW_FORM_data1:
        case DW_FORM_flag:
            a.value = r.u8();
            break;
        case DW_FORM_data2:
            a.value = r.u16();
            break;
        case DW_FORM_data4:
            a.value = r.u32();
            break;
        case DW_FORM_data8:
            a.data = r.current();
            a.value = r.u64();
            break;
        case DW_FORM_data16:
            block(16);
            break;
        case DW_FORM_sdata:
            a.kind = DwarfAttribute::Signed;
            // The signed value is kept as its two's-complement bits; the Signed kind tells readers
            // to cast it back.
            a.value = uint64_t(r.sleb128());
            break;
        case DW_FORM_udata:
            a.value = r.uleb128();
            break;
        case DW_FORM_block1:
            block(r.u8());
            break;
        case DW_FORM_block2:
            block(r.u16());
            break;
        case DW_FORM_block4:
            block(r.u32());
            break;
        case DW_FORM_block:
        case DW_FORM_exprloc:
            block(r.uleb128());
            break;
        case DW_FORM_string:
            string(r.cstring());
            break;
        case DW_FORM_strp:
            string(file_.stringAt(r.u32()));
            break;
        case DW_FORM_line_strp:
            string(file_.lineStringAt(r.u32()));
            break;
        case DW_FORM_strp_sup:
        case DW_FORM_GNU_strp_alt:
            // The string lives in a supplementary file this reader does not open.
            r.u32();
            string({});
            break;
        case DW_FORM_strx:
        case DW_FORM_GNU_str_index:
            a.kind = DwarfAttribute::String;
            // The kind is String already but data is null until resolveIndexed replaces the index
            // with the string.
            a.value = r.uleb128();
            break;
        case DW_FORM_strx1:
        case DW_FORM_strx2:
        case DW_FORM_strx3:
        case DW_FORM_strx4: {
            // DWARF 5 numbers strx1 to strx4 consecutively, so the distance from strx1 gives a
            // width of 1 to 4 bytes.
            size_t size = size_t(form - DW_FORM_strx1) + 1;
            a.kind = DwarfAttribute::String;
            // Three bytes are assembled low byte first: bytes 01 02 03 read as 0x01 and, on a
            // little-endian file, 0x0302 shifted up 8 bits, giving 0x030201.
            a.value = size == 3 ? (r.u8() | uint32_t(r.u16()) << 8) : r.unsignedOfSize(size);
            if (size == 3 && file_.endian() == Endian::Big) r.fail();  // no 3-byte big-endian producer exists
            break;
        }
        case DW_FORM_addrx:
        case DW_FORM_GNU_addr_index:
            a.value = r.uleb128();
            break;
        case DW_FORM_addrx1:
        case DW_FORM_addrx2:
        case DW_FORM_addrx3:
        case DW_FORM_addrx4: {
            size_t size = size_t(form - DW_FORM_addrx1) + 1;
            // Same width rule as the string index forms; the address index is resolved later
            // through .debug_addr.
            a.value = size == 3 ? (r.u8() | uint32_t(r.u16()) << 8) : r.unsignedOfSize(size);
            break;
        }
        // An index into the list offset table that follows the unit's rnglists or loclists base;
        // resolveIndexed turns it into a section offset.
        case DW_FORM_loclistx:
        case DW_FORM_rnglistx:
            a.kind = DwarfAttribute::Reference;
            a.value = r.uleb128();
            break;
        case DW_FORM_ref_addr:
            a.kind = DwarfAttribute::Reference;
            // DW_FORM_ref_addr is already an offset in .debug_info, so unlike the ref1 to
            // ref_udata forms it is not shifted by the unit's start.
            a.value = version_ <= 2 ? r.unsignedOfSize(addressSize_) : r.u32();
            break;
        case DW_FORM_sec_offset:
            a.kind = DwarfAttribute::Reference;
            a.value = r.u32();
            break;
        case DW_FORM_ref1:
            reference(r.u8());
            break;
        case DW_FORM_ref2:
            reference(r.u16());
            break;
        case DW_FORM_ref4:
            reference(r.u32());
            break;
        case DW_FORM_ref8:
            reference(r.u64());
            break;
        case DW_FORM_ref_udata:
            reference(r.uleb128());
            break;
        case DW_FORM_ref_sig8:
            a.kind = DwarfAttribute::Reference;
            a.data = r.current();
            a.value = r.u64();
            break;
        case DW_FORM_ref_sup4:
        case DW_FORM_GNU_ref_alt:
            // These point into a supplementary file; the kind stays Unsigned, so referencedOffset
            // never follows them.
            a.value = r.u32();
            break;
        case DW_FORM_ref_sup8:
            a.value = r.u64();
            break;
        case DW_FORM_flag_present:
            a.value = 1;
            break;
        case DW_FORM_indirect: {
            uint64_t actual = r.uleb128();
            // The real form follows in the entry. Nesting is capped at 4, a second indirect and
            // implicit_const are rejected because the latter's value lives in the abbreviation,
            // and codes above 16 bits cannot be a form.
            if (depth >= 4 || actual == DW_FORM_indirect || actual == DW_FORM_implicit_const ||
                actual > 0xFFFF) {
                if (report) file_.sink().warning("%d unhandled DW_FORM", int(actual));
                return false;
            }
            return r.ok() && decodeAttribute(r, name, uint16_t(actual), a, depth + 1, report);
        }
        default:
            // Returning false leaves the reader mid-entry; callers stop decoding the unit rather
            // than guess the field's size.
            if (report) file_.sink().warning("%d unhandled DW_FORM", int(form));
            return false;
    }
    return r.ok();
}

// Turns the raw index forms left by decodeAttribute into final values; every other form is left as
// it is. String indexes become a view, empty when the index is bad; address indexes become the
// address, or 0 with a warning when out of range.
void DwarfCompileUnit::resolveIndexed(DwarfAttribute& a, bool report) const {
    switch (a.form) {
        case DW_FORM_strx:
        case DW_FORM_GNU_str_index:
        case DW_FORM_strx1:
        case DW_FORM_strx2:
        case DW_FORM_strx3:
        case DW_FORM_strx4: {
            std::string_view s = indexedString(a.value);
            a.value = s.size();
            a.data = reinterpret_cast<const uint8_t*>(s.data());
            break;
        }
        case DW_FORM_addrx:
        case DW_FORM_GNU_addr_index:
        case DW_FORM_addrx1:
        case DW_FORM_addrx2:
        case DW_FORM_addrx3:
        case DW_FORM_addrx4: {
            std::optional<uint64_t> address = indexedAddress(a.value);
            if (!address && report)
                file_.sink().warning("unit at 0x%x: address index %" PRIu64 " is outside .debug_addr\n",
                                     offset_, a.value);
            a.value = address.value_or(0);
            break;
        }
        case DW_FORM_rnglistx:
        case DW_FORM_loclistx: {
            // Entry `index` of the offset table after the base holds the
            // list's offset from the base.
            bool ranges = a.form == DW_FORM_rnglistx;
            // With an rnglists base of 0x0c, index 1 reads the u32 at 0x10; if it holds 0x20 the
            // list is at 0x2c. The index check again keeps the multiplication from wrapping.
            std::span<const uint8_t> section = ranges ? file_.sections().rnglists : file_.sections().loclists;
            uint64_t base = ranges ? rnglistsBase_ : loclistsBase_;
            ByteReader r(section, file_.endian());
            uint64_t at = base + a.value * 4;
            uint32_t relative =
                a.value < section.size() && at < section.size() && r.seek(size_t(at)) ? r.u32() : 0;
            // On failure the value becomes the section size, an offset that readRangeList and
            // locationAt reject as outside the section.
            a.value = r.ok() ? base + relative : section.size();
            break;
        }
    }
}

// Reads entries forward from entriesOffset_ to endOffset_ and tracks nesting depth. For each entry
// it calls enter with the entry's offset, its abbreviation, its depth and the reader; enter must
// consume the entry's attributes so the reader lands on the next entry. A 0 code at depth above 0
// closes a sibling chain and calls leave. The walk stops at a bad code, at a false return from
// enter, or after the first entry when rootOnly is set.
template <typename Enter, typename Leave>
void DwarfCompileUnit::walkEntries(bool rootOnly, bool report, Enter&& enter, Leave&& leave) {
    DwarfDiagnosticSink& sink = file_.sink();
    ByteReader r(file_.sections().info.first(endOffset_), file_.endian());
    r.seek(entriesOffset_);
    uint32_t depth = 0;
    while (!r.atEnd()) {
        uint32_t at = uint32_t(r.position());
        uint64_t code = r.uleb128();
        if (r.failed()) {
            if (report) sink.warning("unit at 0x%x: truncated entry at 0x%x\n", offset_, at);
            break;
        }
        // A 0 code at depth 0 does not call leave, so the parent stacks the callers keep stay
        // balanced even with trailing padding.
        if (code == 0) {
            // The end of a sibling chain; at the top level, padding.
            if (depth > 0) {
                --depth;
                leave();
            }
            continue;
        }
        const DwarfAbbreviation* found = abbreviation(code);
        if (found == nullptr) {
            if (report)
                sink.warning("Could find abbreviation 0x%x offset 0x%x\n", unsigned(code), at - offset_);
            break;
        }
        // When enter fails because a form was unhandled the reader has not failed, so only
        // truncation gets this warning; decodeAttribute reports the form itself.
        if (!enter(at, *found, depth, r)) {
            if (report && r.failed()) sink.warning("unit at 0x%x: truncated entry at 0x%x\n", offset_, at);
            break;
        }
        if (rootOnly) break;
        // Depth rises after enter, so the children that follow get depth + 1 while enter saw the
        // parent at its own depth.
        if (found->hasChildren) ++depth;
    }
}

// Codes that are in the fast index cost one lookup; any other code, including one above 4096, is
// found by scanning the table, and a code not in the table gives null.
const DwarfAbbreviation* DwarfCompileUnit::abbreviation(uint64_t code) const {
    if (code < abbreviationIndex_.size() && abbreviationIndex_[size_t(code)] != 0)
        return &(*abbreviations_)[abbreviationIndex_[size_t(code)] - 1];
    for (const DwarfAbbreviation& candidate : *abbreviations_)
        if (candidate.code == code) return &candidate;
    return nullptr;
}

// Fields are read in declared order and the implicit constants are appended after them, so
// attribute order in out can differ from the declaration order. On failure out is cut back to its
// size on entry, so no partial entry is left.
bool DwarfCompileUnit::readAttributes(ByteReader& r, const DwarfAbbreviation& abbreviation,
                                      std::vector<DwarfAttribute>& out, bool report) {
    size_t first = out.size();
    for (const DwarfAbbreviation::AttributeForm& field : abbreviation.fields) {
        DwarfAttribute a;
        if (!decodeAttribute(r, field.name, field.form, a, 0, report)) {
            out.resize(first);
            return false;
        }
        out.push_back(a);
    }
    for (const DwarfAbbreviation::AttributeForm& field : abbreviation.implicitConsts) {
        DwarfAttribute a;
        a.name = field.name;
        a.form = DW_FORM_implicit_const;
        a.kind = DwarfAttribute::Signed;
        a.value = uint64_t(field.implicitConst);
        out.push_back(a);
    }
    return true;
}

// Precondition: summary() has built shapes_ and formSizes_, and shape is an element of shapes_,
// because its position there locates the per-field sizes. A fixed-size shape is skipped in one
// step; otherwise fixed fields are skipped and variable ones decoded just to move past them.
bool DwarfCompileUnit::skipAttributes(ByteReader& r, const DwarfAbbreviation& abbreviation,
                                      const Shape& shape, bool report) {
    if (shape.fixedSize >= 0) return r.skip(size_t(shape.fixedSize));
    const int8_t* sizes = formSizes_.data() + firstFormSize_[size_t(&shape - shapes_.data())];
    for (size_t i = 0; i < abbreviation.fields.size(); ++i) {
        if (sizes[i] >= 0) {
            if (!r.skip(size_t(sizes[i]))) return false;
            continue;
        }
        DwarfAttribute a;
        if (!decodeAttribute(r, abbreviation.fields[i].name, abbreviation.fields[i].form, a, 0, report))
            return false;
    }
    return true;
}

// A later attribute of the same name overwrites an earlier one; parseEntries and summary call this
// only for the depth-0 entry.
void DwarfCompileUnit::setBases(std::span<const DwarfAttribute> attributes) {
    // The bases the indexed forms need come from the root entry.
    for (const DwarfAttribute& a : attributes) {
        if (a.name == DW_AT_str_offsets_base) strOffsetsBase_ = a.value;
        if (a.name == DW_AT_addr_base) addrBase_ = a.value;
        if (a.name == DW_AT_rnglists_base) rnglistsBase_ = a.value;
        if (a.name == DW_AT_loclists_base) loclistsBase_ = a.value;
    }
}

// Builds the entry tree, or only the root when rootOnly is set. Each entry is a subprogram,
// variable or plain entry object chosen by tag, owned by owned_, and it also goes into the by-kind
// lists. The root pass always reports problems; a full parse reports them only if neither an
// earlier full parse nor summary() already walked the whole unit.
void DwarfCompileUnit::parseEntries(bool rootOnly) {
    parsed_ = true;
    if (!headerOk_) return;
    // The root alone is read when the file is opened; a pass over all
    // entries reports where they break unless the light pass has.
    bool report = rootOnly || !structureReported_;
    if (!rootOnly) structureReported_ = true;
    std::vector<DwarfEntry*> parents;
    // previous holds the last sibling seen at each open nesting level, starting with one slot for
    // the top level, so each new entry can be linked as a next sibling or as its parent's first
    // child.
    std::vector<DwarfEntry*> previous{nullptr};
    auto enter = [&](uint32_t at, const DwarfAbbreviation& abbreviation, uint32_t depth, ByteReader& r) {
        uint32_t firstAttribute = uint32_t(attributes_.size());
        if (!readAttributes(r, abbreviation, attributes_, report)) return false;
        std::unique_ptr<DwarfEntry> owned;
        if (abbreviation.tag == DW_TAG_subprogram)
            owned = std::make_unique<DwarfDebuggingInformationSubprogram>();
        else if (abbreviation.tag == DW_TAG_variable)
            owned = std::make_unique<DwarfDebuggingInformationVariable>();
        else
            owned = std::make_unique<DwarfEntry>();
        DwarfEntry* entry = owned.get();
        entry->tag = abbreviation.tag;
        entry->hasChildren = abbreviation.hasChildren;
        entry->offset = at;
        entry->unit = this;
        entry->depth = depth;
        entry->parent = parents.empty() ? nullptr : parents.back();
        entry->firstAttribute_ = firstAttribute;
        entry->attributeCount_ = uint32_t(attributes_.size() - firstAttribute);
        // Bases must be set before the loop below resolves the root's own index forms, since a
        // root strx name is read through its own DW_AT_str_offsets_base.
        if (depth == 0) setBases(entry->attributes());
        for (uint32_t i = 0; i < entry->attributeCount_; ++i)
            resolveIndexed(attributes_[entry->firstAttribute_ + i], true);

        if (previous.back() != nullptr)
            previous.back()->nextSibling = entry;
        else if (entry->parent != nullptr)
            entry->parent->firstChild = entry;
        previous.back() = entry;
        entries_.push_back(entry);
        owned_.push_back(std::move(owned));

        uint16_t tag = entry->tag;
        if (tag == DW_TAG_subprogram) subprograms_.push_back(entry);
        if (tag == DW_TAG_variable) variables_.push_back(entry);
        if (tag == DW_TAG_namespace) namespaces_.push_back(entry);
        // Definitions only: entries with DW_AT_declaration go in neither list.
        if ((isTypeTag(tag) || tag == DW_TAG_subprogram || tag == DW_TAG_variable) &&
            entry->find(DW_AT_declaration) == nullptr)
            (entry->find(DW_AT_name) ? named_ : anonymous_).push_back(entry);
        // An out-of-line definition at file or namespace level that points back to a declaration
        // or an abstract entry through specification or abstract_origin.
        if ((tag == DW_TAG_subprogram || tag == DW_TAG_variable) && entry->parent != nullptr &&
            isFileOrNamespaceLevel(entry->parent->tag) &&
            (entry->find(DW_AT_abstract_origin) || entry->find(DW_AT_specification)))
            completing_.push_back(entry);

        // Only entries with children open a level; walkEntries calls leave at the 0 code that ends
        // the level, popping both stacks.
        if (entry->hasChildren) {
            parents.push_back(entry);
            previous.push_back(nullptr);
        }
        return true;
    };
    auto leave = [&] {
        parents.pop_back();
        previous.pop_back();
    };
    walkEntries(rootOnly, report, enter, leave);
}

// Built once and cached in summary_. It first gives each abbreviation a shape: the total byte size
// of its fields when all are fixed, else -1, and flags for the attributes that make an entry worth
// decoding. It then walks all entries, decoding only names, completing links, scopes and the
// root's bases, and skipping the rest by shape.
const DwarfCompileUnit::Summary& DwarfCompileUnit::summary() {
    if (summary_) return *summary_;
    summary_ = std::make_unique<Summary>();
    Summary& s = *summary_;
    if (!headerOk_) return s;
    for (const DwarfAbbreviation& a : *abbreviations_) {
        // For example, data1, ref4 and addr in an 8-byte-address unit give a fixed size of 13;
        // adding a udata field makes it -1.
        Shape shape{0, false, false, false, false};
        firstFormSize_.push_back(uint32_t(formSizes_.size()));
        for (const DwarfAbbreviation::AttributeForm& field : a.fields) {
            int size = formSize(field.form, addressSize_, version_);
            // Sizes run from -1 to 16, so int8_t holds them.
            formSizes_.push_back(int8_t(size));
            shape.fixedSize = size < 0 || shape.fixedSize < 0 ? -1 : shape.fixedSize + size;
        }
        // Implicit constants are checked too, since an attribute such as DW_AT_declaration can be
        // given as one.
        for (const auto* fields : {&a.fields, &a.implicitConsts}) {
            for (const DwarfAbbreviation::AttributeForm& field : *fields) {
                shape.named |= field.name == DW_AT_name;
                shape.declaration |= field.name == DW_AT_declaration;
                shape.linked |= field.name == DW_AT_abstract_origin || field.name == DW_AT_specification;
                shape.bases |= field.name == DW_AT_str_offsets_base || field.name == DW_AT_addr_base ||
                               field.name == DW_AT_rnglists_base || field.name == DW_AT_loclists_base;
            }
        }
        shapes_.push_back(shape);
    }
    // One bit per byte of the entry area; with 200 bytes of entries that is 200 / 64 + 1 = 4
    // words.
    s.starts.assign(size_t(endOffset_ - entriesOffset_) / 64 + 1, 0);
    bool report = !structureReported_;
    structureReported_ = true;
    std::vector<uint16_t> parentTags;
    std::vector<DwarfAttribute> attributes;
    auto enter = [&](uint32_t at, const DwarfAbbreviation& abbreviation, uint32_t depth, ByteReader& r) {
        // abbreviation() returns pointers into *abbreviations_, so the pointer difference is the
        // abbreviation's position and thus its shape's position.
        const Shape& shape = shapes_[size_t(&abbreviation - abbreviations_->data())];
        uint16_t tag = abbreviation.tag;
        bool functionOrVariable = tag == DW_TAG_subprogram || tag == DW_TAG_variable;
        // parentTags holds the tags of the open parents; at depth above 0 its last element is the
        // direct parent.
        bool fileLevel = depth > 0 && isFileOrNamespaceLevel(parentTags.back());
        bool named = shape.named && !shape.declaration && (isTypeTag(tag) || functionOrVariable);
        bool completing = shape.linked && functionOrVariable && fileLevel;
        bool scope = tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
        bool bases = depth == 0 && shape.bases;
        // Entries of no interest are passed over without decoding or resolving most of their
        // forms, which is what makes this pass cheap.
        if (!named && !completing && !scope && !bases) {
            if (!skipAttributes(r, abbreviation, shape, report)) return false;
        } else {
            attributes.clear();
            if (!readAttributes(r, abbreviation, attributes, report)) return false;
            if (bases) setBases(attributes);
            // Resolved without warnings, because this pass can run on its own without a full
            // parse.
            for (DwarfAttribute& a : attributes) resolveIndexed(a, false);
            if (named)
                s.names.push_back({findIn(attributes, DW_AT_name)->string(), at, tag,
                                   depth > 0 && !fileLevel && !shape.linked});
            if (completing) {
                const DwarfAttribute* link = findIn(attributes, DW_AT_abstract_origin);
                if (link == nullptr) link = findIn(attributes, DW_AT_specification);
                // The target is kept only when it can be a .debug_info offset: a non-signature
                // reference that fits 32 bits. UINT32_MAX marks the rest, and buildCompletions
                // skips them.
                bool plain = link->kind == DwarfAttribute::Reference && link->form != DW_FORM_ref_sig8 &&
                             link->value <= 0xFFFFFFFFu;
                s.completing.push_back({at, plain ? uint32_t(link->value) : UINT32_MAX, tag});
            }
            if (scope)
                for (const DwarfRange& range : file_.rangesIn(*this, attributes))
                    s.scopes.push_back({range, 0, at, depth});
        }
        // Every entry gets its bit, skipped or decoded, so isEntryStart can answer for all of
        // them.
        uint32_t bit = at - entriesOffset_;
        s.starts[bit / 64] |= uint64_t(1) << (bit % 64);
        if (abbreviation.hasChildren) parentTags.push_back(tag);
        return true;
    };
    auto leave = [&] { parentTags.pop_back(); };
    walkEntries(false, report, enter, leave);
    // The sort is stable, so at an equal start an outer scope stays before the inner scopes that
    // follow it in entry order.
    std::stable_sort(s.scopes.begin(), s.scopes.end(), [](const Summary::Scope& a, const Summary::Scope& b) {
        return a.range.start < b.range.start;
    });
    uint64_t reach = 0;
    // reach is the largest end of this and all earlier scopes, so it never decreases; with
    // [0x10,0x50), [0x20,0x30), [0x40,0x60) the reaches are 0x50, 0x50, 0x60. A backward walk can
    // stop as soon as no earlier scope reaches the address.
    for (Summary::Scope& scope : s.scopes) scope.reach = reach = std::max(reach, scope.range.end);
    // The compact 32-bit start array is built only when every start fits; otherwise it stays empty
    // and the lookup searches the scopes directly.
    if (std::all_of(s.scopes.begin(), s.scopes.end(),
                    [](const Summary::Scope& scope) { return scope.range.start <= 0xFFFFFFFFu; })) {
        s.scopeStarts.reserve(s.scopes.size());
        for (const Summary::Scope& scope : s.scopes) s.scopeStarts.push_back(uint32_t(scope.range.start));
    }
    return s;
}

// After a full parse the entry list answers; before it the summary bitmap does, which avoids a
// full parse. A unit with a bad header has an empty bitmap and answers false.
bool DwarfCompileUnit::isEntryStart(uint32_t offset) {
    if (offset < entriesOffset_ || offset >= endOffset_) return false;
    if (parsed_) return entryAt(offset) != nullptr;
    const Summary& s = summary();
    uint32_t bit = offset - entriesOffset_;
    return !s.starts.empty() && (s.starts[bit / 64] >> (bit % 64) & 1) != 0;
}

// Decodes the single entry at the offset without building the tree. Callers must know an entry
// starts there, as attributeAt checks with isEntryStart. Any failure leaves out empty.
void DwarfCompileUnit::readEntry(uint32_t offset, std::vector<DwarfAttribute>& out) {
    out.clear();
    ByteReader r(file_.sections().info.first(endOffset_), file_.endian());
    r.seek(offset);
    uint64_t code = r.uleb128();
    const DwarfAbbreviation* found = r.ok() ? abbreviation(code) : nullptr;
    if (found == nullptr || !readAttributes(r, *found, out, false)) {
        out.clear();
        return;
    }
    for (DwarfAttribute& a : out) resolveIndexed(a, false);
}

// Read at most once, even when reading fails; a unit without DW_AT_stmt_list has no table and gets
// null.
const SourceAddressMap* DwarfCompileUnit::lineTable() {
    if (!lineTableRead_) {
        lineTableRead_ = true;
        if (stmtList_) {
            lineTable_ = std::make_unique<SourceAddressMap>();
            const auto& s = file_.sections();
            lineTable_->read(s.line, *stmtList_, file_.endian() == Endian::Big, addressSize_, s.str,
                             s.lineStr, compDir_, file_.sink());
        }
    }
    return lineTable_.get();
}

// Unlike the summary scopes these point at the entries themselves, so the first call forces a full
// parse; they are sorted by start in the same stable way.
const std::vector<DwarfCompileUnit::Scope>& DwarfCompileUnit::scopes() {
    if (scopesBuilt_) return scopes_;
    scopesBuilt_ = true;
    for (DwarfEntry* e : entries()) {
        if (e->tag != DW_TAG_subprogram && e->tag != DW_TAG_inlined_subroutine) continue;
        for (const DwarfRange& range : file_.rangesOf(e)) scopes_.push_back({range, e});
    }
    std::stable_sort(scopes_.begin(), scopes_.end(),
                     [](const Scope& a, const Scope& b) { return a.range.start < b.range.start; });
    return scopes_;
}

// ---- The file ----

DwarfFile::DwarfFile(const ElfFile& elf, DwarfOptions options, DwarfDiagnosticSink* sink)
    : elf_(elf), options_(options), sink_(sink ? sink : &defaultSink_), endian_(elf.endian()) {
    // Sections absent from the ELF become empty spans, and every reader below treats an empty span
    // as holding nothing.
    auto section = [&](std::string_view name) {
        const ElfSection* s = elf.sectionByName(name);
        if (!s) return std::span<const uint8_t>();
        // In a relocatable object the relocations complete the section
        // (RISC-V leaves addresses, string offsets and lengths to them).
        if (auto relocated = relocatedSectionBytes(elf, *s)) {
            relocatedSections_.push_back(std::move(*relocated));
            return std::span<const uint8_t>(relocatedSections_.back());
        }
        return s->bytes();
    };
    sections_.abbrev = section(".debug_abbrev");
    sections_.info = section(".debug_info");
    sections_.loc = section(".debug_loc");
    sections_.loclists = section(".debug_loclists");
    sections_.str = section(".debug_str");
    sections_.strOffsets = section(".debug_str_offsets");
    sections_.addr = section(".debug_addr");
    sections_.lineStr = section(".debug_line_str");
    sections_.pubnames = section(".debug_pubnames");
    sections_.pubtypes = section(".debug_pubtypes");
    sections_.names = section(".debug_names");
    sections_.aranges = section(".debug_aranges");
    sections_.ranges = section(".debug_ranges");
    sections_.rnglists = section(".debug_rnglists");
    sections_.line = section(".debug_line");
    sections_.frame = section(".debug_frame");
    sections_.macro = section(".debug_macro");

    // readUnits must come before readAranges, which looks units up by offset through
    // unitContainingOffset.
    readPublicNames(sections_.pubnames);
    readPublicNames(sections_.pubtypes);
    readUnits();
    readNameTables();
    if (options_.useAranges) readAranges();
    // The frame reader exists only when options ask for it and .debug_frame has bytes;
    // computeRegisters returns nullopt otherwise.
    if (options_.readFrames && !sections_.frame.empty())
        frames_ = std::make_unique<DwarfFrameReader>(sections_.frame, endian_, addressSize_, elf.adsLinker(),
                                                     *sink_);
}

DwarfFile::~DwarfFile() = default;

std::string_view DwarfFile::stringAt(uint64_t offset) const {
    return cstringIn(sections_.str, offset);
}

std::string_view DwarfFile::lineStringAt(uint64_t offset) const {
    return cstringIn(sections_.lineStr, offset);
}

// Tables are cached by offset, so units sharing an abbreviation table share one parsed copy. Null
// only for an offset past the section; a truncated table is still cached with the declarations
// read in full.
const DwarfAbbreviationTable* DwarfFile::abbreviations(uint32_t offset) {
    auto found = abbreviationTables_.find(offset);
    if (found != abbreviationTables_.end()) return found->second.get();
    if (offset >= sections_.abbrev.size()) return nullptr;
    auto table = std::make_unique<DwarfAbbreviationTable>();
    ByteReader r(sections_.abbrev, endian_);
    r.seek(offset);
    // The table ends at a 0 code; it cannot hold more declarations than it has bytes.
    while (r.ok()) {
        uint64_t code = r.uleb128();
        if (code == 0 || r.failed()) break;
        DwarfAbbreviation a;
        a.code = code;
        a.tag = uint16_t(r.uleb128());
        a.hasChildren = r.u8() != 0;
        while (r.ok()) {
            uint64_t name = r.uleb128();
            uint64_t form = r.uleb128();
            if (name == 0 && form == 0) break;
            // An implicit_const attribute carries its value in the abbreviation and goes to
            // implicitConsts, never to fields.
            int64_t value = form == DW_FORM_implicit_const ? r.sleb128() : 0;
            DwarfAbbreviation::AttributeForm field{uint16_t(name), uint16_t(form), value};
            (form == DW_FORM_implicit_const ? a.implicitConsts : a.fields).push_back(field);
        }
        // A declaration cut off by the end of the section is dropped rather than kept half-read.
        if (r.ok()) table->push_back(std::move(a));
    }
    if (r.failed()) sink_->warning("abbreviation table at 0x%x is truncated\n", offset);
    const DwarfAbbreviationTable* result = table.get();
    abbreviationTables_.emplace(offset, std::move(table));
    return result;
}

// Each unit starts with a 32-bit length; 0xFFFFFFFF introduces a 64-bit unit, which is skipped
// whole with a warning. Units are created in order and each reads its own header and root entry
// right away.
void DwarfFile::readUnits() {
    ByteReader r(sections_.info, endian_);
    while (!r.atEnd() && r.ok()) {
        uint32_t at = uint32_t(r.position());
        uint32_t length = r.u32();
        if (r.failed()) {
            sink_->warning("truncated unit header at 0x%x\n", at);
            break;
        }
        if (length == 0xFFFFFFFF) {
            uint64_t length64 = r.u64();
            sink_->warning("unit at 0x%x: 64-bit DWARF is not read\n", at);
            if (r.failed() || length64 > r.remaining()) break;
            r.skip(size_t(length64));
            continue;
        }
        // Lengths from 0xFFFFFFF0 up are reserved, and a length past the section is cut to what
        // remains, so the last unit is still read; a length of 0x1000 with 0x800 bytes left
        // becomes 0x800.
        if (length >= 0xFFFFFFF0u || length > r.remaining()) {
            sink_->warning("unit at 0x%x: length 0x%x runs past the end of .debug_info\n", at, length);
            length = uint32_t(std::min<size_t>(r.remaining(), 0xFFFFFFEFu));
        }
        auto unit = std::make_unique<DwarfCompileUnit>(*this, at);
        unit->unitLength_ = length;
        // The unit ends length bytes after its length field.
        unit->endOffset_ = uint32_t(r.position() + length);
        r.skip(length);
        DwarfCompileUnit* u = unit.get();
        units_.push_back(std::move(unit));
        u->readHeader(sections_.info);
        if (u->headerOk() && (u->unitType() == DW_UT_type || u->unitType() == DW_UT_split_type))
            typeUnits_.emplace(u->typeSignature(), u->offset() + u->typeOffset());
    }
    // unitContainingOffset binary-searches on this order by offset.
    std::stable_sort(units_.begin(), units_.end(),
                     [](const auto& a, const auto& b) { return a->offset() < b->offset(); });
}

// Each set gives a version, the unit's offset and length, then pairs of a unit-relative entry
// offset and a name, ended by 0. The stored offset is made section-relative: a unit at 0x200 with
// entry 0x2b gives 0x22b.
void DwarfFile::readPublicNames(std::span<const uint8_t> section) {
    ByteReader r(section, endian_);
    while (!r.atEnd() && r.ok()) {
        uint32_t length = r.u32();
        if (length == 0xFFFFFFFF || length > r.remaining()) {
            sink_->warning("name table set runs past the end of its section\n");
            break;
        }
        // A sub-reader bounded to the set keeps a bad pair from reading into the next set.
        ByteReader set = r.sub(length);
        set.u16();  // version
        uint32_t unitOffset = set.u32();
        uint32_t unitLength = set.u32();
        while (set.ok() && !set.atEnd()) {
            uint32_t entry = set.u32();
            if (entry == 0 || set.failed()) break;
            std::string_view name = set.cstring();
            if (set.ok()) pubnames_.push_back({name, unitOffset, unitLength, unitOffset + entry});
        }
    }
}

// Each set names a unit by its .debug_info offset and lists address, length pairs, ended by a pair
// of zeros; pairs become records of the address index. Sets with an address size other than 2, 4
// or 8 give no records.
void DwarfFile::readAranges() {
    ByteReader r(sections_.aranges, endian_);
    while (!r.atEnd() && r.ok()) {
        size_t setStart = r.position();
        uint32_t length = r.u32();
        if (length == 0xFFFFFFFF || length > r.remaining()) {
            sink_->warning(".debug_aranges set at 0x%zx runs past the end of the section\n", setStart);
            break;
        }
        ByteReader set = r.sub(length);
        set.u16();  // version
        uint32_t infoOffset = set.u32();
        uint8_t size = set.u8();
        set.u8();  // segment selector size
        if (size != 2 && size != 4 && size != 8) continue;
        // Tuples start at a multiple of twice the address size from the set's start.
        size_t header = 4 + set.position();
        size_t aligned = (header + 2 * size - 1) / (2 * size) * (2 * size);
        set.skip(aligned - header);
        // A set whose offset lies in no unit is still read to its end, but its pairs are dropped.
        DwarfCompileUnit* unit = unitContainingOffset(infoOffset);
        while (set.ok() && set.remaining() >= 2u * size) {
            uint64_t address = set.unsignedOfSize(size);
            uint64_t span = set.unsignedOfSize(size);
            if (address == 0 && span == 0) break;
            // Code linked at address 0 (a Cortex-M vector table and what
            // follows it) is real; only empty pairs say nothing.
            if (span == 0 || unit == nullptr) continue;
            aranges_.push_back({address, address + span, unit});
        }
    }
}

// Units that .debug_aranges covers keep only its records; every other unit adds its root's ranges.
// Records are sorted by start and given the same running reach as scopes, so unitForAddress can
// walk back from a binary search.
void DwarfFile::buildAddressIndex() {
    addressIndexBuilt_ = true;
    addressIndex_ = aranges_;
    // Units that ".debug_aranges" leaves out (assembler units, say) come from
    // their own ranges.
    std::vector<const DwarfCompileUnit*> covered;
    // Sorted unit pointers so the loop below can test coverage by binary search.
    for (const AddressRecord& a : aranges_) covered.push_back(a.unit);
    std::sort(covered.begin(), covered.end());
    for (const auto& unit : units_) {
        if (std::binary_search(covered.begin(), covered.end(), unit.get())) continue;
        for (const DwarfRange& range : unit->ranges())
            addressIndex_.push_back({range.start, range.end, unit.get()});
    }
    std::stable_sort(addressIndex_.begin(), addressIndex_.end(),
                     [](const AddressRecord& a, const AddressRecord& b) { return a.start < b.start; });
    uint64_t reach = 0;
    for (AddressRecord& r : addressIndex_) r.reach = reach = std::max(reach, r.end);
}

// The last unit starting at or before the offset; null when the offset lies past that unit's end
// or before the first unit.
DwarfCompileUnit* DwarfFile::unitContainingOffset(uint32_t infoOffset) const {
    auto it = std::upper_bound(units_.begin(), units_.end(), infoOffset,
                               [](uint32_t o, const auto& u) { return o < u->offset(); });
    if (it == units_.begin()) return nullptr;
    --it;
    return infoOffset < (*it)->endOffset() ? it->get() : nullptr;
}

// With [0x100,0x200) and [0x180,0x190), both reaching 0x200, address 0x1a0 skips the second, whose
// end it passes, and returns the first. The first record found walking back that holds the address
// wins.
DwarfCompileUnit* DwarfFile::unitForAddress(uint64_t address) {
    if (!addressIndexBuilt_) buildAddressIndex();
    auto it = std::upper_bound(addressIndex_.begin(), addressIndex_.end(), address,
                               [](uint64_t a, const AddressRecord& r) { return a < r.start; });
    // Back from the last record starting at or before the address, while earlier ones reach it.
    while (it != addressIndex_.begin() && (it - 1)->reach > address) {
        --it;
        if (address < it->end) return it->unit;
    }
    return nullptr;
}

DwarfEntry* DwarfFile::entryAt(uint32_t infoOffset) {
    DwarfCompileUnit* unit = unitContainingOffset(infoOffset);
    return unit ? unit->entryAt(infoOffset) : nullptr;
}

bool DwarfFile::isEntryStart(uint32_t infoOffset) {
    DwarfCompileUnit* unit = unitContainingOffset(infoOffset);
    return unit != nullptr && unit->isEntryStart(infoOffset);
}

// Only Reference attributes give an offset; a type signature goes through the type-unit table, and
// values above 32 bits are rejected.
std::optional<uint32_t> DwarfFile::referencedOffset(const DwarfAttribute& a) const {
    if (a.kind != DwarfAttribute::Reference) return std::nullopt;
    if (a.form == DW_FORM_ref_sig8) {
        auto it = typeUnits_.find(a.value);
        return it == typeUnits_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
    if (a.value > 0xFFFFFFFFu) return std::nullopt;
    return uint32_t(a.value);
}

// entryAt fully parses the unit that holds the target if it is not parsed yet.
DwarfEntry* DwarfFile::referenced(const DwarfAttribute& a) {
    std::optional<uint32_t> offset = referencedOffset(a);
    return offset ? entryAt(*offset) : nullptr;
}

// Looks the attribute up on raw entries read one at a time, so no unit is fully parsed;
// specification is followed before abstract_origin, for at most kMaxChain steps. Checking
// isEntryStart first stops readEntry from decoding from the middle of an entry.
bool DwarfFile::attributeAt(uint32_t offset, uint16_t name, DwarfAttribute& out) {
    std::vector<DwarfAttribute> attributes;
    for (int steps = 0; steps < kMaxChain; ++steps) {
        DwarfCompileUnit* unit = unitContainingOffset(offset);
        if (unit == nullptr || !unit->isEntryStart(offset)) return false;
        unit->readEntry(offset, attributes);
        if (const DwarfAttribute* a = findIn(attributes, name)) {
            out = *a;
            return true;
        }
        const DwarfAttribute* next = findIn(attributes, DW_AT_specification);
        if (next == nullptr) next = findIn(attributes, DW_AT_abstract_origin);
        std::optional<uint32_t> target = next ? referencedOffset(*next) : std::nullopt;
        if (!target) return false;
        offset = *target;
    }
    return false;
}

// The inner loop follows specification, then abstract_origin, from an entry; with inherit set, the
// outer loop repeats that from each parent of the starting entry. Both are bounded by kMaxChain so
// a looping chain ends.
bool DwarfFile::attribute(const DwarfEntry* entry, uint16_t name, DwarfAttribute& out, bool inherit) {
    const DwarfEntry* start = entry;
    for (int parentSteps = 0; start != nullptr && parentSteps < kMaxChain; ++parentSteps) {
        const DwarfEntry* e = start;
        for (int steps = 0; e != nullptr && steps < kMaxChain; ++steps) {
            if (const DwarfAttribute* a = e->find(name)) {
                out = *a;
                return true;
            }
            const DwarfAttribute* next = e->find(DW_AT_specification);
            if (next == nullptr) next = e->find(DW_AT_abstract_origin);
            e = next ? referenced(*next) : nullptr;
        }
        if (!inherit) break;
        start = start->parent;
    }
    return false;
}

DwarfEntry* DwarfFile::typeOf(const DwarfEntry* entry) {
    DwarfAttribute a;
    // Follows the DW_AT_type reference to its entry, parsing the target unit if needed.
    return attribute(entry, DW_AT_type, a) ? referenced(a) : nullptr;
}

std::string_view DwarfFile::nameOf(const DwarfEntry* entry) {
    DwarfAttribute a;
    return attribute(entry, DW_AT_name, a) ? a.string() : std::string_view();
}

std::string_view DwarfFile::functionNameOf(const DwarfEntry* entry) {
    return functionName([&](uint16_t name, DwarfAttribute& a) { return attribute(entry, name, a); });
}

std::vector<DwarfRange> DwarfFile::rangesOf(const DwarfEntry* entry) {
    // Uses the entry's own attributes only, not those reached through links.
    return rangesIn(*entry->unit, entry->attributes());
}

std::vector<DwarfRange> DwarfFile::rangesIn(DwarfCompileUnit& unit,
                                            std::span<const DwarfAttribute> attributes) {
    // low_pc with high_pc wins over DW_AT_ranges; empty or inverted ranges are dropped.
    std::vector<DwarfRange> out;
    const DwarfAttribute* low = findIn(attributes, DW_AT_low_pc);
    const DwarfAttribute* high = findIn(attributes, DW_AT_high_pc);
    if (low && high) {
        // high_pc of a constant class is a length.
        bool isAddress = high->form == DW_FORM_addr ||
                         (high->form >= DW_FORM_addrx1 && high->form <= DW_FORM_addrx4) ||
                         high->form == DW_FORM_addrx || high->form == DW_FORM_GNU_addr_index;
        // With low_pc 0x1000 and a data4 high_pc of 0x40 the range is [0x1000,0x1040).
        uint64_t end = isAddress ? high->value : low->value + high->value;
        if (end > low->value) out.push_back({low->value, end});
        return out;
    }
    if (const DwarfAttribute* ranges = findIn(attributes, DW_AT_ranges))
        readRangeList(unit, ranges->value, out);
    return out;
}

void DwarfFile::readRangeList(DwarfCompileUnit& unit, uint64_t offset, std::vector<DwarfRange>& out) {
    // Version 5 units read DW_RLE entries from .debug_rnglists; older units read address pairs
    // from .debug_ranges. Both start from the unit's base address, which base-address entries
    // change part way through.
    uint8_t size = unit.addressSize();
    uint64_t base = unit.baseAddress();
    auto add = [&](uint64_t start, uint64_t end) {
        if (end > start) out.push_back({start, end});
    };
    if (unit.version() >= 5) {
        ByteReader r(sections_.rnglists, endian_);
        if (offset >= sections_.rnglists.size() || !r.seek(size_t(offset))) {
            sink_->warning("range list offset 0x%" PRIx64 " is outside .debug_rnglists\n", offset);
            return;
        }
        while (r.ok()) {
            uint8_t kind = r.u8();
            // An end-of-list entry stops the list; any other kind has operands, read in the cases
            // below.
            if (kind == DW_RLE_end_of_list) break;
            switch (kind) {
                case DW_RLE_base_addressx:
                    base = unit.indexedAddress(r.uleb128()).value_or(0);
                    break;
                case DW_RLE_startx_endx: {
                    uint64_t start = unit.indexedAddress(r.uleb128()).value_or(0);
                    add(start, unit.indexedAddress(r.uleb128()).value_or(0));
                    break;
                }
                case DW_RLE_startx_length: {
                    uint64_t start = unit.indexedAddress(r.uleb128()).value_or(0);
                    add(start, start + r.uleb128());
                    break;
                }
                case DW_RLE_offset_pair: {
                    uint64_t start = r.uleb128();
                    // Offset pairs are relative to the current base.
                    add(base + start, base + r.uleb128());
                    break;
                }
                case DW_RLE_base_address:
                    base = r.unsignedOfSize(size);
                    break;
                case DW_RLE_start_end: {
                    uint64_t start = r.unsignedOfSize(size);
                    add(start, r.unsignedOfSize(size));
                    break;
                }
                case DW_RLE_start_length: {
                    uint64_t start = r.unsignedOfSize(size);
                    add(start, start + r.uleb128());
                    break;
                }
                default:
                    // An unknown kind gives no way to know its operand length, so the rest of the
                    // list is abandoned.
                    sink_->warning("range list at 0x%" PRIx64 ": unknown entry kind %u\n", offset, kind);
                    return;
            }
        }
        if (r.failed())
            sink_->warning("range list at 0x%" PRIx64 " runs past the end of its section\n", offset);
        return;
    }
    ByteReader r(sections_.ranges, endian_);
    if (offset >= sections_.ranges.size() || !r.seek(size_t(offset))) {
        sink_->warning("range list offset 0x%" PRIx64 " is outside .debug_ranges\n", offset);
        return;
    }
    // The base-selection marker is all ones in the address size: 0xFFFFFFFF for 4-byte addresses.
    const uint64_t baseMarker = size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
    while (r.ok()) {
        uint64_t start = r.unsignedOfSize(size);
        uint64_t end = r.unsignedOfSize(size);
        if (r.failed()) {
            sink_->warning("range list at 0x%" PRIx64 " runs past the end of its section\n", offset);
            break;
        }
        // A pair of zeros ends the list.
        if (start == 0 && end == 0) break;
        if (start == baseMarker) {
            base = end;
            continue;
        }
        add(base + start, base + end);
    }
}

// Returns the location expression that applies at pc. A block is the expression itself; an
// Unsigned or Reference value is a list offset, and the first entry whose range holds pc wins. In
// a version 5 list a default-location entry is kept and returned when no range matches; any other
// kind gives an empty span.
std::span<const uint8_t> DwarfFile::locationAt(const DwarfEntry* entry, const DwarfAttribute& a,
                                               uint64_t pc) {
    if (a.kind == DwarfAttribute::Block) return a.block();
    if (a.kind != DwarfAttribute::Unsigned && a.kind != DwarfAttribute::Reference) return {};
    DwarfCompileUnit& unit = *entry->unit;
    uint8_t size = unit.addressSize();
    uint64_t base = unit.baseAddress();
    if (unit.version() >= 5) {
        ByteReader r(sections_.loclists, endian_);
        if (a.value >= sections_.loclists.size() || !r.seek(size_t(a.value))) return {};
        std::span<const uint8_t> fallback;
        while (r.ok()) {
            uint8_t kind = r.u8();
            if (kind == DW_LLE_end_of_list) break;
            uint64_t start = 0, end = 0;
            bool hasRange = true;
            switch (kind) {
                case DW_LLE_base_addressx:
                    base = unit.indexedAddress(r.uleb128()).value_or(0);
                    // Base entries carry no expression, so continue skips the expression read
                    // below.
                    continue;
                case DW_LLE_base_address:
                    base = r.unsignedOfSize(size);
                    continue;
                case DW_LLE_startx_endx:
                    start = unit.indexedAddress(r.uleb128()).value_or(0);
                    end = unit.indexedAddress(r.uleb128()).value_or(0);
                    break;
                case DW_LLE_startx_length:
                    start = unit.indexedAddress(r.uleb128()).value_or(0);
                    end = start + r.uleb128();
                    break;
                case DW_LLE_offset_pair:
                    start = base + r.uleb128();
                    end = base + r.uleb128();
                    break;
                case DW_LLE_default_location:
                    hasRange = false;
                    break;
                case DW_LLE_start_end:
                    start = r.unsignedOfSize(size);
                    end = r.unsignedOfSize(size);
                    break;
                case DW_LLE_start_length:
                    start = r.unsignedOfSize(size);
                    end = start + r.uleb128();
                    break;
                default:
                    sink_->warning("location list at 0x%" PRIx64 ": unknown entry kind %u\n", a.value, kind);
                    return fallback;
            }
            // Every ranged or default entry is followed by a ULEB128 length and that many
            // expression bytes.
            std::span<const uint8_t> expression = r.take(size_t(r.uleb128()));
            if (r.failed()) break;
            if (!hasRange)
                fallback = expression;
            else if (start <= pc && pc < end)
                return expression;
        }
        return fallback;
    }
    ByteReader r(sections_.loc, endian_);
    if (a.value >= sections_.loc.size() || !r.seek(size_t(a.value))) return {};
    // Pre-version-5 lists use the same all-ones base marker as .debug_ranges, and a 2-byte
    // expression length.
    const uint64_t baseMarker = size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
    while (r.ok()) {
        uint64_t start = r.unsignedOfSize(size);
        uint64_t end = r.unsignedOfSize(size);
        if (r.failed() || (start == 0 && end == 0)) break;
        if (start == baseMarker) {
            base = end;
            continue;
        }
        std::span<const uint8_t> expression = r.take(r.u16());
        if (r.failed()) break;
        // Starts and ends are relative to the current base address.
        if (base + start <= pc && pc < base + end) return expression;
    }
    return {};
}

// ---- Names ----

void DwarfFile::buildNameIndex() {
    // Collects names from the summaries of units that no .debug_names table lists. Completing
    // entries take their name from the entry they link to, read through attributeAt without a full
    // parse. The slots then go into a chained hash table.
    nameIndexBuilt_ = true;
    for (const auto& unit : units_) {
        // Units that ".debug_names" covers are found through it.
        if (std::binary_search(namesTableUnits_.begin(), namesTableUnits_.end(), unit->offset())) continue;
        for (const DwarfCompileUnit::Summary::Name& n : unit->summary().names)
            if (!n.name.empty()) nameSlots_.push_back({n.name, {n.offset, n.tag, n.local}, 0});
        for (const DwarfCompileUnit::Summary::Link& link : unit->summary().completing) {
            DwarfAttribute a;
            std::string_view name = attributeAt(link.offset, DW_AT_name, a) ? a.string() : std::string_view();
            if (!name.empty()) nameSlots_.push_back({name, {link.offset, link.tag, false}, 0});
        }
    }
    // Buckets are a power of two, at least 16 and at least twice the slot count; 20 slots give 64.
    size_t buckets = 16;
    while (buckets < 2 * nameSlots_.size()) buckets *= 2;
    nameBuckets_.assign(buckets, 0);
    for (size_t i = 0; i < nameSlots_.size(); ++i) {
        // Masking needs the power-of-two count. Heads and next links hold a slot index plus one,
        // so 0 ends a chain, and each new slot is pushed onto the front of its chain.
        uint32_t& head = nameBuckets_[std::hash<std::string_view>{}(nameSlots_[i].name) & (buckets - 1)];
        nameSlots_[i].next = head;
        head = uint32_t(i + 1);
    }
}

// Reads version 5 .debug_names tables and maps each name to the section offset of every
// non-type-unit entry in its entry list, in namesTable_. The list of units each table covers is
// also kept so buildNameIndex leaves those units out.
void DwarfFile::readNameTables() {
    constexpr uint64_t DW_IDX_compile_unit = 1, DW_IDX_type_unit = 2, DW_IDX_die_offset = 3;
    // Entries decoded over all names, so that names sharing one long entry
    // list cannot make the work grow with the square of the section.
    size_t budget = 16 * sections_.names.size() + 4096;
    ByteReader r(sections_.names, endian_);
    while (!r.atEnd() && r.ok()) {
        size_t tableStart = r.position();
        uint32_t length = r.u32();
        if (r.failed() || length == 0xFFFFFFFF || length > r.remaining()) {
            sink_->warning(".debug_names table at 0x%zx runs past the end of the section\n", tableStart);
            break;
        }
        ByteReader t = r.sub(length);
        uint16_t version = t.u16();
        t.u16();  // padding
        uint32_t cuCount = t.u32(), localTuCount = t.u32(), foreignTuCount = t.u32();
        uint32_t bucketCount = t.u32(), nameCount = t.u32(), abbrevSize = t.u32(), augmentation = t.u32();
        if (t.failed() || version != 5) {
            sink_->warning(".debug_names table at 0x%zx: unsupported version or header\n", tableStart);
            continue;
        }
        // The augmentation string is padded to a multiple of 4 bytes; a 5-byte string takes 8.
        t.skip((size_t(augmentation) + 3) & ~size_t(3));
        // Each count is checked against the bytes left before it is multiplied.
        auto table = [&](uint32_t count, size_t width) {
            // Dividing instead of multiplying means a huge count cannot wrap the product; a count
            // too large fails the reader and the table is skipped with a warning.
            if (count > t.remaining() / width) {
                t.fail();
                return std::span<const uint8_t>();
            }
            return t.take(count * width);
        };
        std::span<const uint8_t> cus = table(cuCount, 4);
        table(localTuCount, 4);
        table(foreignTuCount, 8);
        table(bucketCount, 4);
        // The hash array exists only when the table has buckets.
        if (bucketCount != 0) table(nameCount, 4);  // hashes
        std::span<const uint8_t> strings = table(nameCount, 4);
        std::span<const uint8_t> entryOffsets = table(nameCount, 4);
        std::span<const uint8_t> abbreviationBytes = table(abbrevSize, 1);
        std::span<const uint8_t> pool = t.take(t.remaining());
        if (t.failed()) {
            sink_->warning(".debug_names table at 0x%zx: its arrays run past the table's end\n", tableStart);
            continue;
        }
        std::vector<uint32_t> unitOffsets;
        ByteReader cuReader(cus, endian_);
        for (uint32_t i = 0; i < cuCount; ++i) unitOffsets.push_back(cuReader.u32());
        namesTableUnits_.insert(namesTableUnits_.end(), unitOffsets.begin(), unitOffsets.end());

        struct Abbreviation {
            uint64_t code;
            std::vector<std::pair<uint64_t, uint64_t>> attributes;  // index attribute, form
        };
        std::vector<Abbreviation> abbreviations;
        ByteReader a(abbreviationBytes, endian_);
        while (a.ok() && !a.atEnd()) {
            uint64_t code = a.uleb128();
            if (code == 0 || a.failed()) break;
            Abbreviation abbreviation{code, {}};
            // The tag is not needed; the entry's tag is read from .debug_info when the offset is
            // used.
            a.uleb128();  // tag
            while (a.ok()) {
                uint64_t index = a.uleb128(), form = a.uleb128();
                if (index == 0 && form == 0) break;
                abbreviation.attributes.emplace_back(index, form);
            }
            if (a.ok()) abbreviations.push_back(std::move(abbreviation));
        }

        ByteReader stringReader(strings, endian_), offsetReader(entryOffsets, endian_);
        for (uint32_t i = 0; i < nameCount && budget > 0; ++i) {
            std::string_view name = stringAt(stringReader.u32());
            uint32_t at = offsetReader.u32();
            ByteReader e(pool, endian_);
            // Entry offsets are relative to the start of the entry pool.
            if (name.empty() || !e.seek(at)) continue;
            while (e.ok() && budget > 0) {
                --budget;
                uint64_t code = e.uleb128();
                if (code == 0 || e.failed()) break;
                auto found = std::find_if(abbreviations.begin(), abbreviations.end(),
                                          [&](const Abbreviation& x) { return x.code == code; });
                if (found == abbreviations.end()) {
                    sink_->warning(".debug_names table at 0x%zx: unknown abbreviation %" PRIu64 "\n",
                                   tableStart, code);
                    break;
                }
                uint64_t unit = 0, die = 0;
                bool haveDie = false, typeUnit = false;
                // Every attribute is decoded, even unused ones, so the reader moves to the next
                // entry in the list.
                for (auto [index, form] : found->attributes) {
                    uint64_t value = 0;
                    switch (form) {
                        case DW_FORM_data1:
                        case DW_FORM_ref1:
                        case DW_FORM_flag:
                            value = e.u8();
                            break;
                        case DW_FORM_data2:
                        case DW_FORM_ref2:
                            value = e.u16();
                            break;
                        case DW_FORM_data4:
                        case DW_FORM_ref4:
                            value = e.u32();
                            break;
                        case DW_FORM_data8:
                        case DW_FORM_ref8:
                            value = e.u64();
                            break;
                        case DW_FORM_udata:
                        case DW_FORM_ref_udata:
                            value = e.uleb128();
                            break;
                        case DW_FORM_sdata:
                            value = uint64_t(e.sleb128());
                            break;
                        case DW_FORM_flag_present:
                            value = 1;
                            break;
                        default:
                            sink_->warning(".debug_names table at 0x%zx: %d unhandled DW_FORM\n", tableStart,
                                           int(form));
                            // An unhandled form fails the reader, which ends this name's entry
                            // list.
                            e.fail();
                    }
                    if (index == DW_IDX_compile_unit) unit = value;
                    if (index == DW_IDX_type_unit) typeUnit = true;
                    if (index == DW_IDX_die_offset) {
                        die = value;
                        haveDie = true;
                    }
                }
                // The DIE offset is unit-relative; a table listing units at 0 and 0x400 with unit
                // index 1 and DIE 0x2b gives 0x42b. Without DW_IDX_compile_unit the unit index
                // stays 0.
                if (e.ok() && haveDie && !typeUnit && unit < unitOffsets.size() &&
                    unitOffsets[unit] + die <= 0xFFFFFFFFu)
                    namesTable_.emplace(name, uint32_t(unitOffsets[unit] + die));
            }
        }
    }
    std::sort(namesTableUnits_.begin(), namesTableUnits_.end());
}

// Any match in the public-name sets is returned alone; otherwise .debug_names matches and the
// summary-based index are merged. Records from the public names and .debug_names carry tag 0,
// meaning the tag is unknown, and the result is sorted by offset with one record per offset.
std::vector<DwarfFile::NameRecord> DwarfFile::namedRecords(std::string_view name) {
    std::vector<NameRecord> found;
    // A linear scan over all public names; isEntryStart drops offsets that are not at an entry.
    for (const DwarfNameRecord& record : pubnames_)
        if (record.name == name && isEntryStart(record.entryOffset))
            found.push_back({record.entryOffset, 0, false});
    if (!found.empty()) return found;
    auto [tableFirst, tableLast] = namesTable_.equal_range(name);
    for (auto it = tableFirst; it != tableLast; ++it)
        if (isEntryStart(it->second)) found.push_back({it->second, 0, false});
    // Built on the first name lookup, which makes a summary pass over each unit not covered by
    // .debug_names.
    if (!nameIndexBuilt_) buildNameIndex();
    size_t bucket = std::hash<std::string_view>{}(name) & (nameBuckets_.size() - 1);
    for (uint32_t i = nameBuckets_[bucket]; i != 0; i = nameSlots_[i - 1].next)
        if (nameSlots_[i - 1].name == name) found.push_back(nameSlots_[i - 1].record);
    std::sort(found.begin(), found.end(),
              [](const NameRecord& a, const NameRecord& b) { return a.offset < b.offset; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const NameRecord& a, const NameRecord& b) { return a.offset == b.offset; }),
                found.end());
    return found;
}

std::vector<DwarfEntry*> DwarfFile::findNamed(std::string_view name) {
    std::vector<DwarfEntry*> found;
    for (const NameRecord& record : namedRecords(name))
        if (DwarfEntry* e = entryAt(record.offset)) found.push_back(e);
    return found;
}

DwarfEntry* DwarfFile::findNamedDefinition(uint16_t tag,
                                           const std::function<bool(const DwarfEntry*)>& accept) {
    // Walks the summary names of every unit in offset order, ignoring the public names and
    // .debug_names, and returns the first entry with the tag that accept takes.
    for (const auto& unit : units_) {
        for (const DwarfCompileUnit::Summary::Name& n : unit->summary().names) {
            if (n.tag != tag) continue;
            DwarfEntry* e = unit->entryAt(n.offset);
            if (e != nullptr && accept(e)) return e;
        }
    }
    return nullptr;
}

void DwarfFile::buildCompletions() {
    // Maps each linked-to entry to the entries that complete it; links whose target is unknown are
    // left out.
    completionsBuilt_ = true;
    for (const auto& unit : units_)
        for (const DwarfCompileUnit::Summary::Link& link : unit->summary().completing)
            if (link.target != UINT32_MAX)
                completions_.emplace(link.target, NameRecord{link.offset, link.tag, false});
}

std::vector<DwarfFile::NameRecord> DwarfFile::completionRecords(uint32_t offset) {
    if (!completionsBuilt_) buildCompletions();
    std::vector<NameRecord> found;
    auto [first, last] = completions_.equal_range(offset);
    for (auto it = first; it != last; ++it) found.push_back(it->second);
    // Sorted by the completing entry's offset so the result order does not depend on the map's
    // order.
    std::sort(found.begin(), found.end(),
              [](const NameRecord& a, const NameRecord& b) { return a.offset < b.offset; });
    return found;
}

std::vector<DwarfEntry*> DwarfFile::completionsOf(const DwarfEntry* entry) {
    std::vector<DwarfEntry*> found;
    for (const NameRecord& record : completionRecords(entry->offset))
        if (DwarfEntry* e = entryAt(record.offset)) found.push_back(e);
    return found;
}

// Follows specification and abstract_origin to the end of the chain and returns that entry's
// parent, so an out-of-line definition reports the scope where it was declared.
DwarfEntry* DwarfFile::scopeParentOf(const DwarfEntry* entry) {
    const DwarfEntry* e = entry;
    for (int steps = 0; steps < kMaxChain; ++steps) {
        const DwarfAttribute* link = e->find(DW_AT_specification);
        if (link == nullptr) link = e->find(DW_AT_abstract_origin);
        DwarfEntry* next = link ? referenced(*link) : nullptr;
        if (next == nullptr) break;
        e = next;
    }
    return e->parent;
}

DwarfEntry* DwarfFile::findType(std::string_view name) {
    // "struct x", "union x", "enum x" name the tag; a bare name any type.
    uint16_t wanted = 0;
    for (auto [prefix, tag] : {std::pair<std::string_view, uint16_t>{"struct ", DW_TAG_structure_type},
                               {"union ", DW_TAG_union_type},
                               {"enum ", DW_TAG_enumeration_type},
                               {"class ", DW_TAG_class_type}}) {
        if (name.starts_with(prefix)) {
            wanted = tag;
            name.remove_prefix(prefix.size());
        }
    }
    // A definition is returned at once; otherwise the first declaration of the right kind seen, or
    // null.
    DwarfEntry* declaration = nullptr;
    for (const NameRecord& record : namedRecords(name)) {
        // Entries whose tag the index gives are only read when they may match.
        if (record.tag != 0 && (!isTypeTag(record.tag) || (wanted != 0 && record.tag != wanted))) continue;
        DwarfEntry* e = entryAt(record.offset);
        if (e == nullptr || !isTypeTag(e->tag) || (wanted != 0 && e->tag != wanted)) continue;
        if (e->find(DW_AT_declaration) == nullptr) return e;
        if (declaration == nullptr) declaration = e;
    }
    return declaration;
}

// Prefers a subprogram with code ranges. An abstract function adds its out-of-line copies to the
// candidates as it is seen, so they are tried after it; the cap of 1024 bounds that growth.
// Without any ranges, the first subprogram found is returned.
DwarfEntry* DwarfFile::findFunction(std::string_view name) {
    DwarfEntry* first = nullptr;
    std::vector<NameRecord> candidates = namedRecords(name);
    // Indexing rather than iterating is needed because push_back below can move the vector's
    // storage.
    for (size_t i = 0; i < candidates.size() && i < 1024; ++i) {
        if (candidates[i].tag != 0 && candidates[i].tag != DW_TAG_subprogram) continue;
        DwarfEntry* e = entryAt(candidates[i].offset);
        if (e == nullptr || e->tag != DW_TAG_subprogram) continue;
        if (!rangesOf(e).empty()) return e;
        if (first == nullptr) first = e;
        // An abstract function runs as its out-of-line copies.
        for (const NameRecord& copy : completionRecords(e->offset))
            if (copy.tag == DW_TAG_subprogram) candidates.push_back(copy);
    }
    return first;
}

// Only variables whose scope, after following their links, is file or namespace level count as
// global. One with a location or a constant value wins; otherwise the first found is kept as
// fallback.
DwarfEntry* DwarfFile::findGlobalVariable(std::string_view name) {
    auto hasValue = [](const DwarfEntry* e) {
        return e->find(DW_AT_location) != nullptr || e->find(DW_AT_const_value) != nullptr;
    };
    DwarfEntry* fallback = nullptr;
    for (const NameRecord& record : namedRecords(name)) {
        if ((record.tag != 0 && record.tag != DW_TAG_variable) || record.local) continue;
        DwarfEntry* e = entryAt(record.offset);
        if (e == nullptr || e->tag != DW_TAG_variable) continue;
        const DwarfEntry* scope = scopeParentOf(e);
        bool global = scope == nullptr || isFileOrNamespaceLevel(scope->tag);
        if (!global) continue;
        if (hasValue(e)) return e;
        if (fallback == nullptr) fallback = e;
    }
    // A declaration or an abstract entry gets its location from an entry that completes it.
    if (fallback != nullptr) {
        for (DwarfEntry* e : completionsOf(fallback))
            if (e->tag == DW_TAG_variable && hasValue(e)) return e;
    }
    return fallback;
}

// ---- Addresses ----

std::optional<uint32_t> DwarfFile::innermostScopeOffsetAt(uint64_t address) {
    DwarfCompileUnit* unit = unitForAddress(address);
    return unit ? innermostScopeOffsetIn(*unit, address) : std::nullopt;
}

std::optional<uint32_t> DwarfFile::innermostScopeOffsetIn(DwarfCompileUnit& unit, uint64_t address) {
    // The deepest scope that holds the address; of scopes at one depth that
    // overlap (functions of an assembler file that share their code), the
    // smallest, then the last, as binutils chooses: back from the last one
    // starting at or before it, while earlier ones reach it.
    const DwarfCompileUnit::Summary& summary = unit.summary();
    const auto& scopes = summary.scopes;
    auto it = scopes.begin();
    // Both branches give the first scope starting after the address; the compact start array makes
    // that search touch less memory.
    if (!summary.scopeStarts.empty()) {
        const std::vector<uint32_t>& starts = summary.scopeStarts;
        it += std::upper_bound(starts.begin(), starts.end(), address,
                               [](uint64_t a, uint32_t s) { return a < s; }) -
              starts.begin();
    } else {
        it = std::upper_bound(
            scopes.begin(), scopes.end(), address,
            [](uint64_t a, const DwarfCompileUnit::Summary::Scope& s) { return a < s.range.start; });
    }
    const DwarfCompileUnit::Summary::Scope* best = nullptr;
    auto size = [](const DwarfCompileUnit::Summary::Scope& s) { return s.range.end - s.range.start; };
    // Walk back while earlier scopes still reach the address. With [0x100,0x200) at depth 1 and
    // [0x140,0x180) at depth 2, address 0x150 picks the depth-2 scope.
    while (it != scopes.begin() && (it - 1)->reach > address) {
        --it;
        if (address >= it->range.end) continue;
        if (best == nullptr || it->depth > best->depth ||
            (it->depth == best->depth && size(*it) < size(*best)))
            best = &*it;
    }
    return best ? std::optional<uint32_t>(best->offset) : std::nullopt;
}

DwarfEntry* DwarfFile::innermostScopeAt(uint64_t address) {
    std::optional<uint32_t> offset = innermostScopeOffsetAt(address);
    return offset ? entryAt(*offset) : nullptr;
}

// Climbs from the innermost scope through inlined subroutines and lexical blocks to the enclosing
// subprogram, for at most 256 steps.
DwarfEntry* DwarfFile::subprogramAt(uint64_t address) {
    DwarfEntry* e = innermostScopeAt(address);
    for (int steps = 0; e != nullptr && steps < kMaxChain * 4; ++steps, e = e->parent)
        if (e->tag == DW_TAG_subprogram) return e;
    return nullptr;
}

// Cached per unit; a false answer is cached as the default value and a true one by the assignment
// below. True only for units from GNU producers of version 4.5 or later that give at least one
// variable or parameter a location which is a list offset rather than a single expression.
bool DwarfFile::locationsHoldEverywhere(DwarfCompileUnit& unit) {
    auto [known, added] = locationsHold_.try_emplace(&unit, false);
    if (!added) return known->second;
    // "GNU C17 12.2.1 ...": the first word that starts with a digit is the version.
    std::string_view producer = unit.producer();
    if (!producer.starts_with("GNU ")) return false;
    size_t at = producer.find_first_of("0123456789");
    unsigned major = 0, minor = 0;
    if (at == std::string_view::npos ||
        std::sscanf(std::string(producer.substr(at, 16)).c_str(), "%u.%u", &major, &minor) < 1)
        return false;
    if (major < 4 || (major == 4 && minor < 5)) return false;
    for (const DwarfEntry* e : unit.entries()) {
        if (e->tag != DW_TAG_variable && e->tag != DW_TAG_formal_parameter) continue;
        const DwarfAttribute* location = e->find(DW_AT_location);
        // The assignment both caches and returns true.
        if (location != nullptr && location->kind != DwarfAttribute::Block) return known->second = true;
    }
    return false;
}

// Returns entry unchanged when there is no line table, when the unit's locations hold everywhere,
// or when entry is not the start of one of the enclosing function's ranges. Otherwise the line
// table searches up to the end of that range, or with no end bound when no function is described.
uint64_t DwarfFile::addressAfterPrologue(uint64_t entry) {
    DwarfCompileUnit* unit = unitForAddress(entry);
    const SourceAddressMap* table = unit ? unit->lineTable() : nullptr;
    if (table == nullptr || locationsHoldEverywhere(*unit)) return entry;
    // The function's end bounds the search; code without a described
    // function is bounded by its line sequence alone.
    uint64_t end = ~uint64_t(0);
    if (DwarfEntry* function = subprogramAt(entry)) {
        bool starts = false;
        for (const DwarfRange& range : rangesOf(function))
            if (range.start == entry) {
                starts = true;
                end = range.end;
            }
        if (!starts) return entry;
    }
    return table->addressAfterPrologue(entry, end).value_or(entry);
}

// The first element describes the address itself. Each inlined subroutine around it then adds a
// call site: the call file and line from the inlined entry, and the name of the function that
// called it, found as the next enclosing subprogram or inlined subroutine.
std::vector<DwarfFile::AddressInfo> DwarfFile::describeInlineChain(uint64_t address) {
    std::vector<AddressInfo> chain{describeAddress(address)};
    if (!chain.front().found) return chain;
    const DwarfEntry* scope = innermostScopeAt(address);
    auto isCall = [](const DwarfEntry* e) {
        return e->tag == DW_TAG_subprogram || e->tag == DW_TAG_inlined_subroutine;
    };
    while (scope != nullptr && !isCall(scope)) scope = scope->parent;
    for (size_t steps = 0;
         scope != nullptr && scope->tag == DW_TAG_inlined_subroutine && steps < kMaxChain * 4; ++steps) {
        const DwarfEntry* caller = scope->parent;
        while (caller != nullptr && !isCall(caller)) caller = caller->parent;
        AddressInfo call;
        call.found = true;
        DwarfAttribute a;
        const SourceAddressMap* table = scope->unit->lineTable();
        // The call file is an index into the line table's file list, so only constant values are
        // used.
        if (table && attribute(scope, DW_AT_call_file, a) && a.isConstant())
            call.file = table->fileName(uint32_t(a.value));
        if (attribute(scope, DW_AT_call_line, a) && a.isConstant()) call.line = uint32_t(a.value);
        // The GNU tools repeat the address's own discriminator on every line of the chain.
        call.discriminator = chain.front().discriminator;
        if (caller != nullptr) call.function = std::string(functionNameOf(caller));
        chain.push_back(std::move(call));
        scope = caller;
    }
    return chain;
}

// Precondition: the address index is built, as a unitForAddress call before this one does. The
// table out-parameter is set to the table that gave the row, or null when none did; at most 64
// other units claiming the address are tried.
const SourceRow* DwarfFile::rowFor(uint64_t address, DwarfCompileUnit* first,
                                   const SourceAddressMap*& table) {
    auto lookIn = [&](DwarfCompileUnit* unit) -> const SourceRow* {
        table = unit ? unit->lineTable() : nullptr;
        return table ? table->rowAt(address) : nullptr;
    };
    if (const SourceRow* row = lookIn(first)) return row;
    // Functions that the linker dropped keep their ranges at address 0 in
    // some units' ".debug_aranges": when the unit found has no row there,
    // the other units that claim the address (a few at most) are asked.
    auto it = std::upper_bound(addressIndex_.begin(), addressIndex_.end(), address,
                               [](uint64_t a, const AddressRecord& r) { return a < r.start; });
    for (int tried = 0; it != addressIndex_.begin() && (it - 1)->reach > address && tried < 64; ++tried) {
        --it;
        if (address >= it->end || it->unit == first) continue;
        if (const SourceRow* row = lookIn(it->unit)) return row;
    }
    table = nullptr;
    return nullptr;
}

std::optional<SourcePosition> DwarfFile::sourceAt(uint64_t address) {
    const SourceAddressMap* table = nullptr;
    const SourceRow* row = rowFor(address, unitForAddress(address), table);
    if (row == nullptr) return std::nullopt;
    // The row's file index is turned into a name through the same table that gave the row.
    return SourcePosition{table->fileName(row->file), row->line, row->column, row->discriminator};
}

// Built on first use from sections with SHF_ALLOC and a nonzero size, sorted by start with a
// running reach. Where sections overlap at the address, the one with the lowest section index is
// returned.
const ElfSection* DwarfFile::allocatedSectionAt(uint64_t address) {
    if (!allocatedSectionsBuilt_) {
        allocatedSectionsBuilt_ = true;
        for (size_t i = 0; i < elf_.sectionCount(); ++i) {
            const ElfSection* s = elf_.section(i);
            if ((s->flags & ElfFile::SHF_ALLOC) && s->size != 0)
                allocatedSections_.push_back({s->address, uint64_t(s->address) + s->size, 0, s, i});
        }
        std::stable_sort(
            allocatedSections_.begin(), allocatedSections_.end(),
            [](const AllocatedSection& a, const AllocatedSection& b) { return a.start < b.start; });
        uint64_t reach = 0;
        for (AllocatedSection& a : allocatedSections_) a.reach = reach = std::max(reach, a.end);
    }
    auto it = std::upper_bound(allocatedSections_.begin(), allocatedSections_.end(), address,
                               [](uint64_t a, const AllocatedSection& s) { return a < s.start; });
    const AllocatedSection* best = nullptr;
    while (it != allocatedSections_.begin() && (it - 1)->reach > address) {
        --it;
        if (address < it->end && (best == nullptr || it->index < best->index)) best = &*it;
    }
    return best ? best->section : nullptr;
}

// Copies the views that lookUpAddress returns into owned strings.
DwarfFile::AddressInfo DwarfFile::describeAddress(uint64_t address) {
    AddressView view = lookUpAddress(address);
    AddressInfo info;
    info.found = view.found;
    info.file = std::string(view.file);
    info.line = view.line;
    info.discriminator = view.discriminator;
    info.function = std::string(view.function);
    return info;
}

// An address in no allocated section is not found. The function name comes from the innermost
// DWARF scope and the file and line from the line table; the address counts as found if either is
// known. When DWARF gives no function name, the nearest function symbol in the same section is
// used, along with its file symbol if no file is known yet.
DwarfFile::AddressView DwarfFile::lookUpAddress(uint64_t address) {
    AddressView info;
    const ElfSection* section = allocatedSectionAt(address);
    if (section == nullptr) return info;
    DwarfCompileUnit* unit = unitForAddress(address);
    const SourceAddressMap* table = nullptr;
    const SourceRow* row = rowFor(address, unit, table);
    // The row is one fetch from memory the search did not touch: start it
    // now and find the function meanwhile.
    if (row != nullptr) __builtin_prefetch(row);
    if (std::optional<uint32_t> scope = unit ? innermostScopeOffsetIn(*unit, address) : std::nullopt) {
        // Read without building the unit's entries; the name is kept for the next address in the scope.
        auto [known, added] = functionNames_.try_emplace(*scope);
        if (added)
            known->second =
                functionName([&](uint16_t name, DwarfAttribute& a) { return attributeAt(*scope, name, a); });
        info.function = known->second;
    }
    if (row != nullptr) {
        info.found = true;
        info.file = table->fileNameRef(row->file);
        info.line = row->line;
        info.discriminator = row->discriminator;
    }
    if (!info.function.empty()) {
        info.found = true;
        return info;
    }
    if (!symbolFunctionsBuilt_) buildSymbolFunctions();
    // The nearest function symbol at or before the address in its section.
    auto it = std::upper_bound(
        symbolFunctions_.begin(), symbolFunctions_.end(), std::make_pair(section->index, address),
        [](const auto& key, const SymbolFunction& f) { return key < std::make_pair(f.section, f.address); });
    if (it != symbolFunctions_.begin() && (it - 1)->section == section->index) {
        info.found = true;
        info.function = (it - 1)->name;
        if (info.file.empty()) info.file = (it - 1)->file;
    }
    return info;
}

// Built once from the ELF symbol table. Type 2 and 10 symbols and, on ARM, types 13 and 15 count
// as functions. So does an untyped, named, defined symbol not starting with '$' whose section
// index is below 0xFF00. Local symbols (binding 0) take the name of the last type 4 file symbol
// before them.
void DwarfFile::buildSymbolFunctions() {
    symbolFunctionsBuilt_ = true;
    // The symbol table in its own order, remembering the last file symbol:
    // a local function takes the file named before it.
    const ElfSection* names = elf_.stringTable();
    auto nameAt = [&](uint32_t offset) { return names ? elf_.stringAt(*names, offset) : std::string_view(); };
    std::string_view file;
    for (size_t i = 0; i < elf_.symbolRecordCount(); ++i) {
        ElfSymbolRecord r = elf_.symbolRecord(i);
        uint8_t type = r.type();
        if (type == 4) {  // STT_FILE
            file = nameAt(r.nameOffset);
            continue;
        }
        // STT_FUNC, STT_GNU_IFUNC, the ARM Thumb function types, and labels
        // without a type (not the mapping symbols $a, $t, $x, $d), as
        // binutils takes them.
        std::string_view name = nameAt(r.nameOffset);
        bool label =
            type == 0 && !name.empty() && name[0] != '$' && r.sectionIndex != 0 && r.sectionIndex < 0xFF00;
        bool function = type == 2 || type == 10 || (elf_.isArm() && (type == 13 || type == 15)) || label;
        if (!function) continue;
        // On ARM bit 0 is cleared, so a symbol value of 0x8001 is stored as 0x8000.
        uint64_t value = elf_.isArm() ? (r.value & ~uint32_t(1)) : r.value;
        symbolFunctions_.push_back(
            {r.sectionIndex, value, name, r.binding() == 0 ? file : std::string_view(), r.size});
    }
    // At one address the largest symbol counts, then the first in table order.
    std::stable_sort(symbolFunctions_.begin(), symbolFunctions_.end(),
                     [](const SymbolFunction& a, const SymbolFunction& b) {
                         // After sorting by section and address, larger symbols come first at one
                         // address; the stable sort keeps table order among equal sizes, and
                         // unique keeps the first of each run.
                         if (a.section != b.section || a.address != b.address)
                             return std::make_pair(a.section, a.address) <
                                    std::make_pair(b.section, b.address);
                         return a.size > b.size;
                     });
    auto last = std::unique(symbolFunctions_.begin(), symbolFunctions_.end(),
                            [](const SymbolFunction& a, const SymbolFunction& b) {
                                return a.section == b.section && a.address == b.address;
                            });
    symbolFunctions_.erase(last, symbolFunctions_.end());
}

// Asks every unit's line table, loading each one, and returns the addresses sorted with duplicates
// removed.
std::vector<uint64_t> DwarfFile::addressesOfLine(std::string_view file, uint32_t line) {
    std::vector<uint64_t> out;
    for (const auto& unit : units_)
        if (const SourceAddressMap* table = unit->lineTable()) table->addressesOfLine(file, line, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- Types ----

std::vector<std::optional<uint64_t>> arrayDimensions(const DwarfEntry* array) {
    // One element per subrange child, in order. A lower bound of 1 with an upper bound of 10 gives
    // 10; a missing lower bound counts as 0. A missing or unknown upper bound falls back to
    // DW_AT_count, and nullopt means the length is unknown.
    std::vector<std::optional<uint64_t>> dimensions;
    for (const DwarfEntry* child = array->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->tag != DW_TAG_subrange_type) continue;
        const DwarfAttribute* upper = child->find(DW_AT_upper_bound);
        const DwarfAttribute* count = child->find(DW_AT_count);
        const DwarfAttribute* lower = child->find(DW_AT_lower_bound);
        uint64_t from = lower && lower->isConstant() ? lower->value : 0;
        // An upper bound below the lower one (-1 from some producers) marks an unknown length.
        if (upper && upper->isConstant() &&
            !(upper->kind == DwarfAttribute::Signed && int64_t(upper->value) < int64_t(from)))
            dimensions.push_back(upper->value - from + 1);
        else if (count && count->isConstant())
            dimensions.push_back(count->value);
        else
            dimensions.push_back(std::nullopt);
    }
    return dimensions;
}

std::optional<uint64_t> DwarfFile::typeSize(const DwarfEntry* type) {
    // Follows typedefs and qualifiers to the sized type, with depth starting at 0 for the cap.
    return typeSizeAt(type, 0);
}

std::optional<uint64_t> DwarfFile::typeSizeAt(const DwarfEntry* type, int depth) {
    if (type == nullptr) return std::nullopt;
    // Past the cap the address size is returned rather than nullopt, so a chain that loops still
    // gives a size.
    if (depth >= kMaxTypeDepth) return type->unit->addressSize();
    DwarfAttribute a;
    switch (type->tag) {
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
        case DW_TAG_rvalue_reference_type:
            return type->unit->addressSize();
        case DW_TAG_typedef:
        case DW_TAG_const_type:
        case DW_TAG_volatile_type:
        case DW_TAG_restrict_type:
        case DW_TAG_atomic_type:
            return typeSizeAt(typeOf(type), depth + 1);
        case DW_TAG_array_type: {
            std::optional<uint64_t> size = typeSizeAt(typeOf(type), depth + 1);
            if (!size) return std::nullopt;
            // The element size is multiplied by each dimension with an overflow check: int[3][4]
            // with 4-byte elements gives 48. An unknown dimension gives nullopt, and a 0 dimension
            // gives 0.
            for (std::optional<uint64_t> dimension : arrayDimensions(type)) {
                if (!dimension) return std::nullopt;
                uint64_t count = *dimension;
                if (count != 0 && *size > UINT64_MAX / count) return std::nullopt;
                *size *= count;
            }
            return size;
        }
        default:
            // Any other tag is sized by DW_AT_byte_size, found through the type's links as
            // attribute() follows them.
            if (attribute(type, DW_AT_byte_size, a) && a.isConstant()) return a.value;
            return std::nullopt;
    }
}

std::optional<DwarfFrameState> DwarfFile::computeRegisters(uint64_t pc) {
    // nullopt when frames were not read, either because options left them off or because
    // .debug_frame is empty.
    if (!frames_) return std::nullopt;
    return frames_->computeRegisters(pc);
}

}  // namespace orrin
