/*
 * Builds C spellings of DWARF type entries, works out member byte offsets and bit positions, finds
 * types whose objects would contain themselves, and formats a type's layout report. typeName
 * starts at the outermost entry and works inward, growing a declarator string so that pointers,
 * arrays and function types nest the way C writes them. dwarfTypeReport uses strippedType to reach
 * the underlying record or enumeration, then calls dwarfMemberLayout and dwarfTypeName for each
 * child. DwarfTypeCycleCheck caches each answer per entry in known_, so later queries over the
 * same file reuse earlier work.
 */
#include "objfile/DwarfTypeReport.h"

#include "objfile/DwarfConstants.h"
#include "objfile/DwarfLocationExpressionEvaluator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace orrin {

using namespace dwarf;

namespace {

// Recursion limit for typeName; past it the rest of the type is spelled "...", so a type chain
// that leads back to itself still gives a finite string.
constexpr int kMaxDepth = 32;

// Tags that strippedType and the cycle check see through, following the single target that
// file.typeOf gives for each.
bool isQualifier(uint16_t tag) {
    return tag == DW_TAG_typedef || tag == DW_TAG_const_type || tag == DW_TAG_volatile_type ||
           tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type;
}

// Keyword printed before the name of record and enumeration types; every other tag gets nullptr
// and prints its bare name.
const char* tagKeyword(uint16_t tag) {
    switch (tag) {
        case DW_TAG_structure_type:
            return "struct";
        case DW_TAG_union_type:
            return "union";
        case DW_TAG_enumeration_type:
            return "enum";
        case DW_TAG_class_type:
            return "class";
    }
    return nullptr;
}

// Joins the base spelling and the declarator with one space; an empty declarator leaves the base
// alone, so "int" stays "int".
std::string withDeclarator(std::string base, const std::string& declarator) {
    if (declarator.empty()) return base;
    if (declarator[0] == '[' || declarator[0] == '(') return base + " " + declarator;
    return base + " " + declarator;
}

// Each case adds its own part to `declarator` and recurses into the target type, so the innermost
// base type is printed last with everything else behind it. Example: for int[3][4] the array case
// turns "" into "[3][4]", and the int base then gives "int [3][4]". `depth` goes up by one per
// level and is checked against kMaxDepth.
std::string typeName(DwarfFile& file, const DwarfEntry* type, const std::string& declarator, int depth) {
    if (type == nullptr) return withDeclarator("void", declarator);
    if (depth > kMaxDepth) return withDeclarator("...", declarator);
    std::string_view name = file.nameOf(type);
    switch (type->tag) {
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
        case DW_TAG_rvalue_reference_type: {
            const DwarfEntry* target = file.typeOf(type);
            std::string mark = type->tag == DW_TAG_pointer_type ? "*" : "&";
            // A pointer to an array or function needs parentheses: a pointer to char[16] is
            // spelled "char (*)[16]", because "char *[16]" would mean an array of pointers.
            bool wrap = target && (target->tag == DW_TAG_array_type || target->tag == DW_TAG_subroutine_type);
            return typeName(file, target, wrap ? "(" + mark + declarator + ")" : mark + declarator,
                            depth + 1);
        }
        case DW_TAG_const_type:
        case DW_TAG_volatile_type: {
            const char* word = type->tag == DW_TAG_const_type ? "const" : "volatile";
            const DwarfEntry* target = file.typeOf(type);
            // A qualifier on a pointer belongs to the pointer, so it goes into the declarator
            // after the '*'. For const, then pointer, then char: " const" is passed down, the
            // pointer makes it "* const", and the result is "char * const".
            if (target && target->tag == DW_TAG_pointer_type)
                return typeName(file, target,
                                std::string(" ") + word + (declarator.empty() ? "" : " ") + declarator,
                                depth + 1);
            return std::string(word) + " " + typeName(file, target, declarator, depth + 1);
        }
        // restrict and _Atomic are left out of the spelling; only the underlying type is printed.
        case DW_TAG_restrict_type:
        case DW_TAG_atomic_type:
            return typeName(file, file.typeOf(type), declarator, depth + 1);
        case DW_TAG_array_type: {
            std::string dims;
            // One bracket per subrange in order; a dimension with no known count prints "[]". The
            // brackets follow the existing declarator, so a pointer to int[4] becomes "(*)[4]".
            for (std::optional<uint64_t> dimension : arrayDimensions(type))
                dims += dimension ? "[" + std::to_string(*dimension) + "]" : std::string("[]");
            return typeName(file, file.typeOf(type), declarator + dims, depth + 1);
        }
        case DW_TAG_subroutine_type: {
            std::string parameters;
            // Only formal parameters are counted, each spelled with an empty declarator; a
            // function type with none gets "(void)", and the return type is spelled around the
            // whole declarator.
            for (const DwarfEntry* c = type->firstChild; c != nullptr; c = c->nextSibling) {
                if (c->tag != DW_TAG_formal_parameter) continue;
                if (!parameters.empty()) parameters += ", ";
                parameters += typeName(file, file.typeOf(c), {}, depth + 1);
            }
            return typeName(file, file.typeOf(type),
                            declarator + "(" + (parameters.empty() ? "void" : parameters) + ")", depth + 1);
        }
    }
    // Base types, records, enumerations and any other tag end here. A nameless record or enum
    // prints "{...}" after its keyword; any other nameless type prints "?".
    std::string base;
    if (const char* keyword = tagKeyword(type->tag))
        base = std::string(keyword) + " " + (name.empty() ? std::string("{...}") : std::string(name));
    else
        base = name.empty() ? std::string("?") : std::string(name);
    return withDeclarator(base, declarator);
}

}  // namespace

// Follows typedef and qualifier links at most 100 times. If a qualifier is still reached after
// that, as with a typedef that names itself, the answer is nullptr rather than a qualifier, so
// callers never get a qualifier back. A chain that ends in void also gives nullptr.
const DwarfEntry* strippedType(DwarfFile& file, const DwarfEntry* type) {
    for (int i = 0; type != nullptr && isQualifier(type->tag) && i < 100; ++i) type = file.typeOf(type);
    return type != nullptr && isQualifier(type->tag) ? nullptr : type;
}

// The types an object of `type` directly holds: the target of a qualifier, the element of an
// array, or the types of a record's non-declaration members and base classes. Members with
// DW_AT_declaration take no storage in the object, so they are skipped. Pointers and all other
// tags give no parts, which ends a path. Null targets are removed so the search never visits
// nullptr.
std::vector<const DwarfEntry*> DwarfTypeCycleCheck::parts(const DwarfEntry* type) const {
    std::vector<const DwarfEntry*> out;
    if (isQualifier(type->tag) || type->tag == DW_TAG_array_type) {
        out.push_back(file_.typeOf(type));
    } else if (type->tag == DW_TAG_structure_type || type->tag == DW_TAG_union_type ||
               type->tag == DW_TAG_class_type) {
        for (const DwarfEntry* c = type->firstChild; c != nullptr; c = c->nextSibling)
            if ((c->tag == DW_TAG_member && c->find(DW_AT_declaration) == nullptr) ||
                c->tag == DW_TAG_inheritance)
                out.push_back(file_.typeOf(c));
    }
    out.erase(std::remove(out.begin(), out.end(), nullptr), out.end());
    return out;
}

// Iterative depth-first search that fills known_ as it goes. An entry whose parts are all explored
// without closing a cycle is cached as false. Reaching a part that is still on the path, or one
// already known to contain itself, marks every entry on the path true and returns at once.
bool DwarfTypeCycleCheck::containsItself(const DwarfEntry* type) {
    if (type == nullptr) return false;
    if (auto it = known_.find(type); it != known_.end()) return it->second;
    // Depth-first over the parts with an explicit stack, so that a chain of
    // any length costs no machine stack; a part met again while still on
    // the path closes a cycle.
    struct Visit {
        const DwarfEntry* type;
        std::vector<const DwarfEntry*> parts;
        size_t next = 0;
    };
    std::unordered_map<const DwarfEntry*, bool> onPath;
    std::vector<Visit> path;
    path.push_back({type, parts(type)});
    onPath[type] = true;
    while (!path.empty()) {
        Visit& top = path.back();
        // Every part of the top entry was explored without closing a cycle, so it is cached as
        // false and leaves the path.
        if (top.next == top.parts.size()) {
            known_[top.type] = false;
            onPath[top.type] = false;
            path.pop_back();
            continue;
        }
        // The cursor moves before any push_back, because growing `path` can move its elements and
        // leave `top` dangling.
        const DwarfEntry* part = top.parts[top.next++];
        if (auto it = known_.find(part); it != known_.end()) {
            if (!it->second) continue;
        } else if (auto seen = onPath.find(part); seen == onPath.end() || !seen->second) {
            if (seen == onPath.end()) {
                onPath[part] = true;
                path.push_back({part, parts(part)});
            }
            continue;
        }
        // The part is on the path or contains itself: so does everything on the path.
        for (const Visit& v : path) known_[v.type] = true;
        return true;
    }
    // The loop ends only after the root entry is popped, and popping cached the root as false.
    return known_[type];
}

// Public entry point; starts typeName at depth 0.
std::string dwarfTypeName(DwarfFile& file, const DwarfEntry* type, const std::string& declarator) {
    return typeName(file, type, declarator, 0);
}

// Takes the byte offset from a constant DW_AT_data_member_location, or runs the location when it
// is an expression block. A member without a constant DW_AT_bit_size is a plain member and gets
// only the byte offset.
DwarfMemberLayout dwarfMemberLayout(DwarfFile& file, const DwarfEntry* member) {
    DwarfMemberLayout layout;
    DwarfAttribute a;
    uint64_t byteOffset = 0;
    if (file.attribute(member, DW_AT_data_member_location, a)) {
        if (a.isConstant()) {
            byteOffset = a.value;
        } else if (a.kind == DwarfAttribute::Block) {
            // Older producers write DW_OP_plus_uconst N over the object's address.
            DwarfLocationExpressionEvaluator machine;
            // With 0 pushed as the object's address, DW_OP_plus_uconst 8 evaluates to 8, which is
            // the offset itself.
            const uint64_t start[] = {0};
            byteOffset = machine
                             .evaluateExpression(a.block(), file.endian(), member->unit->addressSize(),
                                                 member->unit, &file.sink(), start)
                             .value;
        }
    }
    DwarfAttribute bitSize;
    if (!file.attribute(member, DW_AT_bit_size, bitSize) || !bitSize.isConstant()) {
        layout.offset = byteOffset;
        return layout;
    }
    layout.bitSize = uint32_t(bitSize.value);
    // By default the bit position is the byte offset in bits; DW_AT_data_bit_offset replaces it,
    // because that value already counts from the start of the structure.
    uint64_t totalBits = byteOffset * 8;
    DwarfAttribute bitOffset;
    if (file.attribute(member, DW_AT_data_bit_offset, bitOffset)) {
        totalBits = bitOffset.value;
    } else if (file.attribute(member, DW_AT_bit_offset, bitOffset)) {
        // Counted from the most significant bit of the storage unit.
        DwarfAttribute storage;
        // The storage unit size comes from the member's DW_AT_byte_size, else the size of the
        // member's type, else 4.
        uint64_t storageBytes = file.attribute(member, DW_AT_byte_size, storage) ? storage.value : 0;
        if (storageBytes == 0) storageBytes = file.typeSize(file.typeOf(member)).value_or(4);
        // On little-endian targets an offset counted from the most significant bit becomes one
        // counted from the least significant bit. A 3-bit field with bit_offset 2 in a 4-byte unit
        // at byte 0 gives 32 - 2 - 3 = 27 bits. On big-endian targets bit_offset is added
        // unchanged.
        if (file.endian() == Endian::Little)
            totalBits += storageBytes * 8 - bitOffset.value - bitSize.value;
        else
            totalBits += bitOffset.value;
    }
    // Splits the bit count into a byte and a bit within it: 27 bits gives offset 3 and bit 3.
    layout.offset = totalBits / 8;
    layout.bitPosition = uint32_t(totalBits % 8);
    return layout;
}

// The first line holds the type's spelling, then " = " and the stripped spelling when qualifiers
// were removed, then the size. Member lines come only from the stripped type's children; nullptr
// (void, or a qualifier chain that never ends) gives the first line alone.
std::string dwarfTypeReport(DwarfFile& file, const DwarfEntry* type) {
    std::string out = dwarfTypeName(file, type);
    const DwarfEntry* stripped = strippedType(file, type);
    std::optional<uint64_t> size = file.typeSize(type);
    if (stripped != type && stripped != nullptr) out += " = " + dwarfTypeName(file, stripped);
    out += size ? " (size " + std::to_string(*size) + ")\n" : std::string(" (size unknown)\n");
    if (stripped == nullptr) return out;
    // The prefix is at most two spaces, a 20-digit offset, a colon, a 10-digit bit position and a
    // tab, which fits in 64 bytes.
    char line[64];
    for (const DwarfEntry* c = stripped->firstChild; c != nullptr; c = c->nextSibling) {
        // Lists data members and, except inside enumerations, DW_TAG_variable children; those
        // variables and members marked as declarations are shown as static.
        if (c->tag == DW_TAG_member ||
            (c->tag == DW_TAG_variable && stripped->tag != DW_TAG_enumeration_type)) {
            bool isStatic = c->tag == DW_TAG_variable || c->find(DW_AT_declaration) != nullptr;
            DwarfMemberLayout layout = dwarfMemberLayout(file, c);
            std::string name(file.nameOf(c));
            const DwarfEntry* memberType = file.typeOf(c);
            std::optional<uint64_t> memberSize = file.typeSize(memberType);
            if (isStatic)
                std::snprintf(line, sizeof line, "  static\t");
            else if (layout.bitSize != 0)
                std::snprintf(line, sizeof line, "  %" PRIu64 ":%u\t", layout.offset, layout.bitPosition);
            else
                std::snprintf(line, sizeof line, "  %" PRIu64 "\t", layout.offset);
            out += line;
            // The size column shows "?" when the member's type has no known size.
            out += memberSize ? std::to_string(*memberSize) : std::string("?");
            out += "\t" + (name.empty() ? std::string("<anonymous>") : name) + "\t" +
                   dwarfTypeName(file, memberType);
            if (layout.bitSize != 0) out += " : " + std::to_string(layout.bitSize);
            out += "\n";
        } else if (c->tag == DW_TAG_enumerator) {
            DwarfAttribute value;
            out += "  " + std::string(file.nameOf(c)) + " = ";
            // Signed constants go through int64_t so that -1 does not print as
            // 18446744073709551615; an enumerator without a value prints as "NAME = " with nothing
            // after it.
            if (file.attribute(c, DW_AT_const_value, value))
                out += value.kind == DwarfAttribute::Signed ? std::to_string(int64_t(value.value))
                                                            : std::to_string(value.value);
            out += "\n";
        }
    }
    return out;
}

}  // namespace orrin
