// A target that is a simulated JTAG chain. Its memory is the memory of the
// first device, reached through the ADDRESS, WRITE and READ instructions
// with every other device in BYPASS, so memory commands and scripts
// exercise real scans.
#pragma once

#include "debug/target/JTAGChainSimulator.h"
#include "debug/target/TargetInterface.h"

namespace orrin {

class JTAGSimTargetInterface : public TargetInterface, private TargetMemoryInterface {
public:
    explicit JTAGSimTargetInterface(std::vector<JTAGDeviceConfig> devices);

    // Resets the TAP and reads the chain's identification codes.
    void connect() override;
    void disconnect() override { connected_ = false; }
    bool isConnected() const override { return connected_; }
    bool isStopped() override { return true; }
    TargetMemoryInterface* getTargetMemoryInterface() override { return this; }
    TargetMemoryInterface* getScriptMemoryInterface() override { return this; }
    TargetJTAGInterface* getTargetJTAGInterface() override { return &chain_; }
    bool hasRunControl() const override { return false; }
    void reset() override { chain_.resetTAP(); }
    void go() override {}
    void stop() override {}
    std::vector<std::string> description() override;

    JTAGChainSimulator& chain() { return chain_; }
    // The IDCODE register of each device after reset (nullopt: BYPASS).
    const std::vector<std::optional<uint32_t>>& identification() const { return identification_; }

private:
    bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) override;
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override;
    void selectInstruction(uint32_t instruction);
    uint32_t dataScan(uint32_t value);

    JTAGChainSimulator chain_;
    bool connected_ = false;
    std::vector<std::optional<uint32_t>> identification_;
};

}  // namespace orrin
