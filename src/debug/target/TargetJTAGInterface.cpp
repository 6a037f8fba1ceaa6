/*
 * Models the IEEE 1149.1 TAP controller as a table with one row per state, indexed by the TapState
 * value. nextTapState and tapStateName read that table, and tapStateFromName scans it. tapPath
 * runs a breadth-first search over the same table to find a TMS sequence. The TargetJTAGInterface
 * helpers here build reset and idle moves only from the pure setTMS and pulseTCK primitives.
 */
#include "debug/target/TargetJTAGInterface.h"

#include <array>
#include <deque>

namespace orrin {
namespace {

struct TapEntry {
    TapState onLow;
    TapState onHigh;
    const char* name;
};

using S = TapState;
// Row i must describe TapState(i), so the rows follow the enum order. Each row gives the next
// state for TMS low, then for TMS high, then the STAPL name.
constexpr std::array<TapEntry, 16> kTap = {{
    {S::RunTestIdle, S::TestLogicReset, "RESET"},
    {S::RunTestIdle, S::SelectDRScan, "IDLE"},
    {S::CaptureDR, S::SelectIRScan, "DRSELECT"},
    {S::ShiftDR, S::Exit1DR, "DRCAPTURE"},
    {S::ShiftDR, S::Exit1DR, "DRSHIFT"},
    {S::PauseDR, S::UpdateDR, "DREXIT1"},
    {S::PauseDR, S::Exit2DR, "DRPAUSE"},
    {S::ShiftDR, S::UpdateDR, "DREXIT2"},
    {S::RunTestIdle, S::SelectDRScan, "DRUPDATE"},
    {S::CaptureIR, S::TestLogicReset, "IRSELECT"},
    {S::ShiftIR, S::Exit1IR, "IRCAPTURE"},
    {S::ShiftIR, S::Exit1IR, "IRSHIFT"},
    {S::PauseIR, S::UpdateIR, "IREXIT1"},
    {S::PauseIR, S::Exit2IR, "IRPAUSE"},
    {S::ShiftIR, S::UpdateIR, "IREXIT2"},
    {S::RunTestIdle, S::SelectDRScan, "IRUPDATE"},
}};

}  // namespace

TapState nextTapState(TapState state, bool tms) {
    const TapEntry& e = kTap[size_t(state)];
    return tms ? e.onHigh : e.onLow;
}

const char* tapStateName(TapState state) {
    return kTap[size_t(state)].name;
}

// The match is exact and case-sensitive. On false, `state` is left as it was.
bool tapStateFromName(std::string_view name, TapState& state) {
    for (size_t i = 0; i < kTap.size(); ++i) {
        if (name == kTap[i].name) {
            state = TapState(i);
            return true;
        }
    }
    return false;
}

// previous[s] holds the state that first reached s, and viaTms[s] holds the TMS level on that
// edge. The path is then rebuilt backwards from `to`. Example: IDLE to DRSHIFT finds IDLE→DRSELECT
// (1), DRSELECT→DRCAPTURE (0), DRCAPTURE→DRSHIFT (0), giving {1,0,0}.
std::vector<bool> tapPath(TapState from, TapState to) {
    // Breadth-first over the sixteen states; the graph is tiny and fixed.
    std::array<int, 16> previous;
    std::array<bool, 16> viaTms{};
    previous.fill(-1);
    std::deque<TapState> queue{from};
    // Seeding `from` as its own predecessor marks it visited. When from == to, the loop below
    // never runs and the path is empty.
    previous[size_t(from)] = int(from);
    while (!queue.empty() && previous[size_t(to)] < 0) {
        TapState s = queue.front();
        queue.pop_front();
        for (bool tms : {false, true}) {
            TapState n = nextTapState(s, tms);
            if (previous[size_t(n)] >= 0) continue;
            previous[size_t(n)] = int(s);
            viaTms[size_t(n)] = tms;
            queue.push_back(n);
        }
    }
    std::vector<bool> path;
    for (TapState s = to; s != from; s = TapState(previous[size_t(s)]))
        path.insert(path.begin(), viaTms[size_t(s)]);
    return path;
}

void TargetJTAGInterface::resetTAP() {
    testLogicReset();
    runTestIdle();
}

void TargetJTAGInterface::clock(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) pulseTCK();
}

// At most five TMS-high clocks reach Test-Logic-Reset from any state. Once there, more TMS-high
// clocks stay there, so six clocks is enough wherever the controller starts.
void TargetJTAGInterface::testLogicReset() {
    setTMS(true);
    clock(6);
}

void TargetJTAGInterface::runTestIdle() {
    setTMS(false);
    clock(1);
}

}  // namespace orrin
