// Runs a checked STAPL program's action against a JTAG interface: the
// procedures' statements with their variables, loops, calls and value stack,
// and the TAP moves and scans with header and trailer bits.
#pragma once

#include "script/stapl/STAPLTree.h"

#include <functional>
#include <map>
#include <set>

namespace orrin::stapl {

struct STAPLRunOptions {
    // Initial values of scalars by name, replacing their initialisers.
    std::map<std::string, int32_t> defines;
    // OPTIONAL procedures to run, RECOMMENDED procedures to leave out.
    std::set<std::string> optional;
    std::set<std::string> skip;
    std::function<void(const std::string&)> log;    // progress and errors
    std::function<void(const std::string&)> print;  // PRINT text, one line each
    std::function<void(const std::string& key, const std::string& value)> exportValue;
    // Polled during the run; true stops it with StudioCancelException.
    std::function<bool()> cancelled;
    // Waits of WAIT and TRST in microseconds; empty: sleep.
    std::function<void(uint64_t usec)> delay;
    // Statements plus TCK cycles a run may take; 0: no limit.
    uint64_t maxSteps = 0;
};

struct STAPLRunStatistics {
    uint64_t statements = 0;
    uint64_t scannedBits = 0;
    uint64_t clockCycles = 0;
};

constexpr uint32_t kMaxCallDepth = 256;
constexpr uint32_t kMaxStackValues = 1u << 20;
constexpr uint64_t kMaxArrayBytes = 256ull << 20;

// Runs `action`: resets the TAP, then runs the action's procedures in order.
// Returns the program's exit code (0 when no EXIT ran). Run-time errors throw
// STAPLException with the line; a cancel throws StudioCancelException.
int executeSTAPL(const STAPLTree& tree, const STAPLAction& action, TargetJTAGInterface& jtag,
                 const STAPLRunOptions& options, STAPLRunStatistics* statistics = nullptr);

// The procedures of `action` that run with `options` (OPTIONAL ones only when
// asked for, RECOMMENDED ones unless skipped).
std::vector<const STAPLActionProcedure*> selectedProcedures(const STAPLAction& action,
                                                            const STAPLRunOptions& options);

}  // namespace orrin::stapl
