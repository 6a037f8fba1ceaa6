// The call stack of a program stopped behind a GDB server: the frames from
// the call-frame information of its program file, each with the registers
// the caller had, inlined calls as frames of their own, and the variables
// of a frame read with that frame's registers and program counter.
#pragma once

#include "debug/target/TargetSourceDebugger.h"
#include "objfile/DwarfFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orrin {
class ElfDwarfFile;
class ExpressionValue;
class DwarfExpressionEvaluator;
}  // namespace orrin

namespace orrin::gdb {

class GdbServerTargetInterface;
class GdbServerRegisters;

// What the debugger needs to know of a processor: which DWARF register
// numbers it has, the stack pointer and where a function returns its value.
struct GdbArchitecture {
    uint32_t registerCount = 16;  // DWARF numbers 0..count-1 are the core registers
    uint32_t stackPointer = 13;
    // Where a call leaves its return address: this register, or (-1) the
    // top of the stack.
    int32_t linkRegister = 14;
    uint32_t returnValue = 0;  // the register of a returned value, and of its upper word
    uint32_t returnValueHigh = 1;
    uint64_t codeAddressMask = ~uint64_t(1);  // Arm return addresses carry the Thumb state
    // Arm and RISC-V report a watchpoint before the access is done (as gdb
    // assumes for them; x86 after it): the debugger steps over the access
    // to see its effect.
    bool watchStopsBeforeAccess = true;
    // From the server's target description: Arm, RISC-V or 32-bit x86.
    static GdbArchitecture of(const GdbServerRegisters& registers);
};

// A frame's registers by DWARF number.
using GdbFrameRegisters = std::map<uint32_t, uint64_t>;

struct GdbFrame {
    uint64_t pc = 0;        // run-time address
    uint64_t lookupPc = 0;  // link address for lookups: in callers, inside the call instruction
    uint64_t cfa = 0;       // the canonical frame address of the physical frame
    bool hasCfa = false;
    GdbFrameRegisters registers;
    const DwarfEntry* scope = nullptr;  // the subprogram or inlined call
    std::string function;
    std::string file;
    uint32_t line = 0;
    bool inlined = false;
};

// Runs `use` with an evaluator in the scope of `frame`: its registers and
// pc; with no frame, the program's globals over target memory and the
// registers the target has now.
void withFrameEvaluator(GdbServerTargetInterface& target, ElfDwarfFile& file, uint64_t bias,
                        const GdbFrame* frame, const std::function<void(DwarfExpressionEvaluator&)>& use);

class GdbCallStack {
public:
    // Unwinds the stopped target now. `bias` is the run-time address less
    // the link address of a position-independent program.
    GdbCallStack(GdbServerTargetInterface& target, ElfDwarfFile& file, uint64_t bias);

    const std::vector<GdbFrame>& frames() const { return frames_; }
    // Why the list ends where it does when it is not at main or a frame
    // without caller ("" then).
    const std::string& stopReason() const { return stopReason_; }
    const GdbArchitecture& architecture() const { return architecture_; }

    // The registers of the stopped target by DWARF number.
    static GdbFrameRegisters liveRegisters(GdbServerTargetInterface& target, const GdbArchitecture& arch);
    // The caller of the physical frame whose registers and pc are given:
    // its registers (stack pointer set to the CFA), its return address and
    // the callee's CFA; nullopt with `why` set when there is none.
    struct Caller {
        GdbFrameRegisters registers;
        uint64_t pc = 0;
        uint64_t calleeCfa = 0;
    };
    std::optional<Caller> unwindOnce(const GdbFrameRegisters& registers, uint64_t lookupPc, std::string& why);

    // Evaluation in the scope of frame `index`: its registers, its pc.
    ExpressionValue evaluate(const std::string& expression, size_t index);
    std::string print(const std::string& expression, size_t index);
    // The same with the value's type: {expression, type, value}.
    TargetVariable printTyped(const std::string& expression, size_t index);
    // Where the object an expression names lies, and its size in bytes.
    std::pair<uint64_t, uint32_t> objectOf(const std::string& expression, size_t index);
    std::vector<TargetVariable> arguments(size_t index, bool brief);
    std::vector<TargetVariable> locals(size_t index);
    // The value a function returns in registers, formatted; nullopt for a
    // void function or one that returns through memory.
    std::optional<std::string> returnedValue(const DwarfEntry* function);
    // "#1  0x08000124 in main (argc=1) at main.c:12".
    std::string describeFrame(size_t index);
    TargetFrame toTargetFrame(size_t index);

private:
    void unwind();
    void addFrames(const GdbFrameRegisters& registers, uint64_t pc, uint64_t lookupPc, uint64_t cfa,
                   bool hasCfa);
    TargetVariable variable(size_t index, const DwarfEntry* entry, bool brief);

    GdbServerTargetInterface& target_;
    ElfDwarfFile& file_;
    DwarfFile& dwarf_;
    uint64_t bias_;
    GdbArchitecture architecture_;
    std::vector<GdbFrame> frames_;
    std::string stopReason_;
};

}  // namespace orrin::gdb
