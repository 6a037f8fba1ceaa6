/*
 * Reads 32-bit REL and RELA records, names their types for Arm and RISC-V from two lookup tables,
 * and applies data-kind relocations to a copy of a relocatable object's section.
 * relocatedSectionBytes drives the work. It scans each REL or RELA section whose sh_info names the
 * target and decodes its records with readRelocations. dataKind maps each record's type to an
 * operation and byte width, and apply reads the old bytes, combines them with the symbol value
 * plus addend, and writes the result back. The copy is made only at the first record that will be
 * applied, so a section nothing touches yields no value.
 */
#include "objfile/ElfFileRelocations.h"

#include "base/ByteOrder.h"
#include "objfile/ElfFile.h"

#include <array>
#include <string_view>
#include <utility>

namespace orrin {
namespace {

// Pairs a relocation type number with its name minus the machine prefix; numbers absent from a
// table have no name.
struct TypeName {
    uint32_t type;
    const char* name;
};

constexpr TypeName kArmTypes[] = {
    {0, "NONE"},
    {1, "PC24"},
    {2, "ABS32"},
    {3, "REL32"},
    {4, "LDR_PC_G0"},
    {5, "ABS16"},
    {6, "ABS12"},
    {7, "THM_ABS5"},
    {8, "ABS8"},
    {9, "SBREL32"},
    {10, "THM_CALL"},
    {11, "THM_PC8"},
    {12, "BREL_ADJ"},
    {13, "TLS_DESC"},
    {17, "TLS_DTPMOD32"},
    {18, "TLS_DTPOFF32"},
    {19, "TLS_TPOFF32"},
    {20, "COPY"},
    {21, "GLOB_DAT"},
    {22, "JUMP_SLOT"},
    {23, "RELATIVE"},
    {24, "GOTOFF32"},
    {25, "BASE_PREL"},
    {26, "GOT_BREL"},
    {27, "PLT32"},
    {28, "CALL"},
    {29, "JUMP24"},
    {30, "THM_JUMP24"},
    {31, "BASE_ABS"},
    {38, "TARGET1"},
    {40, "V4BX"},
    {41, "TARGET2"},
    {42, "PREL31"},
    {43, "MOVW_ABS_NC"},
    {44, "MOVT_ABS"},
    {45, "MOVW_PREL_NC"},
    {46, "MOVT_PREL"},
    {47, "THM_MOVW_ABS_NC"},
    {48, "THM_MOVT_ABS"},
    {49, "THM_MOVW_PREL_NC"},
    {50, "THM_MOVT_PREL"},
    {51, "THM_JUMP19"},
    {52, "THM_JUMP6"},
    {53, "THM_ALU_PREL_11_0"},
    {54, "THM_PC12"},
    {55, "ABS32_NOI"},
    {56, "REL32_NOI"},
    {100, "GNU_VTENTRY"},
    {101, "GNU_VTINHERIT"},
    {102, "THM_JUMP11"},
    {103, "THM_JUMP8"},
    {104, "TLS_GD32"},
    {105, "TLS_LDM32"},
    {106, "TLS_LDO32"},
    {107, "TLS_IE32"},
    {108, "TLS_LE32"},
};

constexpr TypeName kRiscvTypes[] = {
    {0, "NONE"},
    {1, "32"},
    {2, "64"},
    {3, "RELATIVE"},
    {4, "COPY"},
    {5, "JUMP_SLOT"},
    {6, "TLS_DTPMOD32"},
    {7, "TLS_DTPMOD64"},
    {8, "TLS_DTPREL32"},
    {9, "TLS_DTPREL64"},
    {10, "TLS_TPREL32"},
    {11, "TLS_TPREL64"},
    {16, "BRANCH"},
    {17, "JAL"},
    {18, "CALL"},
    {19, "CALL_PLT"},
    {20, "GOT_HI20"},
    {21, "TLS_GOT_HI20"},
    {22, "TLS_GD_HI20"},
    {23, "PCREL_HI20"},
    {24, "PCREL_LO12_I"},
    {25, "PCREL_LO12_S"},
    {26, "HI20"},
    {27, "LO12_I"},
    {28, "LO12_S"},
    {29, "TPREL_HI20"},
    {30, "TPREL_LO12_I"},
    {31, "TPREL_LO12_S"},
    {32, "TPREL_ADD"},
    {33, "ADD8"},
    {34, "ADD16"},
    {35, "ADD32"},
    {36, "ADD64"},
    {37, "SUB8"},
    {38, "SUB16"},
    {39, "SUB32"},
    {40, "SUB64"},
    {41, "GNU_VTINHERIT"},
    {42, "GNU_VTENTRY"},
    {43, "ALIGN"},
    {44, "RVC_BRANCH"},
    {45, "RVC_JUMP"},
    {46, "RVC_LUI"},
    {47, "GPREL_I"},
    {48, "GPREL_S"},
    {49, "TPREL_I"},
    {50, "TPREL_S"},
    {51, "RELAX"},
    {52, "SUB6"},
    {53, "SET6"},
    {54, "SET8"},
    {55, "SET16"},
    {56, "SET32"},
    {57, "32_PCREL"},
    {58, "IRELATIVE"},
    {59, "PLT32"},
    {60, "SET_ULEB128"},
    {61, "SUB_ULEB128"},
};

// Scans the table in order and returns the prefix joined to the first matching name, or an empty
// string; e.g. Arm type 2 gives R_ARM_ABS32, while type 14, absent from kArmTypes, gives empty.
template <size_t N>
std::string lookUp(const TypeName (&table)[N], const char* prefix, uint32_t type) {
    for (const TypeName& t : table)
        if (t.type == type) return std::string(prefix) + t.name;
    return {};
}

// How a data relocation changes the bytes it covers.
enum class Operation { Set, Add, Subtract, SetLow6, SubtractLow6, PcRelative, SetUleb, SubtractUleb };
// The edit one relocation type makes: operation picks the arithmetic, and width picks the bytes
// read and written (1, 2, 4 or 8), with 0 used only by the two ULEB128 operations.
struct DataKind {
    Operation operation;
    int width;  // bytes; 0 for a ULEB128 of the width found in place
};

// A type with no value here is skipped by relocatedSectionBytes, so only the kinds listed below
// ever change bytes.
std::optional<DataKind> dataKind(uint16_t machine, uint32_t type) {
    if (machine == kMachineArm) {
        // ABS32, TARGET1 and ABS32_NOI add to the four bytes already there, since Arm REL records
        // carry no addend field.
        if (type == 2 || type == 38 || type == 55)
            return DataKind{Operation::Add, 4};  // REL: addend in place
        if (type == 3) return DataKind{Operation::PcRelative, 4};
        return std::nullopt;
    }
    // Any machine other than Arm and RISC-V has no data kinds, so none of its relocations are
    // applied.
    if (machine != kMachineRiscv) return std::nullopt;
    // RISC-V 32 and SET32 set four bytes, and 64 sets eight; the ADD and SUB families 33 to 40 add
    // or subtract at 1, 2, 4 and 8 bytes.
    switch (type) {
        case 1:
        case 56:
            return DataKind{Operation::Set, 4};
        case 2:
            return DataKind{Operation::Set, 8};
        case 33:
            return DataKind{Operation::Add, 1};
        case 34:
            return DataKind{Operation::Add, 2};
        case 35:
            return DataKind{Operation::Add, 4};
        case 36:
            return DataKind{Operation::Add, 8};
        case 37:
            return DataKind{Operation::Subtract, 1};
        case 38:
            return DataKind{Operation::Subtract, 2};
        case 39:
            return DataKind{Operation::Subtract, 4};
        case 40:
            return DataKind{Operation::Subtract, 8};
        // SUB6 and SET6 touch only the low six bits of one byte; SET8 and SET16 set one and two
        // whole bytes.
        case 52:
            return DataKind{Operation::SubtractLow6, 1};
        case 53:
            return DataKind{Operation::SetLow6, 1};
        case 54:
            return DataKind{Operation::Set, 1};
        case 55:
            return DataKind{Operation::Set, 2};
        case 57:
            return DataKind{Operation::PcRelative, 4};
        // Width 0 tells apply to use the ULEB128 already assembled at the offset, whatever its
        // length.
        case 60:
            return DataKind{Operation::SetUleb, 0};
        case 61:
            return DataKind{Operation::SubtractUleb, 0};
        // Every other type, including the instruction-field kinds, yields no value.
        default:
            return std::nullopt;
    }
}

// Width 8 falls to the default; the caller has already checked that width bytes lie inside the
// section.
uint64_t readValue(const uint8_t* p, int width, Endian e) {
    switch (width) {
        case 1:
            return *p;
        case 2:
            return readU16(p, e);
        case 4:
            return readU32(p, e);
        default:
            return readU64(p, e);
    }
}

// Truncates v to width bytes, so an Add or Subtract result wraps inside its field; e.g. 0xFF plus
// 2 in one byte stores 0x01.
void writeValue(uint8_t* p, int width, uint64_t v, Endian e) {
    switch (width) {
        case 1:
            *p = uint8_t(v);
            break;
        case 2:
            writeU16(p, uint16_t(v), e);
            break;
        case 4:
            writeU32(p, uint32_t(v), e);
            break;
        default:
            writeU64(p, v, e);
    }
}

// The bytes of the ULEB128 at `at` (its continuation bits), at most to `end`.
size_t ulebLength(const std::vector<uint8_t>& bytes, size_t at) {
    // Counts bytes up to and including the first with its high bit clear. The result is 0 when the
    // section ends first or when ten bytes pass without a terminator; ten bytes at seven bits each
    // cover 64 bits.
    size_t n = 0;
    while (at + n < bytes.size() && n < 10) {
        if ((bytes[at + n++] & 0x80) == 0) return n;
    }
    return 0;
}

// Applies one relocation; false when it reaches past the section.
bool apply(std::vector<uint8_t>& bytes, const DataKind& kind, uint32_t offset, uint64_t value, Endian e,
           bool inPlaceAddend) {
    if (kind.width == 0) {
        size_t length = ulebLength(bytes, offset);
        // An unterminated ULEB128 leaves the section unchanged and reports failure.
        if (length == 0) return false;
        uint64_t old = 0;
        // Decodes seven bits per byte, lowest group first; e.g. 0x80 0x00 decodes to 0 with length
        // 2.
        for (size_t i = 0; i < length; ++i) old |= uint64_t(bytes[offset + i] & 0x7F) << (7 * i);
        // SubtractUleb wraps modulo 2^64, and only the bits the existing length holds are written
        // back. In the test, SET_ULEB128 b writes 0x30 as 0xB0 0x00, and SUB_ULEB128 a (0x10) then
        // rewrites it as 0xA0 0x00.
        uint64_t v = kind.operation == Operation::SetUleb ? value : old - value;
        // The width stays as assembled: the following bytes do not move.
        for (size_t i = 0; i < length; ++i) {
            bytes[offset + i] = uint8_t((v >> (7 * i)) & 0x7F) | (i + 1 < length ? 0x80 : 0);
        }
        return true;
    }
    // The sum is formed in 64 bits so an offset near 0xFFFFFFFF cannot wrap past the check.
    if (uint64_t(offset) + uint64_t(kind.width) > bytes.size()) return false;
    uint8_t* p = bytes.data() + offset;
    uint64_t old = readValue(p, kind.width, e);
    uint64_t v = 0;
    switch (kind.operation) {
        case Operation::Set:
            v = value;
            break;
        case Operation::Add:
            v = old + value;
            break;
        case Operation::Subtract:
            v = old - value;
            break;
        case Operation::SetLow6:
            // Keeps the byte's top two bits and replaces the low six; e.g. old 0x40 with value
            // 0x30 gives 0x70.
            v = (old & 0xC0) | (value & 0x3F);
            break;
        case Operation::SubtractLow6:
            // Subtracts inside the low six bits, modulo 64; continuing the example, 0x70 minus
            // 0x10 gives 0x60, keeping the top bits 0x40.
            v = (old & 0xC0) | ((old - value) & 0x3F);
            break;
        case Operation::PcRelative:  // REL keeps the addend in place, RELA has it in `value`
            // The place's address equals its offset because sections sit at address 0; e.g. offset
            // 8 with symbol value 0x20 and no addend gives 0x18.
            v = (inPlaceAddend ? old : 0) + value - offset;
            break;
        default:
            break;
    }
    writeValue(p, kind.width, v, e);
    return true;
}

}  // namespace

std::vector<ElfRelocation> readRelocations(const ElfFile& elf, const ElfSection& section) {
    std::vector<ElfRelocation> records;
    // Any section type other than REL or RELA yields no records.
    bool rela = section.type == kSectionRela;
    if (!rela && section.type != kSectionRel) return records;
    // Records are fixed at 8 bytes for REL and 12 for RELA, and sh_entsize is not consulted; the
    // loop bound drops a trailing partial record, so 20 bytes of REL give two records.
    size_t size = rela ? 12 : 8;
    auto bytes = section.bytes();
    Endian e = elf.endian();
    records.reserve(bytes.size() / size);
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        ElfRelocation r;
        r.offset = readU32(bytes.data() + at, e);
        uint32_t info = readU32(bytes.data() + at + 4, e);
        // r_info keeps the type in its low 8 bits and the symbol index in the upper 24; info
        // 0x00000302 gives symbol 3, type 2.
        r.type = info & 0xFF;
        r.symbol = info >> 8;
        // Read as signed so that a negative addend stays negative when widened later.
        if (rela) r.addend = int32_t(readU32(bytes.data() + at + 8, e));
        records.push_back(r);
    }
    return records;
}

std::string relocationTypeName(uint16_t machine, uint32_t type) {
    if (machine == kMachineArm) return lookUp(kArmTypes, "R_ARM_", type);
    if (machine == kMachineRiscv) return lookUp(kRiscvTypes, "R_RISCV_", type);
    return {};
}

std::string machineName(uint16_t machine) {
    if (machine == kMachineArm) return "ARM";
    if (machine == kMachineRiscv) return "RISC-V";
    return {};
}

std::optional<std::vector<uint8_t>> relocatedSectionBytes(const ElfFile& elf, const ElfSection& section) {
    // Only ET_REL objects are processed; executables, and SHT_NOBITS sections that have no file
    // bytes, give no value.
    constexpr uint16_t kRelocatable = 1;  // ET_REL
    const ElfHeader& header = elf.header();
    if (header.type != kRelocatable || section.type == ElfFile::SHT_NOBITS) return std::nullopt;
    std::optional<std::vector<uint8_t>> result;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection& rel = *elf.section(i);
        // A relocation section applies to the section whose index equals its sh_info.
        if ((rel.type != kSectionRel && rel.type != kSectionRela) || rel.info != section.index) continue;
        for (const ElfRelocation& r : readRelocations(elf, rel)) {
            std::optional<DataKind> kind = dataKind(header.machine, r.type);
            // Types without a data kind, and symbol indices past the symbol table, are skipped; a
            // record naming symbol 99 in a four-symbol table changes nothing.
            if (!kind || r.symbol >= elf.symbolRecordCount()) continue;
            // The copy is made at the first record that will be applied; if there is none, the
            // result stays empty and callers keep the file's bytes.
            if (!result) result.emplace(section.bytes().begin(), section.bytes().end());
            // Every section of the object sits at address 0: a symbol's value
            // is its offset in its section.
            uint64_t value = uint64_t(elf.symbolRecord(r.symbol).value) + uint64_t(int64_t(r.addend));
            // For a REL section, PcRelative also adds the bytes in place; a record reaching past
            // the section is left out by apply, and the loop continues.
            apply(*result, *kind, r.offset, value, elf.endian(), rel.type == kSectionRel);
        }
    }
    return result;
}

}  // namespace orrin
