// C spellings of DWARF types and the layout report of a type (kind, size,
// members with offsets), as `orrin dwarf type` prints it.
#pragma once

#include "objfile/DwarfFile.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace orrin {

// Strips typedef, const, volatile, restrict and atomic qualifiers.
const DwarfEntry* strippedType(DwarfFile& file, const DwarfEntry* type);

// "int", "struct config", "char *", "int [3][4]", "void"; `declarator` is
// placed where C puts the name ("char name[16]").
std::string dwarfTypeName(DwarfFile& file, const DwarfEntry* type, const std::string& declarator = {});

// The first line names the type's kind and size; each member follows as
// "OFFSET\tSIZE\tNAME\tTYPE" (bit fields "OFFSET:BIT" and "TYPE : WIDTH"),
// enumerators as "NAME = VALUE".
std::string dwarfTypeReport(DwarfFile& file, const DwarfEntry* type);

// Byte offset and bit position of a member in its structure; the bit
// position counts from the least significant bit of the byte at the offset
// (bit fields only; 0 otherwise), and the width is 0 for plain members.
struct DwarfMemberLayout {
    uint64_t offset = 0;
    uint32_t bitPosition = 0;
    uint32_t bitSize = 0;
};
DwarfMemberLayout dwarfMemberLayout(DwarfFile& file, const DwarfEntry* member);

// Whether an object of the type would contain itself: a path from the type
// back to itself through typedefs, qualifiers, array elements, data members
// or base classes (pointers end a path). Such a type has no size and no
// value; only broken or hostile information describes one. Answers are kept
// in `known` so that many queries over one file stay linear.
class DwarfTypeCycleCheck {
public:
    explicit DwarfTypeCycleCheck(DwarfFile& file) : file_(file) {}
    bool containsItself(const DwarfEntry* type);

private:
    std::vector<const DwarfEntry*> parts(const DwarfEntry* type) const;

    DwarfFile& file_;
    std::unordered_map<const DwarfEntry*, bool> known_;
};

}  // namespace orrin
