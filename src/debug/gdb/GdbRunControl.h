// Run control of a program behind a GDB server as a source-level debugger
// has it: numbered breakpoints with conditions and hit counts, watchpoints
// through the server's Z2/Z3/Z4 packets, instruction and source-line
// stepping over or into calls, finish, until and advance, and the call
// stack of the latest stop with a selected frame.
#pragma once

#include "debug/gdb/GdbCallStack.h"
#include "debug/target/TargetSourceDebugger.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orrin {
class ElfDwarfFile;
}

namespace orrin::gdb {

class GdbServerTargetInterface;

struct GdbUserBreakpoint {
    uint32_t number = 0;
    std::string location;  // as the user wrote it
    uint64_t address = 0;
    std::string condition;  // "" for none
    uint32_t hits = 0;      // stops with the condition true
};

struct GdbWatchpoint {
    uint32_t number = 0;
    std::string expression;
    std::string kind;  // "watch", "rwatch", "awatch"
    uint64_t address = 0;
    uint32_t length = 0;
    std::string value;  // the value when last seen
    uint32_t hits = 0;
};

class GdbRunControl : public TargetSourceDebugger {
public:
    explicit GdbRunControl(GdbServerTargetInterface& target) : target_(target) {}

    // The program file (null: addresses only) and how far it was moved.
    void setProgram(ElfDwarfFile* file, uint64_t bias) {
        file_ = file;
        bias_ = bias;
    }
    void setInterruptCheck(std::function<bool()> check) { interrupted_ = std::move(check); }

    // --- breakpoints and watchpoints ---------------------------------------
    // Sets a breakpoint; the same address again only changes its condition.
    const GdbUserBreakpoint& addBreakpoint(const std::string& location, uint64_t address,
                                           const std::string& condition);
    // Removes the breakpoint at `address`; false when there is none.
    bool removeBreakpoint(uint64_t address);
    // Removes breakpoint or watchpoint `number`; false when there is none.
    bool removeNumbered(uint32_t number);
    const std::vector<GdbUserBreakpoint>& breakpoints() const { return breakpoints_; }
    const std::vector<GdbWatchpoint>& watchpoints() const { return watchpoints_; }
    uint32_t setWatchpoint(const std::string& expression, const std::string& kind) override;
    void clearWatchpoint(uint32_t number) override;
    // Takes every breakpoint (the user's and any other set through the
    // target) and watchpoint out of the target.
    void removeAll();

    // --- running -------------------------------------------------------------
    TargetStop continueRunning(int64_t timeoutMs) override;
    // One instruction; `over` runs a call through to its return.
    TargetStop stepInstruction(bool over);
    TargetStop stepLine(bool into) override;
    // Runs the selected frame to its return; `returned` gets the value.
    TargetStop finish(std::optional<std::string>& returned);
    TargetStop stepOut() override;
    // To `address` or until the selected frame returns, whichever comes first.
    TargetStop advance(uint64_t address);
    // `next`, but a jump back (the end of a loop) does not end it.
    TargetStop until();
    // Lines a stop adds to its report ("Old value = 1", ...).
    const std::vector<std::string>& stopNotes() const { return notes_; }

    // --- the stack -----------------------------------------------------------
    // The call stack at the current stop (read once per stop).
    GdbCallStack& stack();
    uint32_t selectedFrame() const { return selected_; }
    void selectFrame(uint32_t index);
    // The stop as reported: where the target is and why.
    TargetStop describeStop(const std::string& reason, uint32_t number = 0);

    std::vector<TargetFrame> backtrace() override;
    std::vector<TargetVariable> frameLocals(uint32_t frame) override;
    std::vector<TargetVariable> frameArguments(uint32_t frame) override;
    std::string evaluateInFrame(const std::string& expression, uint32_t frame) override;

private:
    ElfDwarfFile& program(const char* what);
    // Throws unless the target is stopped (and the program has not exited).
    void requireStopped();
    // The target ran or stepped: the stack must be read again.
    void forgetStop();
    // One instruction, stepping off a breakpoint at the pc.
    void stepOne();
    // One instruction with the watchpoints out of the way.
    void stepOverWatchedAccess();
    // Runs until any stop; the stop as the user sees it, with conditions
    // that do not hold run through except at `destinations`.
    TargetStop resume(int64_t timeoutMs, const std::vector<uint64_t>& destinations = {});
    // The user's breakpoint at the pc: a stop when its condition holds (it
    // is counted), an empty reason when it does not, nullopt for none.
    std::optional<TargetStop> breakpointHit();
    // What the latest stop was, when it was no plain step.
    std::optional<TargetStop> classifyStop(bool stepped);
    // Runs to `address` with the stack pointer at `sp` (a return into the
    // frame that made the call, not a deeper copy of it); the stop that
    // came first otherwise.
    std::optional<TargetStop> runToReturn(uint64_t address, uint64_t sp);
    // After stepping from `oldPc` with the stack pointer `oldSp`: the
    // return address when that instruction was a call.
    std::optional<uint64_t> callReturnAddress(uint64_t oldPc, uint64_t oldSp);
    uint64_t stackPointer();
    uint64_t pc();
    bool hasLineInformation(uint64_t address);
    // How many inlined calls hold `address` (a link address) in its function.
    size_t inlinedCallsAt(uint64_t address);
    // The addresses of the source line that holds `address` (link addresses).
    std::optional<std::pair<uint64_t, uint64_t>> lineRange(uint64_t address);
    bool interrupted() { return interrupted_ && interrupted_(); }

    GdbServerTargetInterface& target_;
    ElfDwarfFile* file_ = nullptr;
    uint64_t bias_ = 0;
    std::function<bool()> interrupted_;
    std::vector<GdbUserBreakpoint> breakpoints_;
    std::vector<GdbWatchpoint> watchpoints_;
    uint32_t nextNumber_ = 1;
    std::unique_ptr<GdbCallStack> stack_;
    uint32_t selected_ = 0;
    std::vector<std::string> notes_;
};

}  // namespace orrin::gdb
