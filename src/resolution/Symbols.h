// The symbol records of one resolution run.
#pragma once

#include "base/ByteOrder.h"
#include "objfile/LtoSymbolTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::mkres {

class PageArena;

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

// One record of an LTO symbol table with what the run decides for it, kept
// small (24 bytes on a 64-bit host), as a run holds a million of them. It
// points at its record in the table's bytes, which live as long as the run;
// the fields that take part in no decision (comdat group, size) and the slot,
// which only the resolution file prints, are read from there when asked for.
struct IrSymbol {
    const char* nameData;
    uint32_t nameSize;
    uint32_t entry;  // the name's number in the run's symbol table; 0 until it joins a list
    int32_t resolution;
    uint8_t kind;
    uint8_t visibility;

    std::string_view name() const { return {nameData, nameSize}; }
    // The record stores the comdat group NUL-terminated right after the name's NUL.
    std::string_view comdat() const { return nameData + nameSize + 1; }
    uint64_t size() const { return readU64(fixedFields() + 2, Endian::Little); }  // after kind and visibility
    uint32_t slot() const { return readU32(fixedFields() + 10, Endian::Little); }

private:
    // The kind, visibility, size and slot after the comdat group's NUL.
    const uint8_t* fixedFields() const {
        const std::string_view group = comdat();
        return reinterpret_cast<const uint8_t*>(group.data() + group.size() + 1);
    }
};

struct IrFile {
    std::string path;
    std::string id;               // the LTO symbol-table section name after ".gnu.lto_.symtab."
    std::span<IrSymbol> symbols;  // in section order
    // Holds `symbols` when they were decoded without a run's arena.
    std::vector<IrSymbol> ownSymbols;
};

// Sets `file.symbols` to one IrSymbol per record of `bytes`, stored in `arena`
// when given, else in `file.ownSymbols`. Throws HException "LTO symbol table
// cut short at offset <n>" when the last record runs past the end of the bytes.
void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file, PageArena* arena = nullptr);

// An undefined global of a plain object or archive member (a regular
// reference). Definitions and weak symbols are only looked up by name, so the
// symbol table keeps what the run needs of them.
struct RegularSymbol {
    std::string_view name;
    uint32_t entry = 0;   // the name's number in the run's symbol table
    uint32_t source = 0;  // the number of its file in the run
};

}  // namespace orrin::mkres
