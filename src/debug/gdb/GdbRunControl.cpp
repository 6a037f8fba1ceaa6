/*
 * Adds source-level run control to a GDB-server target: user breakpoints and hardware watchpoints,
 * reading the reason for a stop, stepping by instruction or by line, finish, until, advance, and
 * stack queries for scripts. Breakpoints and watchpoints share one run of numbers through
 * nextNumber_. The call stack is built on first use from the program file and bias_, and
 * forgetStop drops it before and after every run or step, so frames only come from the stop they
 * were read at. Steps rest on stepOne, runs on resume, and both report through describeStop;
 * notes_ holds the lines to print with the stop.
 */
#include "debug/gdb/GdbRunControl.h"

#include "base/HException.h"
#include "debug/expressions/ExpressionValue.h"
#include "debug/gdb/GdbServerTargetInterface.h"
#include "objfile/DwarfConstants.h"
#include "objfile/ElfDwarfFile.h"

#include <algorithm>
#include <cstdio>

namespace orrin::gdb {
namespace {

// A line whose instructions loop on themselves (a busy wait) is stepped
// this many instructions at most before the step gives up.
constexpr uint64_t kMaxLineSteps = 2'000'000;
// How far after a call instruction its return address can lie.
constexpr uint64_t kMaxCallLength = 8;

// Pads to at least eight hex digits, so 0x120 gives "0x00000120"; the buffer holds "0x", sixteen
// digits and the terminator.
std::string hexAddress(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// The watchpoint a stop packet names ("T05watch:20000004;..."): its kind
// and address.
std::optional<std::pair<std::string, uint64_t>> watchInStop(const std::string& packet) {
    // "watch:" is a substring of "rwatch:" and "awatch:", so those two are tried first, and a
    // "watch:" match preceded by 'r' or 'a' is skipped. For "T05rwatch:20000004;" the result is
    // ("rwatch", 0x20000004).
    for (const char* kind : {"rwatch:", "awatch:", "watch:"}) {
        size_t at = packet.find(kind);
        while (at != std::string::npos && std::string_view(kind) == "watch:" && at > 0 &&
               (packet[at - 1] == 'r' || packet[at - 1] == 'a'))
            at = packet.find(kind, at + 1);
        if (at == std::string::npos) continue;
        size_t start = at + std::string_view(kind).size();
        size_t end = packet.find(';', start);
        std::string digits = packet.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // One to sixteen hex digits only, so stoull can neither throw nor overflow; anything else
        // goes on to the next kind.
        if (digits.empty() || digits.size() > 16 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        std::string name(kind);
        name.pop_back();
        return std::make_pair(name, std::stoull(digits, nullptr, 16));
    }
    return std::nullopt;
}

// These are the remote protocol's Z/z type numbers: 2 for write, 3 for read, 4 for access. Any
// kind other than rwatch or awatch counts as a write watchpoint.
const char* watchType(const std::string& kind) {
    return kind == "rwatch" ? "3" : kind == "awatch" ? "4" : "2";
}

// "Z2,20000004,4": inserts (or with 'z' removes) a watchpoint.
std::string watchPacket(bool insert, const GdbWatchpoint& w) {
    // For a write watchpoint of 4 bytes at 0x20000004 this builds "Z2,20000004,4"; removal sends
    // the same packet with 'z'.
    char packet[64];
    std::snprintf(packet, sizeof packet, "%c%s,%llx,%x", insert ? 'Z' : 'z', watchType(w.kind),
                  static_cast<unsigned long long>(w.address), w.length);
    return packet;
}

}  // namespace

ElfDwarfFile& GdbRunControl::program(const char* what) {
    if (!file_) throw HException(std::string(what) + " needs the program file (--elf FILE)");
    return *file_;
}

// Must run whenever the target may have moved, because cached frames would otherwise describe an
// earlier stop. It also resets the selection to the innermost frame.
void GdbRunControl::forgetStop() {
    stack_.reset();
    selected_ = 0;
}

// Exit is checked first, so an exited program is never reported as running.
void GdbRunControl::requireStopped() {
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) throw HException("the program has exited");
    if (!link.isStopped()) throw HException("the target is running (stop it first)");
}

// Needs the program file and a stopped target. The result is cached until the next forgetStop.
GdbCallStack& GdbRunControl::stack() {
    if (!stack_) {
        ElfDwarfFile& file = program("the call stack");
        requireStopped();
        stack_ = std::make_unique<GdbCallStack>(target_, file, bias_);
    }
    return *stack_;
}

void GdbRunControl::selectFrame(uint32_t index) {
    if (index >= stack().frames().size())
        throw HException("No frame at level " + std::to_string(index) + ".");
    selected_ = index;
}

uint64_t GdbRunControl::pc() {
    std::optional<uint64_t> value = target_.impl().programCounter();
    if (!value) throw HException("the program counter cannot be read");
    return *value;
}

// The architecture gives the stack pointer's register number. An unknown register and an
// unreadable value both throw.
uint64_t GdbRunControl::stackPointer() {
    const GdbServerRegisters& registers = target_.impl().link().registers();
    const GdbServerRegister* sp = registers.byNumber(GdbArchitecture::of(registers).stackPointer);
    std::optional<uint64_t> value = sp ? target_.impl().registerValue(*sp) : std::nullopt;
    if (!value) throw HException("the stack pointer cannot be read");
    return *value;
}

// --- breakpoints and watchpoints ---------------------------------------------

const GdbUserBreakpoint& GdbRunControl::addBreakpoint(const std::string& location, uint64_t address,
                                                      const std::string& condition) {
    // A second breakpoint at the same address does not touch the target. It keeps its number and
    // location and only replaces the condition, which an empty condition clears. The returned
    // reference points into breakpoints_ and stays valid only until the list next changes.
    for (auto& b : breakpoints_) {
        if (b.address != address) continue;
        b.condition = condition;
        return b;
    }
    target_.setBreakpoint(address);
    // Hits start at zero and are counted only when a stop is reported for the breakpoint.
    breakpoints_.push_back({nextNumber_++, location, address, condition, 0});
    return breakpoints_.back();
}

bool GdbRunControl::removeBreakpoint(uint64_t address) {
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                           [&](const GdbUserBreakpoint& b) { return b.address == address; });
    if (it == breakpoints_.end()) return false;
    breakpoints_.erase(it);
    target_.clearBreakpoint(address);
    return true;
}

// Numbers are shared, so breakpoints are searched first and then watchpoints. Returning from
// inside the loop means the list is never iterated after removeBreakpoint erases from it.
bool GdbRunControl::removeNumbered(uint32_t number) {
    for (const auto& b : breakpoints_)
        if (b.number == number) return removeBreakpoint(b.address);
    for (const auto& w : watchpoints_) {
        if (w.number != number) continue;
        clearWatchpoint(number);
        return true;
    }
    return false;
}

uint32_t GdbRunControl::setWatchpoint(const std::string& expression, const std::string& kind) {
    if (kind != "watch" && kind != "rwatch" && kind != "awatch")
        throw HException("unknown watchpoint kind " + kind + " (watch, rwatch or awatch)");
    // The watched object's address and length come from the expression in the selected frame. This
    // needs a stopped target and the program file.
    auto [address, length] = stack().objectOf(expression, selected_);
    GdbWatchpoint w{nextNumber_, expression, kind, address, length, {}, 0};
    // The value is read now, so the first write hit can print an "Old value".
    try {
        w.value = stack().print(expression, selected_);
    } catch (const HException&) {
        // Shown as unknown until the first hit.
    }
    // The number is taken but nextNumber_ only advances once the server has answered "OK", so a
    // refusal does not use up a number.
    std::string reply = target_.impl().link().exchange(watchPacket(true, w));
    // An empty reply is the remote protocol's answer to a packet the server does not support.
    if (reply.empty())
        throw HException("the GDB server offers no " +
                         std::string(kind == "watch"    ? "write"
                                     : kind == "rwatch" ? "read"
                                                        : "access") +
                         " watchpoints (it gave no answer to Z" + watchType(kind) + ")");
    if (reply != "OK")
        throw HException("the GDB server refused a watchpoint on " + std::to_string(length) + " bytes at " +
                         hexAddress(address) + " (" + reply + ")");
    ++nextNumber_;
    watchpoints_.push_back(std::move(w));
    return watchpoints_.back().number;
}

void GdbRunControl::clearWatchpoint(uint32_t number) {
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                           [&](const GdbWatchpoint& w) { return w.number == number; });
    if (it == watchpoints_.end()) throw HException("no watchpoint " + std::to_string(number));
    // The entry is erased whatever the server replies; a reply other than "OK" then throws.
    std::string reply = target_.impl().link().exchange(watchPacket(false, *it));
    watchpoints_.erase(it);
    if (reply != "OK") throw HException("the GDB server did not remove watchpoint " + std::to_string(number));
}

void GdbRunControl::removeAll() {
    while (!watchpoints_.empty()) clearWatchpoint(watchpoints_.back().number);
    breakpoints_.clear();
    // The impl's breakpoint list is copied because clearBreakpoint changes it during the loop.
    // Every breakpoint the impl holds is cleared, including ones not in breakpoints_.
    for (const GdbBreakpoint& b : std::vector<GdbBreakpoint>(target_.impl().breakpoints()))
        target_.impl().clearBreakpoint(b);
}

// --- stops -------------------------------------------------------------------

TargetStop GdbRunControl::describeStop(const std::string& reason, uint32_t number) {
    // An exit overrides the given reason and fills only the exit code. Otherwise the address is
    // the run-time pc, and the source lookup uses pc less bias_. An address below bias_ gets no
    // function, file or line; the function may be set even when no line is found.
    TargetStop stop;
    stop.reason = reason;
    stop.breakpoint = number;
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) {
        stop.reason = "exited";
        stop.exitCode = link.exitCode();
        return stop;
    }
    stop.address = pc();
    if (file_ && stop.address >= bias_) {
        DwarfFile::AddressInfo info = file_->dwarf().describeAddress(stop.address - bias_);
        stop.function = info.function;
        if (info.found) {
            stop.file = info.file;
            stop.line = info.line;
        }
    }
    return stop;
}

std::optional<TargetStop> GdbRunControl::classifyStop(bool stepped) {
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) return describeStop("exited");
    // A watchpoint stop is recognised before breakpoints because the pc of a data access need not
    // match any breakpoint.
    if (auto watch = watchInStop(link.lastStop())) {
        GdbWatchpoint* hit = nullptr;
        // The hit is the last watchpoint whose range covers the reported address. A watchpoint of
        // 4 bytes at 0x20000004 takes 0x20000006. If no range covers it, the first watchpoint
        // stands in.
        for (auto& w : watchpoints_)
            if (watch->second >= w.address && watch->second < w.address + w.length) hit = &w;
        if (!hit && !watchpoints_.empty()) hit = &watchpoints_.front();
        if (hit) {
            ++hit->hits;
            // On targets that stop before the access completes, one instruction is stepped with
            // the watchpoints lifted, so the value read next is the new one.
            if (GdbArchitecture::of(link.registers()).watchStopsBeforeAccess) stepOverWatchedAccess();
            std::string now;
            try {
                now = stack().print(hit->expression, 0);
            } catch (const HException& e) {
                now = std::string("<") + e.what() + ">";
            }
            notes_.push_back((hit->kind == "watch"    ? "Hardware watchpoint "
                              : hit->kind == "rwatch" ? "Hardware read watchpoint "
                                                      : "Hardware access (read/write) watchpoint ") +
                             std::to_string(hit->number) + ": " + hit->expression);
            // A read watchpoint, or a value that did not change, gets one "Value =" line;
            // otherwise old and new values are both shown.
            if (hit->kind == "rwatch" || now == hit->value) {
                notes_.push_back("Value = " + now);
            } else {
                notes_.push_back("Old value = " +
                                 (hit->value.empty() ? std::string("<unknown>") : hit->value));
                notes_.push_back("New value = " + now);
            }
            hit->value = now;
            return describeStop("watchpoint", hit->number);
        }
    }
    // When stepping, only an exit or a watchpoint ends the step here; the stepping code decides
    // the rest.
    if (stepped) return std::nullopt;
    // A breakpoint whose condition is false comes back with an empty reason, which resume takes as
    // "run on".
    if (std::optional<TargetStop> stop = breakpointHit()) return stop;
    const std::string& packet = link.lastStop();
    // In a stop reply, signal 2 (SIGINT) means an interrupt and 5 (SIGTRAP) means a trap at a
    // location. Any other signal is reported as "signal".
    if (packet.starts_with("T02") || packet.starts_with("S02")) return describeStop("interrupted");
    if (packet.starts_with("T05") || packet.starts_with("S05")) return describeStop("location");
    return describeStop("signal");
}

// Three outcomes: nullopt when no user breakpoint is at the pc; a TargetStop with an empty reason
// when its condition is false; otherwise a breakpoint stop.
std::optional<TargetStop> GdbRunControl::breakpointHit() {
    const uint64_t at = pc();
    for (auto& b : breakpoints_) {
        if (b.address != at) continue;
        if (!b.condition.empty()) {
            try {
                // The condition is evaluated in frame 0. If it cannot be evaluated, the error is
                // noted and the breakpoint counts as hit.
                if (!stack().evaluate(b.condition, 0).asBoolean()) return TargetStop{};
            } catch (const HException& e) {
                notes_.push_back("Error in testing condition for breakpoint " + std::to_string(b.number) +
                                 ": " + e.what());
            }
        }
        ++b.hits;
        return describeStop("breakpoint", b.number);
    }
    return std::nullopt;
}

void GdbRunControl::stepOverWatchedAccess() {
    GdbServerClientLink& link = target_.impl().link();
    auto place = [&](const GdbWatchpoint& w, bool insert) {
        return link.exchange(watchPacket(insert, w)) == "OK";
    };
    // Failures to remove are ignored. Reinsertion is skipped once the program has exited, and
    // otherwise any failure throws.
    for (const auto& w : watchpoints_) place(w, false);
    stepOne();
    if (link.exited()) return;
    for (const auto& w : watchpoints_)
        if (!place(w, true)) throw HException("cannot reinsert watchpoint " + std::to_string(w.number));
}

TargetStop GdbRunControl::resume(int64_t timeoutMs, const std::vector<uint64_t>& destinations) {
    GdbServerClientLink& link = target_.impl().link();
    // Loops only past breakpoints whose condition is false; every other stop returns or throws.
    for (;;) {
        if (link.exited()) throw HException("the program has exited");
        forgetStop();
        target_.go();
        // The check passed to waitForStop lets the caller interrupt. On a time-out the target is
        // stopped and the message rounds down to whole seconds: 30000 ms gives "30 seconds".
        if (!link.waitForStop(timeoutMs, interrupted_)) {
            target_.stop();
            forgetStop();
            throw HException("the target did not stop within " + std::to_string(timeoutMs / 1000) +
                             " seconds; stopped it");
        }
        forgetStop();
        // With stepped false, classifyStop returns a value on every path, so the dereference
        // holds.
        TargetStop stop = *classifyStop(false);
        if (!stop.reason.empty()) return stop;
        // A condition that does not hold: run on, unless the run was to this place.
        const uint64_t at = pc();
        // A false-condition breakpoint sitting on one of the destinations still ends the run there
        // as "location".
        if (std::find(destinations.begin(), destinations.end(), at) != destinations.end())
            return describeStop("location");
    }
}

TargetStop GdbRunControl::continueRunning(int64_t timeoutMs) {
    notes_.clear();
    return resume(timeoutMs);
}

// A breakpoint at the pc would trap before the instruction runs, so it is lifted for one step and
// then put back. Only the first one found at the pc is handled.
void GdbRunControl::stepOne() {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    requireStopped();
    forgetStop();
    std::optional<uint64_t> at = impl.programCounter();
    for (const GdbBreakpoint& b : impl.breakpoints()) {
        if (!at || b.address != *at) continue;
        GdbBreakpoint saved = b;
        impl.link().breakpoint(false, saved.type, saved.address, saved.kind);
        impl.step(true);
        // After an exit there is nothing to reinsert into.
        if (!impl.link().exited() && !impl.link().breakpoint(true, saved.type, saved.address, saved.kind))
            throw HException("cannot reinsert the breakpoint at " + hexAddress(saved.address));
        return;
    }
    impl.step(true);
}

std::optional<TargetStop> GdbRunControl::runToReturn(uint64_t address, uint64_t sp) {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    // A temporary breakpoint is placed only where none exists, so one already there is not removed
    // afterwards.
    bool own = std::none_of(impl.breakpoints().begin(), impl.breakpoints().end(),
                            [&](const GdbBreakpoint& b) { return b.address == address; });
    if (own) target_.setBreakpoint(address);
    auto clear = [&] {
        if (own && impl.isConnected() && !impl.link().exited()) target_.clearBreakpoint(address);
    };
    try {
        for (;;) {
            TargetStop stop = resume(-1, {address});
            // A deeper copy of a recursive function returns to the same address with less stack.
            if (stop.reason == "location" && stop.address == address && stackPointer() < sp) continue;
            clear();
            // nullopt means the run arrived; any other stop (a breakpoint, a watchpoint, an exit)
            // is returned for the caller to report.
            if (stop.reason == "location" && stop.address == address) return std::nullopt;
            return stop;
        }
    } catch (...) {
        clear();
        throw;
    }
}

// Decides whether the instruction just stepped was a call, and if so returns its return address. A
// pc 1 to 8 bytes further on is plain sequential flow.
std::optional<uint64_t> GdbRunControl::callReturnAddress(uint64_t oldPc, uint64_t oldSp) {
    uint64_t now = pc();
    if (now > oldPc && now <= oldPc + kMaxCallLength) return std::nullopt;
    const GdbServerRegisters& registers = target_.impl().link().registers();
    GdbArchitecture arch = GdbArchitecture::of(registers);
    uint64_t sp = stackPointer();
    std::optional<uint64_t> returnAddress;
    // With a link register, a call leaves SP unchanged and puts the return address in the link
    // register. Without one, a call pushes a 4-byte return address, so SP drops by exactly 4 and
    // the word at SP is read.
    if (arch.linkRegister >= 0) {
        const GdbServerRegister* link = registers.byNumber(uint32_t(arch.linkRegister));
        if (sp == oldSp && link) returnAddress = target_.impl().registerValue(*link);
    } else if (sp + 4 == oldSp) {
        uint32_t word = 0;
        if (target_.readUint32s(uint32_t(sp), 1, &word)) returnAddress = word;
    }
    if (!returnAddress) return std::nullopt;
    uint64_t address = *returnAddress & arch.codeAddressMask;
    // The masked return address must lie within 8 bytes after the old pc. Take a 4-byte call at
    // 0x100 that lands at 0x400 with a return address of 0x104: the result is 0x104. A value
    // outside that window means a jump or a return.
    if (address <= oldPc || address > oldPc + kMaxCallLength) return std::nullopt;
    return address;
}

// --- stepping ------------------------------------------------------------------

TargetStop GdbRunControl::stepInstruction(bool over) {
    notes_.clear();
    requireStopped();
    uint64_t oldPc = pc(), oldSp = stackPointer();
    stepOne();
    if (auto stop = classifyStop(true)) return *stop;
    if (over)
        if (std::optional<uint64_t> back = callReturnAddress(oldPc, oldSp)) {
            if (std::optional<TargetStop> hit = breakpointHit(); hit && !hit->reason.empty()) return *hit;
            if (auto stop = runToReturn(*back, oldSp)) return *stop;
        }
    return describeStop("step");
}

bool GdbRunControl::hasLineInformation(uint64_t address) {
    if (address < bias_) return false;
    DwarfCompileUnit* unit = file_->dwarf().unitForAddress(address - bias_);
    const SourceAddressMap* table = unit ? unit->lineTable() : nullptr;
    const SourceRow* row = table ? table->rowAt(address - bias_) : nullptr;
    return row && row->line != 0;
}

std::optional<std::pair<uint64_t, uint64_t>> GdbRunControl::lineRange(uint64_t address) {
    DwarfCompileUnit* unit = file_->dwarf().unitForAddress(address);
    const SourceAddressMap* table = unit ? unit->lineTable() : nullptr;
    const SourceRow* row = table ? table->rowAt(address) : nullptr;
    if (!row) return std::nullopt;
    const std::vector<SourceRow>& rows = table->rows();
    size_t i = size_t(row - rows.data());
    for (const SourceAddressMap::Sequence& s : table->sequences()) {
        if (i < s.firstRow || i >= size_t(s.firstRow) + s.rowCount) continue;
        size_t first = i, last = size_t(s.firstRow) + s.rowCount;
        auto sameLine = [&](size_t k) { return rows[k].line == row->line && rows[k].file == row->file; };
        while (first > s.firstRow && sameLine(first - 1)) --first;
        size_t next = i + 1;
        while (next < last && (sameLine(next) || rows[next].address == row->address)) ++next;
        return std::make_pair(rows[first].address, next < last ? rows[next].address : s.end);
    }
    return std::nullopt;
}

TargetStop GdbRunControl::stepLine(bool into) {
    notes_.clear();
    DwarfFile& dwarf = program(into ? "step" : "next").dwarf();
    requireStopped();
    const uint64_t start = pc();
    std::optional<std::pair<uint64_t, uint64_t>> range = lineRange(start - bias_);
    if (!range) {
        // As debuggers do in code without line information: run to the caller.
        notes_.push_back("Single stepping until exit from code without line number information.");
        std::optional<std::string> ignored;
        // Finishes to the caller when there is one; otherwise steps a single instruction.
        if (stack().frames().size() > 1) return finish(ignored);
        return stepInstruction(false);
    }
    const DwarfEntry* function = dwarf.subprogramAt(start - bias_);
    // A range was found for `start`, so this lookup finds a row as well.
    const SourceRow* startRow = dwarf.unitForAddress(start - bias_)->lineTable()->rowAt(start - bias_);
    const uint32_t line = startRow->line, file = startRow->file;
    const size_t inlineDepth = inlinedCallsAt(start - bias_);
    for (uint64_t n = 0; n < kMaxLineSteps; ++n) {
        // The interrupt check runs between instructions, so a long step can be stopped.
        if (interrupted()) return describeStop("interrupted");
        uint64_t oldPc = pc(), oldSp = stackPointer();
        stepOne();
        if (auto stop = classifyStop(true)) return *stop;
        uint64_t now = pc();
        if (std::optional<uint64_t> back = callReturnAddress(oldPc, oldSp)) {
            // A breakpoint at the called function's entry stops the step there, as a run would.
            if (std::optional<TargetStop> hit = breakpointHit(); hit && !hit->reason.empty()) return *hit;
            // `step` enters only callees with line information. It runs on to the end of the
            // prologue; the 0 bound stops at the first arrival.
            if (into && hasLineInformation(now)) {
                uint64_t body = dwarf.addressAfterPrologue(now - bias_) + bias_;
                if (body != now)
                    if (auto stop = runToReturn(body, 0)) return *stop;
                return describeStop("step");
            }
            // Any other call is run through to its return with the old stack pointer as the bound,
            // which is how `next` steps over it.
            if (auto stop = runToReturn(*back, oldSp)) return *stop;
            now = pc();  // back after the call: maybe where a new line starts
        }
        const uint64_t at = now - bias_;
        if (at >= range->first && at < range->second) continue;
        DwarfCompileUnit* unit = dwarf.unitForAddress(at);
        const SourceRow* row = unit && unit->lineTable() ? unit->lineTable()->rowAt(at) : nullptr;
        if (!row) return describeStop("step");  // code without line information
        // Optimised code has several rows at one address (views): a line
        // starts where any of them is a statement.
        const SourceRow* statement = row;
        // Backs up over earlier rows at the same address to find one that is a statement.
        while (statement > unit->lineTable()->rows().data() && statement->address == at &&
               !statement->isStmt && (statement - 1)->address == at)
            --statement;
        // `next` runs an inlined call through as it does a real one.
        const bool inInlinedCall =
            !into && dwarf.subprogramAt(at) == function && inlinedCallsAt(at) > inlineDepth;
        // A new line starts only at a statement row with a nonzero line that is not inside a
        // deeper inlined call. Reaching the same line of the same function again keeps the step
        // going.
        if (statement->address == at && statement->isStmt && statement->line != 0 && !inInlinedCall) {
            const bool sameLine =
                statement->line == line && statement->file == file && dwarf.subprogramAt(at) == function;
            if (!sameLine) return describeStop("step");
        }
        if (row->line == 0) continue;  // compiler-made code between lines
        // In the middle of a line (after a return, say): step to its end.
        if (auto next = lineRange(at)) range = next;
    }
    throw HException("the line did not end within " + std::to_string(kMaxLineSteps) + " instructions");
}

// Counts the inlined calls between the innermost scope at a link address and its enclosing
// function, walking at most 256 levels.
size_t GdbRunControl::inlinedCallsAt(uint64_t address) {
    size_t depth = 0;
    for (const DwarfEntry* e = file_->dwarf().innermostScopeAt(address); e && depth < 256; e = e->parent) {
        if (e->tag == dwarf::DW_TAG_subprogram) break;
        if (e->tag == dwarf::DW_TAG_inlined_subroutine) ++depth;
    }
    return depth;
}

// Works like `next` but does not stop on a line at or below the start address in the same
// function, so a loop's jump back is run through. It stops once past the start, in another
// function, or on any stop that is not "step".
TargetStop GdbRunControl::until() {
    DwarfFile& dwarf = program("until").dwarf();
    const uint64_t start = pc();
    const DwarfEntry* function = dwarf.subprogramAt(start - bias_);
    for (;;) {
        TargetStop stop = stepLine(false);
        if (stop.reason != "step" || stop.address >= start ||
            dwarf.subprogramAt(stop.address - bias_) != function)
            return stop;
    }
}

TargetStop GdbRunControl::finish(std::optional<std::string>& returned) {
    notes_.clear();
    program("finish");
    GdbCallStack& frames = stack();
    const size_t index = selected_;
    const GdbFrame& frame = frames.frames().at(index);
    // Only real frames produce a returned value; an inlined frame leaves `returned` untouched.
    if (frame.inlined) {
        // An inlined call has no return address: step until its code is left.
        DwarfFile& dwarf = file_->dwarf();
        std::vector<DwarfRange> ranges = dwarf.rangesOf(frame.scope);
        notes_.push_back("Run till exit from " + frames.describeFrame(index));
        auto inside = [&](uint64_t at) {
            return std::any_of(ranges.begin(), ranges.end(),
                               [&](const DwarfRange& r) { return at >= r.start && at < r.end; });
        };
        for (uint64_t n = 0; n < kMaxLineSteps && inside(pc() - bias_); ++n) {
            // stepInstruction clears notes_, so the notes gathered so far are saved and put back
            // in front.
            std::vector<std::string> kept = notes_;
            TargetStop stop = stepInstruction(true);
            notes_.insert(notes_.begin(), kept.begin(), kept.end());
            if (stop.reason != "step") return stop;
        }
        return describeStop("finish");
    }
    // Needs a caller frame and this frame's CFA: the caller's pc is the return point and the CFA
    // bounds recursion.
    if (index + 1 >= frames.frames().size() || !frame.hasCfa)
        throw HException("\"finish\" not meaningful in the outermost frame.");
    notes_.push_back("Run till exit from " + frames.describeFrame(index));
    const DwarfEntry* function = frame.scope;
    const uint64_t callerPc = frames.frames()[index + 1].pc;
    if (auto stop = runToReturn(callerPc, frame.cfa)) return *stop;
    // stack() here is the one rebuilt after the run, read at the caller's pc.
    returned = stack().returnedValue(function);
    return describeStop("finish");
}

TargetStop GdbRunControl::stepOut() {
    std::optional<std::string> returned;
    return finish(returned);
}

TargetStop GdbRunControl::advance(uint64_t address) {
    notes_.clear();
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    // The return of the selected frame's function also ends the run.
    std::optional<std::pair<uint64_t, uint64_t>> back;
    // Without a program file only the given address ends the run.
    if (file_) {
        const auto& frames = stack().frames();
        size_t k = selected_;
        while (k + 1 < frames.size() && frames[k].inlined) ++k;
        if (k + 1 < frames.size() && frames[k].hasCfa) back = std::make_pair(frames[k + 1].pc, frames[k].cfa);
    }
    std::vector<uint64_t> temporary;
    auto place = [&](uint64_t at) {
        bool own = std::none_of(impl.breakpoints().begin(), impl.breakpoints().end(),
                                [&](const GdbBreakpoint& b) { return b.address == at; });
        if (own) {
            target_.setBreakpoint(at);
            temporary.push_back(at);
        }
    };
    auto clear = [&] {
        if (!impl.isConnected() || impl.link().exited()) return;
        for (uint64_t at : temporary) target_.clearBreakpoint(at);
    };
    std::vector<uint64_t> ends{address};
    if (back) ends.push_back(back->first);
    for (uint64_t at : ends) place(at);
    try {
        for (;;) {
            TargetStop stop = resume(-1, ends);
            // Arriving at the return address with a lower stack pointer is a deeper recursive
            // call, unless that address is also the one asked for.
            if (stop.reason == "location" && back && stop.address == back->first &&
                stackPointer() < back->second && stop.address != address)
                continue;  // a deeper copy of a recursive function
            clear();
            return stop;
        }
    } catch (...) {
        clear();
        throw;
    }
}

// --- the stack for scripts ----------------------------------------------------

std::vector<TargetFrame> GdbRunControl::backtrace() {
    std::vector<TargetFrame> out;
    for (size_t i = 0; i < stack().frames().size(); ++i) out.push_back(stack().toTargetFrame(i));
    return out;
}

// These take an explicit frame index and leave the selected frame unchanged; an index past the
// last frame throws the same message as selectFrame.
std::vector<TargetVariable> GdbRunControl::frameLocals(uint32_t frame) {
    if (frame >= stack().frames().size())
        throw HException("No frame at level " + std::to_string(frame) + ".");
    return stack().locals(frame);
}

std::vector<TargetVariable> GdbRunControl::frameArguments(uint32_t frame) {
    if (frame >= stack().frames().size())
        throw HException("No frame at level " + std::to_string(frame) + ".");
    return stack().arguments(frame, false);
}

std::string GdbRunControl::evaluateInFrame(const std::string& expression, uint32_t frame) {
    if (frame >= stack().frames().size())
        throw HException("No frame at level " + std::to_string(frame) + ".");
    return stack().print(expression, frame);
}

}  // namespace orrin::gdb
