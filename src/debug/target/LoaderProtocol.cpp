/*
 * Holds the per-command tables that both ends of the protocol share (reply sizes, failure texts,
 * option names) and the byte layouts of range requests and of the information reply. encode and
 * decode address the same fixed offsets, so moving a field means changing both.
 */
#include "debug/target/LoaderProtocol.h"

#include "base/ByteReader.h"

#include <algorithm>

namespace orrin::loader {

// Counts only the bytes up to the status or fixed data. A read's memory contents follow
// separately, so Read falls under the two-byte default.
size_t replySize(uint8_t command) {
    switch (command) {
        case EraseAll:
            return 4;
        case Checksum:
            return 6;
        case Information:
            return LoaderInformation::kSize;
        case Control:
            return 5;
        default:
            return 2;
    }
}

const char* failureMessage(uint8_t command) {
    switch (command) {
        case Connect:
            return "connect";
        case Disconnect:
            return "disconnect";
        case Write:
            return "memory write";
        case Read:
            return "memory read";
        case EraseRange:
            return "memory erase";
        case EraseAll:
            return "memory erase all";
        case Checksum:
            return "memory checksum";
        case Information:
            return "get loader info";
        case Control:
            return "control";
        default:
            // The simulator treats a null result as the sign of a byte that is no command.
            return nullptr;
    }
}

uint8_t commandFromName(const std::string& name) {
    static const char* const kNames[] = {"connect",   "disconnect", "write", "read",   "erase",
                                         "erase-all", "checksum",   "info",  "control"};
    // A name's position plus one is its command number, so the list must follow the enum's order:
    // "erase" gives 5, and the text "7" gives 7.
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (name == kNames[i] || name == std::to_string(i + 1)) return uint8_t(i + 1);
    return 0;
}

std::array<uint8_t, kRangeRequestSize> rangeRequest(uint8_t command, uint32_t address, uint32_t length) {
    std::array<uint8_t, kRangeRequestSize> request{command, kMagic[0], kMagic[1], kMagic[2], kMagic[3]};
    // The address sits at offsets 5 to 8 and the length at 9 to 12, both little-endian.
    writeU32(request.data() + 5, address, Endian::Little);
    writeU32(request.data() + 9, length, Endian::Little);
    return request;
}

std::array<uint8_t, LoaderInformation::kSize> LoaderInformation::encode() const {
    std::array<uint8_t, kSize> out{};
    uint8_t* p = out.data();
    const Endian le = Endian::Little;
    p[0] = replyTag(Information);
    writeU16(p + 1, version, le);
    writeU16(p + 3, bigEndian ? 1 : 0, le);
    // Memories past the third are not encoded.
    size_t count = std::min(memories.size(), kMaxMemories);
    writeU16(p + 5, uint16_t(count), le);
    // The first four words repeat the transfer block. The checksum block is fixed at 65536, and
    // the erase-all block and the reserved word are zero.
    uint32_t words[7] = {transferBlock, transferBlock, transferBlock, transferBlock, 65536, 0, 0};
    for (int i = 0; i < 7; ++i) writeU32(p + 9 + 4 * i, words[i], le);
    uint16_t kinds = 0;
    for (size_t i = 0; i < count; ++i) {
        // An erasable memory named EEPROM is kind 2, any other erasable one is flash (1), and the
        // rest are RAM (0). Flash followed by RAM gives kinds 0b0001.
        unsigned kind = !memories[i].erasable ? 0 : memories[i].name == "EEPROM" ? 2 : 1;
        kinds |= uint16_t(kind << (2 * i));
    }
    writeU16(p + 37, kinds, le);
    for (size_t i = 0; i < count; ++i) {
        // Erase blocks start at offset 41 and start/length pairs at 53, ending at byte 76.
        writeU32(p + 41 + 4 * i, memories[i].eraseBlock, le);
        writeU32(p + 53 + 8 * i, memories[i].start, le);
        writeU32(p + 57 + 8 * i, memories[i].length, le);
    }
    return out;
}

bool LoaderInformation::decode(const uint8_t* reply, size_t size, LoaderInformation& out) {
    ByteReader r(reply, size, Endian::Little);
    if (r.u8() != replyTag(Information)) return false;
    out = LoaderInformation{};
    out.version = r.u16();
    out.bigEndian = (r.u16() & 1) != 0;
    uint16_t count = r.u16();
    r.skip(2);
    out.transferBlock = r.u32();
    // Of the seven block words only the transfer block is kept.
    r.skip(6 * 4);
    uint16_t kinds = r.u16();
    r.skip(2);
    uint32_t eraseBlocks[kMaxMemories];
    for (auto& b : eraseBlocks) b = r.u32();
    if (!r.ok() || count > kMaxMemories) return false;
    // All three pairs are read whatever the count, and slots past the count are discarded.
    for (size_t i = 0; i < kMaxMemories; ++i) {
        TargetMemoryRange range;
        range.start = r.u32();
        range.length = r.u32();
        if (i >= count) continue;
        unsigned kind = (kinds >> (2 * i)) & 3;
        range.erasable = kind == 1 || kind == 2;
        range.eraseBlock = range.erasable ? eraseBlocks[i] : 0;
        range.name = kind == 1 ? "FLASH" : kind == 2 ? "EEPROM" : "RAM";
        // An empty range, or one ending past 2^32, makes the whole reply malformed.
        if (range.end() > (uint64_t(1) << 32) || range.length == 0) return false;
        out.memories.push_back(range);
    }
    return r.ok();
}

}  // namespace orrin::loader
