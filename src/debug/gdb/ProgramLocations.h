// Where a function of the program starts, by the name the user wrote in the
// source: the optimiser may have renamed the only copy of it
// ("report.constprop.0"), or left only debugging information behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orrin {
class ElfDwarfFile;
}

namespace orrin::gdb {

// The compiler's clone suffixes: `symbol` is `name` followed by one or more
// of ".constprop.N", ".isra.N", ".part.N", ".lto_priv.N", ".cold[.N]" and
// ".localalias".
bool isCloneOf(std::string_view symbol, std::string_view name);

// The address of `name`: its ELF symbol; else a function symbol that is a
// clone of it (a clone that is only the cold part of a function comes last);
// else the code of a DWARF subprogram of that name (when the named entry is
// abstract: an out-of-line instance, else the first copy inlined into a
// caller). Arm symbols come without the Thumb bit.
std::optional<uint64_t> functionAddress(ElfDwarfFile& file, std::string_view name);

// Where execution stops for a breakpoint on function `name`: after the
// prologue that sets up its frame, so that arguments and locals read true
// (see DwarfFile::addressAfterPrologue); nullopt when there is no such function.
std::optional<uint64_t> functionBreakpointAddress(ElfDwarfFile& file, std::string_view name);

}  // namespace orrin::gdb
