// The target loader protocol: fixed request frames (a command byte, four
// magic bytes, then little-endian address and length where the command
// takes them) and tagged replies. Shared by the loader client and the
// loader simulator.
#pragma once

#include "debug/target/TargetMemoryInterface.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orrin::loader {

enum Command : uint8_t {
    Connect = 1,
    Disconnect = 2,
    Write = 3,
    Read = 4,
    EraseRange = 5,
    EraseAll = 6,
    Checksum = 7,
    Information = 8,
    Control = 9,
};

inline constexpr std::array<uint8_t, 4> kMagic{0x4D, 0x39, 0xEA, 0xF6};
inline constexpr size_t kHeaderSize = 5;           // command and magic
inline constexpr size_t kRangeRequestSize = 13;    // header, address, length
inline constexpr size_t kControlRequestSize = 21;  // header, four parameters
inline constexpr uint8_t kBusy = 255;

// The tag a reply to `command` starts with (0xFE for connect ... 0xF6 for control).
inline constexpr uint8_t replyTag(uint8_t command) {
    return uint8_t(0xFF - command);
}
// Bytes of a reply before any data.
size_t replySize(uint8_t command);
// "connect", "memory write", ...: the text of the command's failure message
// (without " failed"); nullptr for a number that is no command.
const char* failureMessage(uint8_t command);
// A command from its number or its name as the simulator's options spell it
// (connect, disconnect, write, read, erase, erase-all, checksum, info,
// control); 0 when there is none.
uint8_t commandFromName(const std::string& name);

// What the information reply (77 bytes) carries. Layout after the tag, all
// little-endian: version, flags (bit 0: big-endian target), memory count,
// reserved (16 bits each); transfer, program, read, verify, checksum and
// erase-all block sizes and a reserved word (32 bits each); memory kinds
// (2 bits per memory: 0 RAM, 1 flash, 2 EEPROM) and a reserved word (16 bits each);
// three erase block sizes, then three start/length pairs (32 bits each).
struct LoaderInformation {
    static constexpr size_t kSize = 77;
    static constexpr size_t kMaxMemories = 3;

    uint16_t version = 1;
    bool bigEndian = false;
    uint32_t transferBlock = 1024;
    std::vector<TargetMemoryRange> memories;

    std::array<uint8_t, kSize> encode() const;
    // False when the reply does not fit the layout (wrong tag, too many
    // memories, a range that wraps).
    static bool decode(const uint8_t* reply, size_t size, LoaderInformation& out);
};

std::array<uint8_t, kRangeRequestSize> rangeRequest(uint8_t command, uint32_t address, uint32_t length);

}  // namespace orrin::loader
