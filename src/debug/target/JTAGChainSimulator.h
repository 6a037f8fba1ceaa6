// A simulated JTAG chain behind the pin-level interface: the TAP controller
// with its sixteen states, moved by TMS on each TCK pulse, and one or more
// devices in series. Each device has an instruction register, BYPASS, an
// optional IDCODE register, a USER register that keeps what is shifted in,
// a boundary register, and an address/data register pair over a small
// memory so that programming and verify flows have something to act on.
//
// Instruction codes (zero-extended to the device's IR length; BYPASS is all
// ones; any other code selects BYPASS):
//   0x0 EXTEST  0x1 SAMPLE  0x2 IDCODE  0x8 USER
//   0xA ADDRESS (32 bits: the memory address; update sets it)
//   0xB WRITE   (32 bits: update stores the word at the address, address += 4)
//   0xC READ    (32 bits: capture loads the word at the address, update: address += 4)
// Test-Logic-Reset selects IDCODE, or BYPASS on a device without one. The
// instruction register captures ...01. Device 0 is nearest TDO: its bits are
// the first of every scan's bit vector.
#pragma once

#include "debug/target/TargetJTAGInterface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orrin {

struct JTAGDeviceConfig {
    std::optional<uint32_t> idcode = 0x4BA00477;  // nullopt: no identification register
    uint32_t irLength = 4;
    uint32_t userBits = 32;
    uint32_t boundaryBits = 16;
    uint32_t memoryBytes = 64 * 1024;
};

// "idcode=0x4BA00477,irlen=4,user=32,boundary=16,memory=64K" per device,
// devices separated by ";"; empty gives one default device. idcode=none
// leaves the identification register out. Throws HException on bad input.
std::vector<JTAGDeviceConfig> parseJTAGChain(const std::string& description);

class JTAGChainSimulator : public TargetJTAGInterface {
public:
    enum Instruction : uint32_t {
        kExtest = 0x0,
        kSample = 0x1,
        kIdcode = 0x2,
        kUser = 0x8,
        kAddress = 0xA,
        kWrite = 0xB,
        kRead = 0xC,
    };
    static constexpr uint32_t kMaxMemoryBytes = 16u << 20;
    static constexpr uint32_t kMaxRegisterBits = 4096;

    explicit JTAGChainSimulator(std::vector<JTAGDeviceConfig> devices);

    TapState tapState() const override { return state_; }
    void gotoState(TapState state) override;
    JTAGBits irScan(uint32_t length, const JTAGBits& tdi, TapState endState) override;
    JTAGBits drScan(uint32_t length, const JTAGBits& tdi, TapState endState) override;
    void setTMS(bool level) override { tms_ = level; }
    void setTDI(bool level) override { tdi_ = level; }
    bool readTDO() override;
    // Active low: TRST low holds the controller in Test-Logic-Reset.
    void setTRST(bool level) override;
    bool pulseTCK() override;

    size_t deviceCount() const { return devices_.size(); }
    const JTAGDeviceConfig& deviceConfig(size_t i) const { return devices_[i].config; }
    uint32_t totalIRLength() const;
    uint32_t instruction(size_t device) const { return devices_[device].instruction; }
    std::vector<uint8_t>& memory(size_t device) { return devices_[device].memory; }
    uint64_t tckCount() const { return tckCount_; }

private:
    struct Device {
        JTAGDeviceConfig config;
        uint32_t instruction = 0;
        std::vector<bool> shift;  // the selected path's shift stage, index 0 nearest TDO
        std::vector<bool> user;
        std::vector<bool> boundary;
        uint32_t address = 0;
        std::vector<uint8_t> memory;
    };

    void resetLogic();
    void captureIR();
    void captureDR();
    void updateIR();
    void updateDR();
    bool shiftOne(bool in);
    JTAGBits scan(TapState shiftState, uint32_t length, const JTAGBits& tdi, TapState endState);

    std::vector<Device> devices_;
    TapState state_ = TapState::TestLogicReset;
    bool tms_ = true;
    bool tdi_ = true;
    bool trst_ = true;
    uint64_t tckCount_ = 0;
};

}  // namespace orrin
