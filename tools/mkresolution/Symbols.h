// The symbol records of one resolution run.
#pragma once

#include <cstdint>
#include <memory>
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

// Kind codes of LTO symbol-table records.
enum IrKind : int { kDefinition = 0, kWeakDefinition = 1, kUndefined = 2, kWeakUndefined = 3, kCommon = 4 };

// One record of an LTO symbol table. Names point into the bytes of the object
// they came from, which live as long as the run.
struct IrSymbol {
    std::string_view name;
    std::string_view comdat;
    std::string_view file;
    int kind = 0;
    int visibility = 0;
    int32_t resolution = kUnknown;
    uint64_t size = 0;
    uint32_t slot = 0;
    NameEntry* entry = nullptr;  // what the run knows about the name; set when it joins a list
};

struct IrFile {
    std::string path;
    std::string id;  // the LTO symbol-table section name after ".gnu.lto_.symtab."
    std::vector<IrSymbol> symbols;
};

// A global or weak symbol of a plain object or archive member.
struct RegularSymbol {
    std::string_view name;
    std::string_view file;
    NameEntry* entry = nullptr;
};

}  // namespace orrin::mkres
