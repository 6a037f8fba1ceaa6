/*
 * Presents the simulated chain as a target interface. connect resets the chain and reads each
 * device's IDCODE or BYPASS bit. Memory access works on device 0 through the ADDRESS, READ and
 * WRITE instructions. selectInstruction puts device 0 on the given instruction and every other
 * device in BYPASS, which dataScan relies on when it sizes its scan as 32 bits plus one bit per
 * other device. The memory map covers device 0's memory only.
 */
#include "debug/target/JTAGSimTargetInterface.h"

#include "base/ByteOrder.h"
#include "base/HException.h"

#include <cstdio>

namespace orrin {
namespace {

void putBits(JTAGBits& bits, uint32_t at, uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count; ++i)
        if (i < 64 && ((value >> i) & 1)) bits[(at + i) / 8] |= uint8_t(1u << ((at + i) % 8));
}

uint64_t getBits(const JTAGBits& bits, uint32_t at, uint32_t count) {
    uint64_t value = 0;
    // At most 64 bits are read, bit at+i landing at value bit i.
    for (uint32_t i = 0; i < count && i < 64; ++i)
        if ((bits[(at + i) / 8] >> ((at + i) % 8)) & 1) value |= uint64_t(1) << i;
    return value;
}

}  // namespace

JTAGSimTargetInterface::JTAGSimTargetInterface(std::vector<JTAGDeviceConfig> devices)
    : TargetInterface("JTAG Simulator"), chain_(std::move(devices)) {
    std::vector<TargetMemoryRange> map;
    // If device 0 has no memory, the map stays empty.
    if (uint32_t size = chain_.deviceConfig(0).memoryBytes) map.push_back({0, size, "RAM", false, 0});
    setMemoryMap(std::move(map));
}

void JTAGSimTargetInterface::connect() {
    chain_.setTRST(true);
    chain_.resetTAP();
    // After reset each device holds IDCODE (32 bits, bit 0 set) or BYPASS (a
    // single 0): a scan of ones reads the chain apart.
    uint32_t length = 0;
    // Example: a device with an IDCODE followed by one without gives 33 bits, bits 0-31 holding
    // device 0's IDCODE and bit 32 device 1's single 0.
    for (size_t i = 0; i < chain_.deviceCount(); ++i) length += chain_.deviceConfig(i).idcode ? 32 : 1;
    JTAGBits ones((length + 7) / 8, 0xFF);
    JTAGBits out = chain_.drScan(length, ones, TapState::RunTestIdle);
    identification_.clear();
    uint32_t at = 0;
    for (size_t i = 0; i < chain_.deviceCount(); ++i) {
        // A set first bit marks a 32-bit IDCODE; a clear one marks a bypass bit.
        if (getBits(out, at, 1)) {
            identification_.push_back(uint32_t(getBits(out, at, 32)));
            at += 32;
        } else {
            identification_.push_back(std::nullopt);
            at += 1;
        }
    }
    connected_ = true;
}

std::vector<std::string> JTAGSimTargetInterface::description() {
    std::vector<std::string> lines = TargetInterface::description();
    for (size_t i = 0; i < chain_.deviceCount(); ++i) {
        const JTAGDeviceConfig& d = chain_.deviceConfig(i);
        char line[160];
        std::string id = i < identification_.size() && identification_[i]
                             ? formatAddress(*identification_[i])
                             : std::string(d.idcode ? "(not read)" : "none (BYPASS)");
        std::snprintf(line, sizeof line,
                      "Device %zu:    IDCODE %s, IR %u bits, USER %u bits, boundary %u bits, memory %u bytes",
                      i, id.c_str(), d.irLength, d.userBits, d.boundaryBits, d.memoryBytes);
        lines.push_back(line);
    }
    return lines;
}

void JTAGSimTargetInterface::selectInstruction(uint32_t instruction) {
    uint32_t total = chain_.totalIRLength();
    JTAGBits bits((total + 7) / 8, 0);
    uint32_t at = 0;
    for (size_t i = 0; i < chain_.deviceCount(); ++i) {
        uint32_t length = chain_.deviceConfig(i).irLength;
        // Example: two 4-bit IRs with READ (0xC) give the byte 0xFC, the second device getting all
        // ones.
        putBits(bits, at, length, i == 0 ? uint64_t(instruction) : ~uint64_t(0));
        at += length;
    }
    chain_.irScan(total, bits, TapState::RunTestIdle);
}

uint32_t JTAGSimTargetInterface::dataScan(uint32_t value) {
    // Device 0's 32 bits come first; every other device adds its bypass bit.
    uint32_t total = 32 + uint32_t(chain_.deviceCount() - 1);
    JTAGBits bits((total + 7) / 8, 0);
    putBits(bits, 0, 32, value);
    return uint32_t(getBits(chain_.drScan(total, bits, TapState::RunTestIdle), 0, 32));
}

bool JTAGSimTargetInterface::readBytes(uint32_t address, uint32_t length, uint8_t* data) {
    if (!isInMemoryMap(address, length)) return false;
    // Reading starts at the word holding address, and each READ scan returns the word at the
    // current address, then advances by 4. Example: address 0x102 with length 4 reads words 0x100
    // and 0x104, keeping bytes 2-3 of the first and 0-1 of the second.
    uint32_t first = address & ~3u;
    selectInstruction(JTAGChainSimulator::kAddress);
    dataScan(first);
    selectInstruction(JTAGChainSimulator::kRead);
    for (uint64_t word = first; word < uint64_t(address) + length; word += 4) {
        uint8_t bytes[4];
        // The value shifted in is ignored under READ.
        writeU32(bytes, dataScan(0), Endian::Little);
        for (int i = 0; i < 4; ++i) {
            uint64_t at = word + i;
            if (at >= address && at < uint64_t(address) + length) data[at - address] = bytes[i];
        }
    }
    return true;
}

bool JTAGSimTargetInterface::writeBytes(uint32_t address, uint32_t length, const uint8_t* data) {
    if (!isInMemoryMap(address, length)) return false;
    // Every word is read first, even one written whole. ADDRESS and WRITE are then scanned again
    // because readBytes left the device on READ with its address advanced.
    for (uint64_t word = address & ~3u; word < uint64_t(address) + length; word += 4) {
        // Partial words are read, merged and written back.
        uint8_t bytes[4];
        if (!readBytes(uint32_t(word), 4, bytes)) return false;
        for (int i = 0; i < 4; ++i) {
            uint64_t at = word + i;
            if (at >= address && at < uint64_t(address) + length) bytes[i] = data[at - address];
        }
        selectInstruction(JTAGChainSimulator::kAddress);
        dataScan(uint32_t(word));
        selectInstruction(JTAGChainSimulator::kWrite);
        dataScan(readU32(bytes, Endian::Little));
    }
    return true;
}

}  // namespace orrin
