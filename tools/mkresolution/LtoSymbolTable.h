// Decoding of the IR symbol tables that GCC leaves in LTO objects.
#pragma once

#include "Symbols.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace orrin {
class ElfFile;
class ElfSection;
}  // namespace orrin

namespace orrin::mkres {

inline constexpr std::string_view kLtoSymtabPrefix = ".gnu.lto_.symtab.";

// The first section, in index order, whose name begins with the LTO
// symbol-table prefix; null for a plain object.
const ElfSection* findLtoSymbolTable(const ElfFile& elf);

// Appends one IrSymbol per record of `bytes` to `file.symbols` (their `file`
// is `file.path`). The fields after the two strings are little-endian in
// every object. A last record cut short by the end of the bytes is dropped.
void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file);

}  // namespace orrin::mkres
