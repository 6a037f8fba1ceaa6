#include "objfile/LtoSymbolTable.h"

#include "base/ByteOrder.h"
#include "objfile/ElfFile.h"

#include <cstring>

namespace orrin {
namespace {

constexpr size_t kFixedFieldsSize = 1 + 1 + 8 + 4;  // kind, visibility, size, slot

// The first NUL byte in [p, end), or null. Symbol names are mostly a few
// words long and comdat groups mostly empty: scanning eight bytes at a time
// in place is faster here than a call per string.
const uint8_t* findNul(const uint8_t* p, const uint8_t* end) {
    constexpr uint64_t kLows = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // Nonzero exactly when a byte of `word` is zero.
        if (((word - kLows) & ~word & kHighs) != 0) break;
    }
    for (; p < end; ++p) {
        if (*p == 0) return p;
    }
    return nullptr;
}

// The NUL-terminated string at `pos`; false when no NUL follows before the end.
bool takeString(std::span<const uint8_t> bytes, size_t& pos, std::string_view& out) {
    if (pos >= bytes.size()) return false;
    const uint8_t* nul = findNul(bytes.data() + pos, bytes.data() + bytes.size());
    if (nul == nullptr) return false;
    size_t length = size_t(nul - (bytes.data() + pos));
    out = std::string_view(reinterpret_cast<const char*>(bytes.data() + pos), length);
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

bool LtoSymbolReader::next(LtoSymbol& out) {
    size_t pos = pos_;
    LtoSymbol symbol;
    if (!takeString(bytes_, pos, symbol.name) || !takeString(bytes_, pos, symbol.comdat)) return false;
    if (bytes_.size() - pos < kFixedFieldsSize) return false;
    const uint8_t* fields = bytes_.data() + pos;
    symbol.kind = fields[0];
    symbol.visibility = fields[1];
    symbol.size = readU64(fields + 2, Endian::Little);
    symbol.slot = readU32(fields + 10, Endian::Little);
    pos_ = pos + kFixedFieldsSize;
    out = symbol;
    return true;
}

}  // namespace orrin
