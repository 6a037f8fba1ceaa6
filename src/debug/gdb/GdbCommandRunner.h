// The commands of a GDB-server target on top of the common target commands:
// registers, stepping, breakpoints, continue with the stop reported as a
// place in the program, remote commands, expressions over the program's
// names, detach. A program file (ELF with DWARF) gives names to addresses.
#pragma once

#include "debug/gdb/GdbRunControl.h"
#include "debug/gdb/GdbServerTargetInterface.h"
#include "debug/target/TargetCommandRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orrin {
class ElfDwarfFile;
class ElfDwarfDebuggerDwarfExpressionEvaluator;
class DwarfExpressionEvaluator;
}  // namespace orrin

namespace orrin::gdb {

// A project's debug settings for a session that starts with a download.
struct DebugStartSettings {
    // Whether any were given: without them a session only does what it is told.
    bool given = false;
    // After a download the program counter is at this function (else at the
    // ELF file's entry point), unless startFromEntryPointSymbol is false.
    std::string entryPointSymbol;
    bool startFromEntryPointSymbol = true;
    // The first run after a download or reset stops at the startup
    // completion point, then runs on to the initial breakpoint; either may
    // be empty. A breakpoint of the user's that comes first ends the run there.
    std::string startupCompletionPoint;
    std::string initialBreakpoint;
    // "Always" (also when empty), "Never" or "Only With No Breakpoints Set".
    std::string initialBreakpointOption;
    // At the end of the session: detach and let the program run on, or
    // leave the target stopped.
    bool leaveTargetRunning = false;
};

// What the last command found, for callers that show it other than as
// text (JSON): each part set only by the commands that produce it.
struct GdbCommandResult {
    std::optional<TargetStop> stop;
    std::vector<std::string> stopNotes;
    std::optional<std::string> returnedValue;
    std::optional<std::vector<TargetFrame>> frames;
    std::optional<TargetFrame> frame;  // frame, up, down
    // info locals ("locals") or info args ("args").
    std::string variablesKind;
    std::vector<TargetVariable> variables;
    std::optional<TargetVariable> printed;  // print: expression, type, value
    std::vector<std::pair<std::string, std::optional<uint64_t>>> registers;
    std::vector<GdbUserBreakpoint> breakpoints;
    std::vector<GdbWatchpoint> watchpoints;
    bool listsPoints = false;  // info breakpoints, watch
};

class GdbCommandRunner {
public:
    // `elfPath` may be empty: then locations are addresses only.
    GdbCommandRunner(GdbServerTargetInterface& target, std::ostream& out, TargetCommandRunner& common,
                     std::string elfPath);
    ~GdbCommandRunner();

    // Polled while the target runs; true sends the interrupt byte (Ctrl-C).
    void setInterruptCheck(std::function<bool()> check);

    void setStartSettings(DebugStartSettings settings) { start_ = std::move(settings); }
    // Where "Startup completed" and the end-of-session lines go (default: out).
    void setStatusStream(std::ostream& status) { status_ = &status; }
    // Ends the session: removes its breakpoints and watchpoints from a
    // stopped target, then as the start settings say leaves the target
    // running (detached) or stopped.
    void finishSession();

    // Runs one line; throws HException on failure.
    void run(const std::string& line);
    static const std::vector<std::string>& commandSummary();
    // One clear error for each way a program file cannot serve: missing,
    // unreadable, no ELF file, or an ELF file of the 64-bit class.
    static void requireProgramFile(const std::string& path);

    // Where a breakpoint on `location` goes: an address; a function of the
    // program file, after its prologue; FILE:LINE; "*" before any of them
    // for the exact address (a function's first instruction).
    uint64_t resolveLocation(const std::string& location);
    // "0x00000120 in main (main.c:12)".
    std::string describeAddress(uint64_t address);
    const GdbCommandResult& lastResult() const { return result_; }
    GdbRunControl& runControl() { return control_; }

private:
    ElfDwarfFile& elf(const char* what);
    uint64_t resolve(const std::string& location, bool afterPrologue);
    // For a position-independent program file: where the server placed it.
    void placeProgram();
    void prepare(ElfDwarfDebuggerDwarfExpressionEvaluator& evaluator);
    void download(const std::string& line, const std::vector<std::string>& words);
    void printRegisters();
    void registerCommand(const std::vector<std::string>& words);
    void continueCommand(const std::vector<std::string>& words);
    // Lets the target run until it stops; on a time-out stops it and throws.
    void runUntilStop(int64_t timeoutMs);
    // Runs to `address` through a temporary breakpoint; true when stopped there.
    bool runToPoint(uint64_t address, int64_t timeoutMs);
    // The first run of a session: true when it ran (and reported the stop).
    bool runThroughStart(int64_t timeoutMs);
    std::ostream& status();
    void reportStop(const std::string& reason = "location");
    void reportStop(const TargetStop& stop, const std::optional<std::string>& returned = std::nullopt);
    void printExpression(const std::string& text);
    void examineMemory(const std::string& letters, const std::string& text);
    // Runs `use` with an evaluator in the selected frame of a stopped
    // target, or over globals while it runs.
    void withEvaluator(const char* what, const std::function<void(DwarfExpressionEvaluator&)>& use);
    // Source-level commands: true when `command` was one of them.
    bool runControlCommand(const std::string& command, const std::vector<std::string>& words,
                           const std::string& rest);
    bool stackCommand(const std::string& command, const std::vector<std::string>& words);
    void breakCommand(const std::vector<std::string>& words, const std::string& rest);
    void deleteCommand(const std::vector<std::string>& words);
    void infoCommand(const std::string& line, const std::vector<std::string>& words);
    void printFrame(uint32_t index);
    void printVariables(const std::vector<TargetVariable>& variables, const char* none);
    void listPoints();

    GdbServerTargetInterface& target_;
    std::ostream& out_;
    TargetCommandRunner& common_;
    std::string elfPath_;
    std::unique_ptr<ElfDwarfFile> elf_;
    std::function<bool()> interrupted_;
    std::ostream* status_ = nullptr;
    DebugStartSettings start_;
    bool startPending_ = false;
    // Run-time address less link address of a position-independent program.
    uint64_t bias_ = 0;
    char examineFormat_ = 'x';
    uint32_t examineUnit_ = 4;
    GdbRunControl control_;
    GdbCommandResult result_;
    // Numbers of the values "finish" reports ("$1").
    uint32_t returnedValues_ = 0;
};

}  // namespace orrin::gdb
