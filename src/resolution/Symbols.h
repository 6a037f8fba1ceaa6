// The symbol records of one resolution run.
#pragma once

#include "objfile/LtoSymbolTable.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::mkres {

struct NameEntry;

// Resolution values of the linker plug-in interface.
enum Resolution : int32_t {
    kUnknown = 0,
    kUndef = 1,
    kPrevailingDef = 2,
    kPrevailingDefIronly = 3,
    kPreemptedReg = 4,
    kPreemptedIr = 5,
    kResolvedIr = 6,
    kResolvedExec = 7,
    kResolvedDyn = 8,
    kPrevailingDefIronlyExp = 9,
};

// The word written for a resolution value; "???" for values outside the table.
const char* resolutionWord(int32_t resolution);

// One record of an LTO symbol table with what the run decides for it. Names
// point into the bytes of the object they came from, which live as long as
// the run.
struct IrSymbol : LtoSymbol {
    std::string_view file;
    int32_t resolution = kUnknown;
    NameEntry* entry = nullptr;  // what the run knows about the name; set when it joins a list
};

struct IrFile {
    std::string path;
    std::string id;  // the LTO symbol-table section name after ".gnu.lto_.symtab."
    std::vector<IrSymbol> symbols;
};

// Appends one IrSymbol per record of `bytes` to `file.symbols` (their `file`
// is `file.path`). Throws HException "LTO symbol table cut short at offset
// <n>" when the last record runs past the end of the bytes.
void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file);

// A global or weak symbol of a plain object or archive member.
struct RegularSymbol {
    std::string_view name;
    std::string_view file;
    NameEntry* entry = nullptr;
};

}  // namespace orrin::mkres
