/*
 * Turns each line of a gdb-like command language into work on a target behind a GDB server. run()
 * splits the line into words and hands it to the run-control, stack, breakpoint, info, memory or
 * register handler, or to the common target runner for anything it does not own. The program file
 * is loaded on first need through elf() and cached, and bias_ turns its link addresses into
 * run-time ones for every location and description. Stepping, breakpoints, watchpoints and the
 * selected frame live in control_, which the runner registers with the target as its source
 * debugger. Each command starts from an empty result_, which the handlers fill alongside the text
 * they print, and a continue that follows a download or reset goes through the configured startup
 * points first.
 */
#include "debug/gdb/GdbCommandRunner.h"

#include "base/HException.h"
#include "debug/gdb/ProgramLocations.h"
#include "debug/target/TargetNumbers.h"
#include "objfile/ElfDwarfDebuggerDwarfExpressionEvaluator.h"
#include "objfile/ElfDwarfFile.h"
#include "objfile/ElfDwarfLoadFileFactory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace orrin::gdb {
namespace {

// Pads with zeros to two hex digits per byte: a value of 0x124 with 4 bytes gives "0x00000124". A
// value wider than `bytes` is printed in full, not cut.
std::string hexValue(uint64_t value, size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", int(bytes * 2), static_cast<unsigned long long>(value));
    return text;
}

// words[0] is the command, so n counts only its arguments: "bt 5" has n = 1 and passes bounds
// 0..1, while "bt 5 6" throws the usage text.
void expectArguments(const std::vector<std::string>& words, size_t least, size_t most, const char* usage) {
    size_t n = words.size() - 1;
    if (n < least || n > most) throw HException(std::string("usage: ") + usage);
}

}  // namespace

// Checks the file before the DWARF reader sees it, so a missing, non-ELF or 64-bit file gets a
// plain message.
void GdbCommandRunner::requireProgramFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HException("cannot open program file " + path + ": " + std::strerror(errno));
    // Five bytes: the four-byte ELF magic, then the class byte.
    char ident[5] = {};
    in.read(ident, sizeof ident);
    if (in.gcount() < 4 || std::memcmp(ident,
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        throw HException("program file " + path + " is not an ELF file");
    // Byte 4 is the ELF class, and 2 is ELFCLASS64. A file that ends right after the magic is
    // refused here as well.
    if (in.gcount() < 5 || ident[4] == 2)
        throw HException("program file " + path +
                         " is a 64-bit ELF file; only 32-bit programs can be debugged");
}

GdbCommandRunner::GdbCommandRunner(GdbServerTargetInterface& target, std::ostream& out,
                                   TargetCommandRunner& common, std::string elfPath)
    : target_(target), out_(out), common_(common), elfPath_(std::move(elfPath)), control_(target) {
    // The program file is read now, so that a wrong one is reported before
    // any command rather than at the first use of a name.
    if (!elfPath_.empty()) {
        // elf() loads the file and throws on a bad one, and placeProgram() reads elf_ to find the
        // bias. Only after both is the controller given the program and bias and registered with
        // the target.
        elf("the session");
        placeProgram();
        control_.setProgram(elf_.get(), bias_);
        target_.setSourceDebugger(&control_);
    }
}

// Asks the link where the program was loaded, starting from its entry point, but only for a
// position-independent (ET_DYN) program on a connected server. Any other program, or one with no
// connection, keeps bias_ as it is.
void GdbCommandRunner::placeProgram() {
    const ElfFile& file = elf_->elf();
    constexpr uint16_t kSharedObject = 3;  // ET_DYN: a position-independent executable
    if (file.header().type != kSharedObject || !target_.impl().isConnected()) return;
    std::optional<uint64_t> offset = target_.impl().link().loadOffset(file.header().entry, 4);
    if (!offset)
        throw HException("program file " + elfPath_ +
                         " is position-independent and the GDB server says neither where it was loaded "
                         "(qOffsets) nor where it starts (auxiliary vector)");
    // Only the low 32 bits are kept, since only 32-bit programs get this far: an offset of
    // 0x100008000 gives a bias of 0x8000.
    bias_ = *offset & 0xFFFFFFFFu;
}

// The target is unhooked only if the controller is still its source debugger. A runner that never
// registered (no --elf) leaves another debugger in place.
GdbCommandRunner::~GdbCommandRunner() {
    if (target_.sourceDebugger() == &control_) target_.setSourceDebugger(nullptr);
}

// The same check is shared by the controller, for stepping and running, and by the link, so one
// Ctrl-C can end either kind of wait.
void GdbCommandRunner::setInterruptCheck(std::function<bool()> check) {
    interrupted_ = std::move(check);
    control_.setInterruptCheck(interrupted_);
    // Ctrl-C also ends a wait for a server that does not answer.
    if (target_.impl().isConnected()) target_.impl().link().setInterruptCheck(interrupted_);
}

// Built once, on the first call, and kept for the program's life. Each entry is one line of usage
// text.
const std::vector<std::string>& GdbCommandRunner::commandSummary() {
    static const std::vector<std::string> summary = {
        "regs                        print every register",
        "reg NAME [VALUE]            print or set one register",
        "stepi | nexti               execute one instruction (nexti runs a call through)",
        "step [N] | next [N]         run to the next source line, into calls or over them",
        "finish                      run until the selected frame returns; print the value",
        "until [LOCATION]            next, but not back to the start of a loop; or advance",
        "advance LOCATION            run to LOCATION or until the current function returns",
        "break LOCATION [if EXPR]    set a breakpoint (FUNCTION after its prologue, FILE:LINE,",
        "                            ADDRESS, or *ADDRESS / *FUNCTION for an exact address);",
        "                            with a condition it stops only when EXPR is not zero",
        "watch | rwatch | awatch EXPR  stop when EXPR is written, read, or either",
        "delete N | LOCATION         remove breakpoint or watchpoint N, or the one at LOCATION",
        "info breakpoints            list breakpoints and watchpoints with their hit counts",
        "continue [--timeout SECS]   run until the target stops; print where",
        "bt [N]                      the call stack (N frames), with arguments",
        "frame [N] | up [N] | down [N]  select a frame for print, info locals and info args",
        "info locals | info args     the selected frame's variables",
        "monitor TEXT                send a remote command to the server",
        "print[/F] EXPRESSION        evaluate over the program's names (needs --elf); F is x d u t c a",
        "x[/NFU] ADDRESS             examine N units (b h w g) of memory in format F (x d u t c a s)",
        "detach                      let the target run on and disconnect",
    };
    return summary;
}

// Loads and caches the program file on first use; `what` names the requester in the error when no
// --elf was given. elf_ is set only after load() returns, so a failed load leaves it empty and the
// next call tries again.
ElfDwarfFile& GdbCommandRunner::elf(const char* what) {
    if (elfPath_.empty()) throw HException(std::string(what) + " needs the program file (--elf FILE)");
    if (!elf_) {
        requireProgramFile(elfPath_);
        auto file = std::make_unique<ElfDwarfFile>(elfPath_);
        file->load();
        elf_ = std::move(file);
    }
    return *elf_;
}

uint64_t GdbCommandRunner::resolveLocation(const std::string& location) {
    return resolve(location, true);
}

// Tries, in order: an exact "*PLACE", a number, FILE:LINE, then a function name. Each result taken
// from the program file is a link address plus bias_, while a number is taken as a run-time
// address as it stands.
uint64_t GdbCommandRunner::resolve(const std::string& location, bool afterPrologue) {
    // "*PLACE" is the exact address of PLACE: a number, or a function's first instruction.
    if (location.size() > 1 && location[0] == '*') return resolve(location.substr(1), false);
    if (auto value = parseTargetNumber(location, 0xFFFFFFFFFFFFFFFFull)) return *value;
    // rfind takes the last colon, so a path that itself contains colons still splits before the
    // line. When the text after the colon is not a number, or the colon comes first, the whole
    // text is tried as a symbol.
    size_t colon = location.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        auto line = parseTargetNumber(location.substr(colon + 1), 0xFFFFFFFFu);
        if (line) {
            std::vector<uint64_t> addresses =
                elf("FILE:LINE").dwarf().addressesOfLine(location.substr(0, colon), uint32_t(*line));
            if (addresses.empty()) throw HException("no code at " + location);
            // The first of a line's addresses is used: for main.c:12 at link addresses {0x100,
            // 0x108} and a bias of 0x8000, the result is 0x8100.
            return addresses.front() + bias_;
        }
    }
    // A plain name gives the function's breakpoint address, which the command summary calls after
    // its prologue. A name that followed "*" gives the function's first instruction.
    std::optional<uint64_t> address = afterPrologue ? functionBreakpointAddress(elf("a symbol"), location)
                                                    : functionAddress(elf("a symbol"), location);
    if (!address) throw HException("no symbol " + location + " in " + elfPath_);
    return *address + bias_;
}

// Without a program file only the hex address is shown. The lookup uses the link address (address
// less bias_), and file:line is added only when found and non-zero, as in "0x08000124 in main
// (main.c:12)".
std::string GdbCommandRunner::describeAddress(uint64_t address) {
    std::string text = hexValue(address, 4);
    if (elfPath_.empty()) return text;
    DwarfFile::AddressInfo info = elf("addresses").dwarf().describeAddress(address - bias_);
    if (!info.function.empty()) text += " in " + info.function;
    if (info.found && !info.file.empty() && info.line)
        text += " (" + info.file + ":" + std::to_string(info.line) + ")";
    return text;
}

// When the program is still alive but no program counter can be read, there is nothing to
// describe. Only a fixed message is printed, and result_ gets no stop.
void GdbCommandRunner::reportStop(const std::string& reason) {
    GdbServerClientLink& link = target_.impl().link();
    if (!link.exited() && !target_.impl().programCounter()) {
        out_ << "Stopped at an unknown address\n";
        return;
    }
    reportStop(control_.describeStop(reason));
}

// Records the stop and the controller's notes in result_ before printing, so callers see them even
// for an exit. Returned values are numbered for the whole session: the first finish prints $1, the
// next $2.
void GdbCommandRunner::reportStop(const TargetStop& stop, const std::optional<std::string>& returned) {
    result_.stop = stop;
    result_.stopNotes = control_.stopNotes();
    for (const std::string& note : control_.stopNotes()) out_ << note << '\n';
    if (stop.reason == "exited") {
        out_ << "Program exited with code " << stop.exitCode << '\n';
        return;
    }
    if (stop.reason == "breakpoint") {
        for (const auto& b : control_.breakpoints())
            if (b.number == stop.breakpoint)
                out_ << "Breakpoint " << b.number << ", hit " << b.hits << (b.hits == 1 ? " time" : " times")
                     << '\n';
    }
    out_ << "Stopped at " << describeAddress(stop.address) << '\n';
    if (returned) {
        result_.returnedValue = returned;
        out_ << "Value returned is $" << ++returnedValues_ << " = " << *returned << '\n';
    }
}

bool GdbCommandRunner::runControlCommand(const std::string& command, const std::vector<std::string>& words,
                                         const std::string& rest) {
    // Reads one optional count from 1 to 1000000; it is 1 when absent.
    auto count = [&](const char* usage) {
        expectArguments(words, 0, 1, usage);
        return words.size() == 2 ? uint32_t(TargetCommandRunner::parseNumber(words[1], "count", 1000000))
                                 : 1u;
    };
    if (command == "stepi" || command == "si" || command == "nexti" || command == "ni") {
        // "nexti"/"ni" step over calls, and "stepi"/"si" step into them.
        const bool over = command[0] == 'n';
        uint32_t n = count(over ? "nexti [N]" : "stepi [N]");
        TargetStop stop;
        // A later step runs only while the previous one ended as a plain "step". A "stepi 5" that
        // hits a breakpoint on its second step stops there and reports the breakpoint.
        for (uint32_t i = 0; i < n && (i == 0 || stop.reason == "step"); ++i)
            stop = control_.stepInstruction(over);
        reportStop(stop);
    } else if (command == "step" || command == "s" || command == "next" || command == "n") {
        const bool into = command[0] == 's';
        uint32_t n = count(into ? "step [N]" : "next [N]");
        TargetStop stop;
        // Without the program file there are no lines: one instruction, as before.
        for (uint32_t i = 0; i < n && (i == 0 || stop.reason == "step"); ++i)
            stop = elfPath_.empty() ? control_.stepInstruction(!into) : control_.stepLine(into);
        reportStop(stop);
    } else if (command == "finish") {
        expectArguments(words, 0, 0, "finish");
        std::optional<std::string> returned;
        TargetStop stop = control_.finish(returned);
        reportStop(stop, returned);
    } else if (command == "until" || command == "u" || command == "advance") {
        // advance must name a location. "until" with a location behaves like advance, and without
        // one it runs the controller's until().
        if (command == "advance" && words.size() < 2) throw HException("usage: advance LOCATION");
        expectArguments(words, 0, 1, command == "advance" ? "advance LOCATION" : "until [LOCATION]");
        reportStop(words.size() == 2 ? control_.advance(resolveLocation(rest)) : control_.until());
    } else if (command == "watch" || command == "rwatch" || command == "awatch") {
        if (words.size() < 2) throw HException("usage: " + command + " EXPRESSION");
        // Watch expressions are read over the program's names, so the program file must load
        // first.
        elf(command.c_str());
        uint32_t number = control_.setWatchpoint(rest, command);
        // Only the new watchpoint is printed and put in result_, found by the number setWatchpoint
        // returned.
        for (const auto& w : control_.watchpoints())
            if (w.number == number) {
                out_ << (command == "watch"    ? "Hardware watchpoint "
                         : command == "rwatch" ? "Hardware read watchpoint "
                                               : "Hardware access (read/write) watchpoint ")
                     << number << ": " << rest << '\n';
                result_.watchpoints = {w};
                result_.listsPoints = true;
            }
    } else {
        return false;
    }
    return true;
}

// Prints the frame and records it as the command's frame result.
void GdbCommandRunner::printFrame(uint32_t index) {
    GdbCallStack& stack = control_.stack();
    out_ << stack.describeFrame(index) << '\n';
    result_.frame = stack.toTargetFrame(index);
}

// Returns false for any command that is not a stack command, so run() tries the next handler.
bool GdbCommandRunner::stackCommand(const std::string& command, const std::vector<std::string>& words) {
    auto number = [&](const char* usage, uint32_t otherwise) {
        expectArguments(words, 0, 1, usage);
        return words.size() == 2 ? uint32_t(TargetCommandRunner::parseNumber(words[1], "frame", 1000000))
                                 : otherwise;
    };
    if (command == "bt" || command == "backtrace" || command == "where") {
        // bt without N lists every frame.
        uint32_t limit = number("bt [N]", UINT32_MAX);
        elf("bt");
        GdbCallStack& stack = control_.stack();
        std::vector<TargetFrame> frames;
        for (size_t i = 0; i < stack.frames().size() && i < limit; ++i) {
            out_ << stack.describeFrame(i) << '\n';
            frames.push_back(stack.toTargetFrame(i));
        }
        // The note tells why the list ended: either it was cut by N, or unwinding stopped early
        // for the reason GdbCallStack keeps.
        if (limit < stack.frames().size())
            out_ << "(More stack frames follow...)\n";
        else if (!stack.stopReason().empty())
            out_ << "Backtrace stopped: " << stack.stopReason() << '\n';
        result_.frames = std::move(frames);
    } else if (command == "frame" || command == "f") {
        elf("frame");
        // With no number, the selected frame stays as it is and is printed again.
        control_.selectFrame(number("frame [N]", control_.selectedFrame()));
        printFrame(control_.selectedFrame());
    } else if (command == "up" || command == "down") {
        elf(command.c_str());
        uint32_t n = number(command == "up" ? "up [N]" : "down [N]", 1);
        uint32_t at = control_.selectedFrame();
        // Frame 0 is the innermost. At frame 1, "down 2" would go below it and is refused.
        if (command == "down" && n > at)
            throw HException("Bottom (innermost) frame selected; you cannot go down.");
        // Done in uint64_t, so at + n cannot wrap for a large N.
        uint64_t wanted = command == "up" ? uint64_t(at) + n : at - n;
        // Going up past the outermost frame stops at it: with 4 frames at frame 2, "up 5" selects
        // frame 3. Only when frame 3 is already selected is it refused.
        if (command == "up" && wanted >= control_.stack().frames().size()) {
            if (at + 1 >= control_.stack().frames().size())
                throw HException("Initial frame selected; you cannot go up.");
            wanted = control_.stack().frames().size() - 1;
        }
        control_.selectFrame(uint32_t(wanted));
        printFrame(control_.selectedFrame());
    } else {
        return false;
    }
    return true;
}

// words[1] is the location. Anything after it must be "if" followed by at least one more word.
void GdbCommandRunner::breakCommand(const std::vector<std::string>& words, const std::string& rest) {
    if (words.size() < 2) throw HException("usage: break LOCATION [if EXPRESSION]");
    std::string condition;
    if (words.size() > 2) {
        if (words[2] != "if" || words.size() < 4) throw HException("usage: break LOCATION [if EXPRESSION]");
        // The condition is the text after the first " if ", with leading blanks skipped. The
        // location is a single word, so that " if " is the one after it.
        size_t at = rest.find(" if ");
        condition = rest.substr(rest.find_first_not_of(" \t", at + 4));
        // A condition that cannot be read is refused now, not at the first stop.
        withEvaluator("a condition",
                      [&](DwarfExpressionEvaluator& evaluator) { evaluator.parse(condition); });
    }
    // The location is resolved only after the condition has parsed, so a bad condition adds no
    // breakpoint.
    uint64_t address = resolveLocation(words[1]);
    const GdbUserBreakpoint& b = control_.addBreakpoint(words[1], address, condition);
    out_ << "Breakpoint at " << describeAddress(address) << '\n';
    result_.breakpoints = {b};
    result_.listsPoints = true;
}

void GdbCommandRunner::deleteCommand(const std::vector<std::string>& words) {
    expectArguments(words, 1, 1, "delete N | LOCATION");
    // A plain decimal number names a breakpoint or watchpoint by its number.
    const std::string& word = words[1];
    // Fewer than ten digits always fits in uint32_t (at most 999999999). A number that names no
    // point is then tried as an address, so "delete 134217728" removes a breakpoint at that
    // address.
    if (word.find_first_not_of("0123456789") == std::string::npos && word.size() < 10 &&
        control_.removeNumbered(uint32_t(std::stoul(word))))
        return;
    uint64_t address = resolveLocation(word);
    // When the address is not one of the controller's breakpoints, it is cleared on the target
    // directly.
    if (!control_.removeBreakpoint(address)) target_.clearBreakpoint(address);
}

// A variable whose value could not be read shows as "<optimized out>", but it is kept with its
// error in result_.variables.
void GdbCommandRunner::printVariables(const std::vector<TargetVariable>& variables, const char* none) {
    if (variables.empty()) out_ << none << '\n';
    for (const TargetVariable& v : variables)
        out_ << v.name << " = " << (v.error.empty() ? v.value : "<optimized out>") << '\n';
    result_.variables = variables;
}

// Both lists go into result_ even when empty, so a caller sees an empty table rather than none.
void GdbCommandRunner::listPoints() {
    const auto& breakpoints = control_.breakpoints();
    const auto& watchpoints = control_.watchpoints();
    result_.breakpoints = breakpoints;
    result_.watchpoints = watchpoints;
    result_.listsPoints = true;
    if (breakpoints.empty() && watchpoints.empty()) {
        out_ << "No breakpoints or watchpoints.\n";
        return;
    }
    out_ << "Num     Type            Hits  What\n";
    char text[64];
    for (const auto& b : breakpoints) {
        // Fixed widths of 7, 15 and 5 characters line the rows up under the header above.
        std::snprintf(text, sizeof text, "%-7u %-15s %-5u ", b.number, "breakpoint", b.hits);
        out_ << text << describeAddress(b.address) << '\n';
        if (!b.condition.empty()) out_ << "\tstop only if " << b.condition << '\n';
    }
    for (const auto& w : watchpoints) {
        const char* type = w.kind == "watch"    ? "hw watchpoint"
                           : w.kind == "rwatch" ? "read watchpoint"
                                                : "acc watchpoint";
        std::snprintf(text, sizeof text, "%-7u %-15s %-5u ", w.number, type, w.hits);
        out_ << text << w.expression << '\n';
    }
}

// run() calls this only with at least two words, so words[1] exists before expectArguments checks
// the count.
void GdbCommandRunner::infoCommand(const std::string& line, const std::vector<std::string>& words) {
    const std::string& what = words[1];
    expectArguments(words, 1, 1, "info locals | args | breakpoints | watchpoints");
    if (what == "locals") {
        elf("info locals");
        result_.variablesKind = "locals";
        printVariables(control_.frameLocals(control_.selectedFrame()), "No locals.");
    } else if (what == "args") {
        elf("info args");
        result_.variablesKind = "args";
        printVariables(control_.frameArguments(control_.selectedFrame()), "No arguments.");
    } else if (what == "breakpoints" || what == "break" || what == "watchpoints") {
        listPoints();
    } else if (what == "frame") {
        elf("info frame");
        printFrame(control_.selectedFrame());
    } else {
        // Any other topic goes, with the whole line, to the common runner.
        common_.run(line);
    }
}

void GdbCommandRunner::run(const std::string& line) {
    std::vector<std::string> words = TargetCommandRunner::splitWords(line);
    // Empty lines and lines whose first word starts with '#' do nothing and keep the previous
    // result.
    if (words.empty() || words[0][0] == '#') return;
    // Each command starts from an empty result, so one command's output never shows up in the
    // next.
    result_ = GdbCommandResult{};
    const std::string& command = words[0];
    // Gives the text after the command word with leading blanks removed. It is computed only when
    // a branch asks for it.
    auto rest = [&] {
        size_t at = line.find(command) + command.size();
        size_t start = line.find_first_not_of(" \t", at);
        return start == std::string::npos ? std::string() : line.substr(start);
    };
    // Commands are tried in order. runControlCommand and stackCommand return false for commands
    // they do not own, and their empty branches only end the chain.
    if (command == "download") {
        download(line, words);
    } else if (command == "regs") {
        expectArguments(words, 0, 0, "regs");
        printRegisters();
    } else if (command == "reg") {
        registerCommand(words);
    } else if (runControlCommand(command, words, rest())) {
    } else if (stackCommand(command, words)) {
    } else if (command == "break") {
        breakCommand(words, rest());
    } else if (command == "delete") {
        deleteCommand(words);
    } else if (command == "info" && words.size() > 1) {
        infoCommand(line, words);
    } else if (command == "continue") {
        continueCommand(words);
    } else if (command == "monitor") {
        if (words.size() < 2) throw HException("usage: monitor TEXT");
        std::string reply = target_.impl().remoteCommand(rest());
        // A reply that begins with 'E' is taken as a server error.
        if (!reply.empty() && reply[0] == 'E') throw HException("monitor command failed: " + reply);
        if (!reply.empty() && reply != "OK") {
            // Some servers answer with the output itself, hex-encoded.
            std::string text(reply.size() / 2, '\0');
            // The reply is decoded into half its length in bytes. A reply that does not decode
            // prints nothing.
            if (GdbServerClientLink::fromHex(reply, reinterpret_cast<uint8_t*>(text.data()), text.size()))
                out_ << text;
        }
        out_.flush();
    } else if (command == "print" || command.starts_with("print/")) {
        if (words.size() < 2) throw HException("usage: print[/FORMAT] EXPRESSION");
        // "print/x n" passes "/x n" on, so splitFormat sees the format and the expression
        // together.
        printExpression(command.size() > 5 ? command.substr(5) + " " + rest() : rest());
    } else if (command == "x" || command.starts_with("x/")) {
        if (words.size() < 2) throw HException("usage: x[/NFU] ADDRESS");
        // "x/4xw addr" passes the letters "4xw", and a plain "x" passes none.
        examineMemory(command.size() > 1 ? command.substr(2) : std::string(), rest());
    } else if (command == "detach") {
        expectArguments(words, 0, 0, "detach");
        // The program runs on without stopping at the session's breakpoints.
        GdbServerClientLink& link = target_.impl().link();
        // Breakpoints can be removed before detaching only from a live, stopped target.
        if (!link.exited() && link.isStopped()) control_.removeAll();
        target_.detach();
        out_ << "Detached\n";
    } else if (command == "reset") {
        common_.run(line);
        // The program starts again: the next run goes through startup again.
        startPending_ = start_.given;
    } else if (command == "stop") {
        common_.run(line);
        // The common runner halts the target, and then the place where it stopped is reported.
        reportStop("interrupted");
    } else {
        common_.run(line);
    }
}

// The common runner does the download itself; this function then sets where the program starts.
void GdbCommandRunner::download(const std::string& line, const std::vector<std::string>& words) {
    common_.run(line);
    // As a debugger's load does: the program starts at the entry point of
    // the ELF file downloaded last.
    auto factory = makeStandardLoadFileFactory();
    std::optional<uint64_t> entry;
    // Each argument whose file type the factory knows is opened. Of the ELF files with an entry
    // point, the last one sets entry.
    for (size_t i = 1; i < words.size(); ++i) {
        auto key = factory->typeFromFileName(words[i]);
        if (!key) continue;
        auto handle = factory->open(words[i], *key);
        if (handle->isElfFile() && handle->hasEntryPoint()) entry = handle->entryPoint();
    }
    // The project's entry point symbol wins over the file's entry point.
    // Symbol addresses come without the Thumb bit: take the state from the
    // file's entry point, and assume Thumb (the state of M-profile cores,
    // cleared again below for others) after a download without one.
    if (!start_.entryPointSymbol.empty() && start_.startFromEntryPointSymbol)
        entry = resolve(start_.entryPointSymbol, false) | (entry ? (*entry & 1) : 1);
    // Set even when no entry was found, so the next continue still runs through the startup
    // points.
    startPending_ = start_.given;
    if (!entry) return;
    // Arm code addresses carry the Thumb state in bit 0; the PC does not.
    // An M-profile core runs Thumb code only, and only with the T bit of
    // xPSR set: a core halted before it had a vector table has it clear.
    const GdbServerRegisters& regs = target_.impl().link().registers();
    // Above, an entry symbol at 0x08000100 with a file entry of 0x08000101 became 0x08000101. Bit
    // 0 counts as the Thumb state only when the registers include neither rip nor eip, the x86
    // program counters.
    const bool thumb = (*entry & 1) && !regs.find("rip") && !regs.find("eip");
    if (thumb) *entry &= ~uint64_t(1);
    if (!target_.impl().setProgramCounter(*entry))
        throw HException("cannot set the program counter to the entry point " + hexValue(*entry, 4));
    if (const GdbServerRegister* xpsr = thumb ? regs.find("xpsr") : nullptr) {
        std::optional<uint64_t> value = target_.impl().registerValue(*xpsr);
        // Bit 24 is xPSR's T bit. The register is read first and only that bit is added, so the
        // rest of xPSR is kept.
        if (!value || !target_.impl().setRegisterValue(*xpsr, *value | (1u << 24)))
            throw HException("cannot set the Thumb state in xpsr");
    }
}

// Prints each register the server describes, in the server's order.
void GdbCommandRunner::printRegisters() {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    for (const auto& r : impl.link().registers().registers()) {
        auto bytes = impl.link().registerBytes(r);
        std::string value;
        if (!bytes) {
            value = "<unavailable>";
        } else if (bytes->size() <= 8) {
            // A value of up to 8 bytes fits a uint64_t and is padded to the register's width, so a
            // 4-byte register shows 8 digits.
            value = hexValue(*impl.registerValue(r), bytes->size());
        } else {
            value = "0x";
            // Wider registers are written from the last byte to the first, so a little-endian
            // register reads with its most significant byte first.
            for (size_t i = bytes->size(); i-- > 0;) {
                char digits[4];
                std::snprintf(digits, sizeof digits, "%02x", (*bytes)[i]);
                value += digits;
            }
        }
        // Registers wider than 8 bytes, and unavailable ones, are recorded with no value.
        result_.registers.emplace_back(r.name,
                                       bytes && bytes->size() <= 8 ? impl.registerValue(r) : std::nullopt);
        char name[24];
        std::snprintf(name, sizeof name, "%-10s", r.name.c_str());
        out_ << name << ' ' << value << '\n';
    }
}

// With a VALUE, the register is set and nothing is printed. Otherwise it is read by name and
// printed with at most 16 hex digits.
void GdbCommandRunner::registerCommand(const std::vector<std::string>& words) {
    expectArguments(words, 1, 2, "reg NAME [VALUE]");
    if (words.size() == 3) {
        target_.setRegisterValue(words[1],
                                 TargetCommandRunner::parseNumber(words[2], "register value", ~uint64_t(0)));
        return;
    }
    uint64_t value = target_.registerValue(words[1]);
    const GdbServerRegister* r = target_.impl().link().registers().find(words[1]);
    result_.registers.emplace_back(r->name, value);
    out_ << r->name << ' ' << hexValue(value, std::min<size_t>(r->byteSize(), 8)) << '\n';
}

void GdbCommandRunner::continueCommand(const std::vector<std::string>& words) {
    // The time-out is given in seconds, at most 86400, and kept in milliseconds. -1 is passed on
    // when no time-out is given.
    int64_t timeoutMs = -1;
    if (words.size() == 3 && words[1] == "--timeout")
        timeoutMs = int64_t(TargetCommandRunner::parseNumber(words[2], "time-out", 86400)) * 1000;
    else if (words.size() != 1)
        throw HException("usage: continue [--timeout SECONDS]");
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) throw HException("the program has exited");
    // The first continue after a download or reset, when start settings exist, goes through the
    // startup points. If none of them applies, it falls through to a normal continue.
    if (startPending_) {
        startPending_ = false;
        if (runThroughStart(timeoutMs)) return;
    }
    reportStop(control_.continueRunning(timeoutMs));
}

// When the wait ends without a stop, the target is halted, the stop is reported and the command
// fails with the time-out in seconds.
void GdbCommandRunner::runUntilStop(int64_t timeoutMs) {
    target_.go();
    if (!target_.impl().link().waitForStop(timeoutMs, interrupted_)) {
        target_.stop();
        reportStop();
        throw HException("the target did not stop within " + std::to_string(timeoutMs / 1000) +
                         " seconds; stopped it");
    }
}

// Runs to one address with a temporary breakpoint. It returns true at once if the PC is already
// there, so the target is not run again.
bool GdbCommandRunner::runToPoint(uint64_t address, int64_t timeoutMs) {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    if (impl.programCounter() == address) return true;
    bool own = true;
    // own stays true only when no breakpoint is set at the address. A user's breakpoint there is
    // used as it is and never removed.
    for (const auto& b : impl.breakpoints()) own = own && b.address != address;
    if (own) target_.setBreakpoint(address);
    try {
        runUntilStop(timeoutMs);
    } catch (...) {
        // When the run fails or times out, the temporary breakpoint is taken out again if the
        // server is still connected and the program alive.
        if (own && impl.isConnected() && !impl.link().exited()) target_.clearBreakpoint(address);
        throw;
    }
    if (impl.link().exited()) return false;
    if (own) target_.clearBreakpoint(address);
    // Returns false when another breakpoint stopped the program first or the program exited.
    return impl.programCounter() == address;
}

// Runs to the startup completion point and then to the initial breakpoint, each only when
// configured. It returns false when neither applies, so continueCommand does a normal continue.
bool GdbCommandRunner::runThroughStart(int64_t timeoutMs) {
    const DebugStartSettings& s = start_;
    // Both points are located before the target runs, so that a name the
    // program lacks is reported with the target still where it was.
    std::optional<uint64_t> completion, initial;
    if (!s.startupCompletionPoint.empty()) completion = resolveLocation(s.startupCompletionPoint);
    const bool userBreakpoints = !target_.impl().breakpoints().empty();
    // The initial breakpoint is skipped when its option is "Never", or "Only With No Breakpoints
    // Set" while the user has breakpoints.
    if (!s.initialBreakpoint.empty() && s.initialBreakpointOption != "Never" &&
        !(s.initialBreakpointOption == "Only With No Breakpoints Set" && userBreakpoints))
        initial = resolveLocation(s.initialBreakpoint);
    if (!completion && !initial) return false;
    if (completion) {
        if (!runToPoint(*completion, timeoutMs)) {
            // A breakpoint of the user's or the program's end came first.
            reportStop();
            return true;
        }
        // Named as the settings name it: the code there may be inlined into another function.
        status() << "Startup completed at " << s.startupCompletionPoint << ", "
                 << describeAddress(*completion) << '\n';
        if (!initial) {
            reportStop();
            return true;
        }
    }
    // The outcome is reported whether the run reached the initial point or stopped elsewhere.
    runToPoint(*initial, timeoutMs);
    reportStop();
    return true;
}

// Progress notes go to the separate status stream when one is set, and otherwise to the normal
// output.
std::ostream& GdbCommandRunner::status() {
    return status_ ? *status_ : out_;
}

// Nothing is done for a target that is not connected, whose program has exited or whose session
// has already ended.
void GdbCommandRunner::finishSession() {
    if (!target_.isConnected()) return;
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited() || !link.sessionEnded().empty()) return;
    // The server keeps what a client inserted: the next session (another
    // client, or a restarted program) must not stop at ours.
    if (link.isStopped()) control_.removeAll();
    // Without start settings the target is left as it is. With them, it is left running or stopped
    // as leaveTargetRunning says.
    if (!start_.given) return;
    if (start_.leaveTargetRunning) {
        if (link.isStopped()) {
            // A stopped target is detached, which lets it run; a running one only needs the
            // connection closed.
            target_.detach();
        } else {
            target_.disconnect();
        }
        status() << "Target left running\n";
    } else {
        if (!link.isStopped()) target_.stop();
        // 0 is shown when the program counter cannot be read.
        status() << "Target left stopped at " << describeAddress(target_.impl().programCounter().value_or(0))
                 << '\n';
    }
}

// Gives `use` an evaluator over the selected frame while the target is stopped, and over the
// globals and live registers otherwise.
void GdbCommandRunner::withEvaluator(const char* what,
                                     const std::function<void(DwarfExpressionEvaluator&)>& use) {
    ElfDwarfFile& file = elf(what);
    GdbServerClientLink& link = target_.impl().link();
    const bool stopped = !link.exited() && link.isStopped();
    GdbCallStack* stack = stopped ? &control_.stack() : nullptr;
    // at() throws if the selected frame lies beyond the unwound stack.
    const GdbFrame* frame = stack ? &stack->frames().at(control_.selectedFrame()) : nullptr;
    withFrameEvaluator(target_, file, bias_, frame, use);
}

void GdbCommandRunner::printExpression(const std::string& text) {
    withEvaluator("print", [&](DwarfExpressionEvaluator& evaluator) {
        auto [format, expression] = DwarfExpressionEvaluator::splitFormat(text);
        ExpressionValue value = evaluator.evaluate(expression);
        // The type is empty when the value has none, and the result carries no error.
        TargetVariable printed{expression,
                               value.type() ? value.type()->name() : std::string(),
                               evaluator.describe(value, format),
                               {}};
        out_ << printed.value << '\n';
        result_.printed = std::move(printed);
    });
}

void GdbCommandRunner::examineMemory(const std::string& letters, const std::string& text) {
    // The letters after "x/": a count, a format and a unit size in any
    // order, as debugger users write them; the format and size carry over
    // from the last examine.
    uint32_t count = 0;
    bool counted = false;
    for (char c : letters) {
        if (c >= '0' && c <= '9') {
            // Digits build the count in decimal: "x/16xb" gives 16 one-byte units in hex, and more
            // than 4096 is refused as the digits arrive.
            count = count * 10 + uint32_t(c - '0');
            counted = true;
            if (count > 4096) throw HException("count must be 1 to 4096");
        } else if (c == 'b' || c == 'h' || c == 'w' || c == 'g') {
            examineUnit_ = c == 'b' ? 1 : c == 'h' ? 2 : c == 'w' ? 4 : 8;
        } else {
            examineFormat_ = c;
        }
    }
    // No digits means one unit. The format and unit size stay in the runner for later x commands.
    if (!counted) count = 1;
    withEvaluator("x", [&](DwarfExpressionEvaluator& evaluator) {
        ExpressionValue value = evaluator.evaluate(text);
        // A Marker value is passed through evaluator.load before its unsigned value is taken as
        // the start address.
        if (value.kind() == ExpressionValue::Kind::Marker) value = evaluator.load(value);
        // Strings and characters are always read one byte at a time, but the remembered unit size
        // is kept for the next x.
        uint32_t unit = examineFormat_ == 's' || examineFormat_ == 'c' ? 1 : examineUnit_;
        out_ << evaluator.examine(value.asUnsigned(), count, examineFormat_, unit);
    });
}

}  // namespace orrin::gdb
