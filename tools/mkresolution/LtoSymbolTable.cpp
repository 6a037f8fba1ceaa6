/*
 * Finds the IR symbol-table section of an LTO object and turns its packed records into IrSymbol
 * entries. Each record is a NUL-terminated name, a NUL-terminated comdat name, then 14 fixed
 * bytes.
 */
#include "LtoSymbolTable.h"

#include "base/ByteOrder.h"
#include "objfile/ElfFile.h"

#include <cstring>

namespace orrin::mkres {
namespace {

// The offsets within these 14 bytes are: kind at 0, visibility at 1, size at 2 to 9, slot at 10 to
// 13.
constexpr size_t kFixedFieldsSize = 1 + 1 + 8 + 4;  // kind, visibility, size, slot

// The NUL-terminated string at `pos`; false when no NUL follows before `end`.
bool takeString(const uint8_t* data, size_t end, size_t& pos, std::string_view& out) {
    // The search stops at `end`, so a string with no NUL before the end fails instead of reading
    // past the bytes.
    const void* nul = std::memchr(data + pos, 0, end - pos);
    if (nul == nullptr) return false;
    size_t length = size_t(static_cast<const uint8_t*>(nul) - (data + pos));
    out = std::string_view(reinterpret_cast<const char*>(data + pos), length);
    pos += length + 1;
    return true;
}

}  // namespace

const ElfSection* findLtoSymbolTable(const ElfFile& elf) {
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection* s = elf.section(i);
        if (elf.sectionName(*s).starts_with(kLtoSymtabPrefix)) return s;
    }
    return nullptr;
}

void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file) {
    const uint8_t* data = bytes.data();
    const size_t end = bytes.size();
    size_t pos = 0;
    while (pos < end) {
        IrSymbol symbol;
        if (!takeString(data, end, pos, symbol.name)) break;
        // A name that ends exactly at the end of the bytes leaves no comdat, so that record is
        // dropped.
        if (pos >= end || !takeString(data, end, pos, symbol.comdat)) break;
        // For example, 10 bytes left after the two strings is fewer than 14, so the partial record
        // is dropped and decoding stops.
        if (end - pos < kFixedFieldsSize) break;
        symbol.kind = data[pos];
        symbol.visibility = data[pos + 1];
        symbol.size = readU64(data + pos + 2, Endian::Little);
        symbol.slot = readU32(data + pos + 10, Endian::Little);
        pos += kFixedFieldsSize;
        symbol.file = file.path;
        file.symbols.push_back(symbol);
    }
}

}  // namespace orrin::mkres
