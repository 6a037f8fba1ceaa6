// Relocation records of a 32-bit ELF file: reading them, naming their kinds
// for the file's machine, and applying those that fill the debugging
// sections of a relocatable object (RISC-V leaves every address, string
// offset and length there to its relocations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orrin {

class ElfFile;
class ElfSection;

inline constexpr uint16_t kMachineArm = 40;     // EM_ARM
inline constexpr uint16_t kMachineRiscv = 243;  // EM_RISCV
inline constexpr uint32_t kSectionRel = 9;      // SHT_REL
inline constexpr uint32_t kSectionRela = 4;     // SHT_RELA

struct ElfRelocation {
    uint32_t offset = 0;  // in the section it applies to
    uint32_t type = 0;
    uint32_t symbol = 0;  // index in the symbol table
    int32_t addend = 0;   // SHT_RELA only; REL keeps it in place
};

// The records of a SHT_REL or SHT_RELA section; records cut by the end of
// the section are not read.
std::vector<ElfRelocation> readRelocations(const ElfFile& elf, const ElfSection& section);

// "R_ARM_ABS32", "R_RISCV_CALL_PLT", ...; empty for a kind (or machine) the
// table does not name.
std::string relocationTypeName(uint16_t machine, uint32_t type);

// The name of the machine (e_machine): "ARM", "RISC-V", or empty.
std::string machineName(uint16_t machine);

// The bytes of a section of a relocatable object with the relocations that
// apply to it filled in, as a link at address 0 would fill them for the
// data kinds debugging sections use. No value when nothing applies to the
// section (the file's bytes are right as they are).
std::optional<std::vector<uint8_t>> relocatedSectionBytes(const ElfFile& elf, const ElfSection& section);

}  // namespace orrin
