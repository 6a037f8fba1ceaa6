// Source-level debugging of a stopped program: its call stack, the
// variables of a frame, stepping by source line and watchpoints. A target
// interface offers it when a debugger that knows the program file is
// attached (see TargetInterface::setSourceDebugger); scripts reach it
// through the TargetInterface methods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {

// A variable or argument as a debugger shows it; `error` instead of a
// value when it cannot be read ("<optimized out>" in listings).
struct TargetVariable {
    std::string name;
    std::string type;
    std::string value;
    std::string error;
};

struct TargetFrame {
    uint32_t level = 0;
    uint64_t address = 0;  // where the frame runs: the return address in callers
    std::string function;  // "" when unknown
    std::string file;      // "" when unknown
    uint32_t line = 0;
    bool inlined = false;  // an inlined call: it shares its address with the frame below
    std::vector<TargetVariable> arguments;
};

// Where and why the target stopped.
struct TargetStop {
    // "breakpoint", "watchpoint", "step", "finish", "location", "exited",
    // "signal" (anything else the server reported), "interrupted".
    std::string reason;
    uint64_t address = 0;
    std::string function;
    std::string file;
    uint32_t line = 0;
    uint32_t breakpoint = 0;  // the breakpoint or watchpoint number, 0 for none
    int exitCode = 0;
};

class TargetSourceDebugger {
public:
    virtual ~TargetSourceDebugger() = default;
    // Frames innermost first, inlined calls as frames of their own.
    virtual std::vector<TargetFrame> backtrace() = 0;
    virtual std::vector<TargetVariable> frameLocals(uint32_t frame) = 0;
    virtual std::vector<TargetVariable> frameArguments(uint32_t frame) = 0;
    // An expression in the scope of a frame, formatted as print shows it.
    virtual std::string evaluateInFrame(const std::string& expression, uint32_t frame) = 0;
    // One source line, over calls (`into` false) or into them.
    virtual TargetStop stepLine(bool into) = 0;
    // Runs until the frame returns to its caller.
    virtual TargetStop stepOut() = 0;
    // `kind` is "watch", "rwatch" or "awatch"; returns the watchpoint's number.
    virtual uint32_t setWatchpoint(const std::string& expression, const std::string& kind) = 0;
    virtual void clearWatchpoint(uint32_t number) = 0;
    // Runs until a breakpoint or watchpoint stops the target (no time-out when negative).
    virtual TargetStop continueRunning(int64_t timeoutMs) = 0;
};

}  // namespace orrin
