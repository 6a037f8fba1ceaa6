// Pin- and scan-level access to a JTAG chain (IEEE 1149.1). The STAPL player
// drives a chain through this interface; a probe or a simulator implements
// the pure operations.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orrin {

// The sixteen states of the TAP controller.
enum class TapState : uint8_t {
    TestLogicReset,
    RunTestIdle,
    SelectDRScan,
    CaptureDR,
    ShiftDR,
    Exit1DR,
    PauseDR,
    Exit2DR,
    UpdateDR,
    SelectIRScan,
    CaptureIR,
    ShiftIR,
    Exit1IR,
    PauseIR,
    Exit2IR,
    UpdateIR,
};

// The state after one TCK rising edge with TMS at `tms`.
TapState nextTapState(TapState state, bool tms);
// "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE",
// "DREXIT2", "DRUPDATE" and the same for IR: the names STAPL programs use.
const char* tapStateName(TapState state);
bool tapStateFromName(std::string_view name, TapState& state);
// The shortest TMS sequence from `from` to `to` (empty when they are equal;
// from any state to TestLogicReset at most five ones).
std::vector<bool> tapPath(TapState from, TapState to);

// A scan's bits: bit i of the scan is bit (i % 8) of byte i / 8, so bit 0 is
// the first shifted in (nearest TDO).
using JTAGBits = std::vector<uint8_t>;

class TargetJTAGInterface {
public:
    static constexpr uint32_t kMaxScanLength = 8192;

    virtual ~TargetJTAGInterface() = default;

    virtual bool hasJTAG() const { return true; }
    // Test-Logic-Reset, then Run-Test/Idle.
    void resetTAP();
    virtual TapState tapState() const = 0;
    virtual uint32_t maxScanLength() const { return kMaxScanLength; }
    // Moves the controller to `state` along the shortest path.
    virtual void gotoState(TapState state) = 0;
    // Shifts `length` bits of `tdi` through the instruction (data) register
    // path and returns the bits that came out of TDO; the controller passes
    // through Capture, Shift and Exit1 and ends in `endState` (a stable state).
    virtual JTAGBits irScan(uint32_t length, const JTAGBits& tdi, TapState endState) = 0;
    virtual JTAGBits drScan(uint32_t length, const JTAGBits& tdi, TapState endState) = 0;
    // Pin-level primitives: TMS, TDI and TRST levels, TDO as sampled now, and
    // one TCK pulse (TDO sampled on the rising edge is returned).
    virtual void setTMS(bool level) = 0;
    virtual void setTDI(bool level) = 0;
    virtual bool readTDO() = 0;
    virtual void setTRST(bool level) = 0;
    virtual bool pulseTCK() = 0;
    void clock(uint32_t n);
    // TMS high and six clocks: Test-Logic-Reset from any state.
    void testLogicReset();
    // TMS low and one clock.
    void runTestIdle();
};

}  // namespace orrin
