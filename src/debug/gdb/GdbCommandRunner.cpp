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

std::string hexValue(uint64_t value, size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", int(bytes * 2), static_cast<unsigned long long>(value));
    return text;
}

// Debugger expressions see the stopped target: its memory and, by DWARF
// number (the core registers of Arm) or by name, its registers.
class GdbDwarfTarget : public DwarfTargetInterface {
public:
    explicit GdbDwarfTarget(GdbServerTargetInterface& target) : target_(target) {}
    bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) override {
        return target_.writeBytes(address, length, data);
    }
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override {
        return target_.readBytes(address, length, data);
    }
    bool writeUint32s(uint32_t address, uint32_t count, const uint32_t* values) override {
        return target_.writeUint32s(address, count, values);
    }
    bool readUint32s(uint32_t address, uint32_t count, uint32_t* values) override {
        return target_.readUint32s(address, count, values);
    }
    std::optional<uint64_t> readRegister(uint32_t dwarfNumber) override {
        const GdbServerRegisters& regs = target_.impl().link().registers();
        // Arm numbers r0-r15 alike in DWARF and in the target description.
        if (dwarfNumber >= 16 || !regs.find("r0")) return std::nullopt;
        const GdbServerRegister* r = regs.byNumber(dwarfNumber);
        return r ? target_.impl().registerValue(*r) : std::nullopt;
    }
    std::optional<uint64_t> registerByName(const std::string& name) override {
        const GdbServerRegister* r = target_.impl().link().registers().find(name);
        return r ? target_.impl().registerValue(*r) : std::nullopt;
    }

private:
    GdbServerTargetInterface& target_;
};

void expectArguments(const std::vector<std::string>& words, size_t least, size_t most, const char* usage) {
    size_t n = words.size() - 1;
    if (n < least || n > most) throw HException(std::string("usage: ") + usage);
}

}  // namespace

void GdbCommandRunner::requireProgramFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HException("cannot open program file " + path + ": " + std::strerror(errno));
    char ident[5] = {};
    in.read(ident, sizeof ident);
    if (in.gcount() < 4 || std::memcmp(ident,
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        throw HException("program file " + path + " is not an ELF file");
    if (in.gcount() < 5 || ident[4] == 2)
        throw HException("program file " + path +
                         " is a 64-bit ELF file; only 32-bit programs can be debugged");
}

GdbCommandRunner::GdbCommandRunner(GdbServerTargetInterface& target, std::ostream& out,
                                   TargetCommandRunner& common, std::string elfPath)
    : target_(target), out_(out), common_(common), elfPath_(std::move(elfPath)) {
    // The program file is read now, so that a wrong one is reported before
    // any command rather than at the first use of a name.
    if (!elfPath_.empty()) {
        elf("the session");
        placeProgram();
    }
}

void GdbCommandRunner::placeProgram() {
    const ElfFile& file = elf_->elf();
    constexpr uint16_t kSharedObject = 3;  // ET_DYN: a position-independent executable
    if (file.header().type != kSharedObject || !target_.impl().isConnected()) return;
    std::optional<uint64_t> offset = target_.impl().link().loadOffset(file.header().entry, 4);
    if (!offset)
        throw HException("program file " + elfPath_ +
                         " is position-independent and the GDB server says neither where it was loaded "
                         "(qOffsets) nor where it starts (auxiliary vector)");
    bias_ = *offset & 0xFFFFFFFFu;
}

void GdbCommandRunner::prepare(ElfDwarfDebuggerDwarfExpressionEvaluator& evaluator) {
    evaluator.setLoadBias(bias_);
    std::optional<uint64_t> pc = target_.impl().programCounter();
    evaluator.setProgramCounter(pc ? std::optional<uint64_t>(*pc - bias_) : std::nullopt);
}

GdbCommandRunner::~GdbCommandRunner() = default;

void GdbCommandRunner::setInterruptCheck(std::function<bool()> check) {
    interrupted_ = std::move(check);
    // Ctrl-C also ends a wait for a server that does not answer.
    if (target_.impl().isConnected()) target_.impl().link().setInterruptCheck(interrupted_);
}

const std::vector<std::string>& GdbCommandRunner::commandSummary() {
    static const std::vector<std::string> summary = {
        "regs                        print every register",
        "reg NAME [VALUE]            print or set one register",
        "step                        execute one instruction",
        "break LOCATION              set a breakpoint (FUNCTION after its prologue, FILE:LINE,",
        "                            ADDRESS, or *ADDRESS / *FUNCTION for an exact address)",
        "delete LOCATION             remove a breakpoint",
        "continue [--timeout SECS]   run until the target stops; print where",
        "monitor TEXT                send a remote command to the server",
        "print[/F] EXPRESSION        evaluate over the program's names (needs --elf); F is x d u t c a",
        "x[/NFU] ADDRESS             examine N units (b h w g) of memory in format F (x d u t c a s)",
        "detach                      let the target run on and disconnect",
    };
    return summary;
}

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

uint64_t GdbCommandRunner::resolve(const std::string& location, bool afterPrologue) {
    // "*PLACE" is the exact address of PLACE: a number, or a function's first instruction.
    if (location.size() > 1 && location[0] == '*') return resolve(location.substr(1), false);
    if (auto value = parseTargetNumber(location, 0xFFFFFFFFFFFFFFFFull)) return *value;
    size_t colon = location.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        auto line = parseTargetNumber(location.substr(colon + 1), 0xFFFFFFFFu);
        if (line) {
            std::vector<uint64_t> addresses =
                elf("FILE:LINE").dwarf().addressesOfLine(location.substr(0, colon), uint32_t(*line));
            if (addresses.empty()) throw HException("no code at " + location);
            return addresses.front() + bias_;
        }
    }
    std::optional<uint64_t> address = afterPrologue ? functionBreakpointAddress(elf("a symbol"), location)
                                                    : functionAddress(elf("a symbol"), location);
    if (!address) throw HException("no symbol " + location + " in " + elfPath_);
    return *address + bias_;
}

std::string GdbCommandRunner::describeAddress(uint64_t address) {
    std::string text = hexValue(address, 4);
    if (elfPath_.empty()) return text;
    DwarfFile::AddressInfo info = elf("addresses").dwarf().describeAddress(address - bias_);
    if (!info.function.empty()) text += " in " + info.function;
    if (info.found && !info.file.empty() && info.line)
        text += " (" + info.file + ":" + std::to_string(info.line) + ")";
    return text;
}

void GdbCommandRunner::reportStop() {
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) {
        out_ << "Program exited with code " << link.exitCode() << '\n';
        return;
    }
    std::optional<uint64_t> pc = target_.impl().programCounter();
    out_ << "Stopped at " << (pc ? describeAddress(*pc) : std::string("an unknown address")) << '\n';
}

void GdbCommandRunner::run(const std::string& line) {
    std::vector<std::string> words = TargetCommandRunner::splitWords(line);
    if (words.empty() || words[0][0] == '#') return;
    const std::string& command = words[0];
    auto rest = [&] {
        size_t at = line.find(command) + command.size();
        size_t start = line.find_first_not_of(" \t", at);
        return start == std::string::npos ? std::string() : line.substr(start);
    };
    if (command == "download") {
        download(line, words);
    } else if (command == "regs") {
        expectArguments(words, 0, 0, "regs");
        printRegisters();
    } else if (command == "reg") {
        registerCommand(words);
    } else if (command == "step") {
        expectArguments(words, 0, 0, "step");
        target_.step();
        reportStop();
    } else if (command == "break" || command == "delete") {
        expectArguments(words, 1, 1, command == "break" ? "break LOCATION" : "delete LOCATION");
        uint64_t address = resolveLocation(words[1]);
        if (command == "break") {
            target_.setBreakpoint(address);
            out_ << "Breakpoint at " << describeAddress(address) << '\n';
        } else {
            target_.clearBreakpoint(address);
        }
    } else if (command == "continue") {
        continueCommand(words);
    } else if (command == "monitor") {
        if (words.size() < 2) throw HException("usage: monitor TEXT");
        std::string reply = target_.impl().remoteCommand(rest());
        if (!reply.empty() && reply[0] == 'E') throw HException("monitor command failed: " + reply);
        if (!reply.empty() && reply != "OK") {
            // Some servers answer with the output itself, hex-encoded.
            std::string text(reply.size() / 2, '\0');
            if (GdbServerClientLink::fromHex(reply, reinterpret_cast<uint8_t*>(text.data()), text.size()))
                out_ << text;
        }
        out_.flush();
    } else if (command == "print" || command.starts_with("print/")) {
        if (words.size() < 2) throw HException("usage: print[/FORMAT] EXPRESSION");
        printExpression(command.size() > 5 ? command.substr(5) + " " + rest() : rest());
    } else if (command == "x" || command.starts_with("x/")) {
        if (words.size() < 2) throw HException("usage: x[/NFU] ADDRESS");
        examineMemory(command.size() > 1 ? command.substr(2) : std::string(), rest());
    } else if (command == "detach") {
        expectArguments(words, 0, 0, "detach");
        target_.detach();
        out_ << "Detached\n";
    } else if (command == "reset") {
        common_.run(line);
        // The program starts again: the next run goes through startup again.
        startPending_ = start_.given;
    } else if (command == "stop") {
        common_.run(line);
        reportStop();
    } else {
        common_.run(line);
    }
}

void GdbCommandRunner::download(const std::string& line, const std::vector<std::string>& words) {
    common_.run(line);
    // As a debugger's load does: the program starts at the entry point of
    // the ELF file downloaded last.
    auto factory = makeStandardLoadFileFactory();
    std::optional<uint64_t> entry;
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
    startPending_ = start_.given;
    if (!entry) return;
    // Arm code addresses carry the Thumb state in bit 0; the PC does not.
    // An M-profile core runs Thumb code only, and only with the T bit of
    // xPSR set: a core halted before it had a vector table has it clear.
    const GdbServerRegisters& regs = target_.impl().link().registers();
    const bool thumb = (*entry & 1) && !regs.find("rip") && !regs.find("eip");
    if (thumb) *entry &= ~uint64_t(1);
    if (!target_.impl().setProgramCounter(*entry))
        throw HException("cannot set the program counter to the entry point " + hexValue(*entry, 4));
    if (const GdbServerRegister* xpsr = thumb ? regs.find("xpsr") : nullptr) {
        std::optional<uint64_t> value = target_.impl().registerValue(*xpsr);
        if (!value || !target_.impl().setRegisterValue(*xpsr, *value | (1u << 24)))
            throw HException("cannot set the Thumb state in xpsr");
    }
}

void GdbCommandRunner::printRegisters() {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    for (const auto& r : impl.link().registers().registers()) {
        auto bytes = impl.link().registerBytes(r);
        std::string value;
        if (!bytes) {
            value = "<unavailable>";
        } else if (bytes->size() <= 8) {
            value = hexValue(*impl.registerValue(r), bytes->size());
        } else {
            value = "0x";
            for (size_t i = bytes->size(); i-- > 0;) {
                char digits[4];
                std::snprintf(digits, sizeof digits, "%02x", (*bytes)[i]);
                value += digits;
            }
        }
        char name[24];
        std::snprintf(name, sizeof name, "%-10s", r.name.c_str());
        out_ << name << ' ' << value << '\n';
    }
}

void GdbCommandRunner::registerCommand(const std::vector<std::string>& words) {
    expectArguments(words, 1, 2, "reg NAME [VALUE]");
    if (words.size() == 3) {
        target_.setRegisterValue(words[1],
                                 TargetCommandRunner::parseNumber(words[2], "register value", ~uint64_t(0)));
        return;
    }
    uint64_t value = target_.registerValue(words[1]);
    const GdbServerRegister* r = target_.impl().link().registers().find(words[1]);
    out_ << r->name << ' ' << hexValue(value, std::min<size_t>(r->byteSize(), 8)) << '\n';
}

void GdbCommandRunner::continueCommand(const std::vector<std::string>& words) {
    int64_t timeoutMs = -1;
    if (words.size() == 3 && words[1] == "--timeout")
        timeoutMs = int64_t(TargetCommandRunner::parseNumber(words[2], "time-out", 86400)) * 1000;
    else if (words.size() != 1)
        throw HException("usage: continue [--timeout SECONDS]");
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) throw HException("the program has exited");
    if (startPending_) {
        startPending_ = false;
        if (runThroughStart(timeoutMs)) return;
    }
    runUntilStop(timeoutMs);
    reportStop();
}

void GdbCommandRunner::runUntilStop(int64_t timeoutMs) {
    target_.go();
    if (!target_.impl().link().waitForStop(timeoutMs, interrupted_)) {
        target_.stop();
        reportStop();
        throw HException("the target did not stop within " + std::to_string(timeoutMs / 1000) +
                         " seconds; stopped it");
    }
}

bool GdbCommandRunner::runToPoint(uint64_t address, int64_t timeoutMs) {
    GdbServerTargetInterfaceImpl& impl = target_.impl();
    if (impl.programCounter() == address) return true;
    bool own = true;
    for (const auto& b : impl.breakpoints()) own = own && b.address != address;
    if (own) target_.setBreakpoint(address);
    try {
        runUntilStop(timeoutMs);
    } catch (...) {
        if (own && impl.isConnected() && !impl.link().exited()) target_.clearBreakpoint(address);
        throw;
    }
    if (impl.link().exited()) return false;
    if (own) target_.clearBreakpoint(address);
    return impl.programCounter() == address;
}

bool GdbCommandRunner::runThroughStart(int64_t timeoutMs) {
    const DebugStartSettings& s = start_;
    // Both points are located before the target runs, so that a name the
    // program lacks is reported with the target still where it was.
    std::optional<uint64_t> completion, initial;
    if (!s.startupCompletionPoint.empty()) completion = resolveLocation(s.startupCompletionPoint);
    const bool userBreakpoints = !target_.impl().breakpoints().empty();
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
    runToPoint(*initial, timeoutMs);
    reportStop();
    return true;
}

std::ostream& GdbCommandRunner::status() {
    return status_ ? *status_ : out_;
}

void GdbCommandRunner::finishSession() {
    if (!start_.given || !target_.isConnected()) return;
    GdbServerClientLink& link = target_.impl().link();
    if (link.exited()) return;
    if (start_.leaveTargetRunning) {
        if (link.isStopped()) {
            // Without the session's breakpoints; a detach lets the target run on.
            for (auto b : std::vector<GdbBreakpoint>(target_.impl().breakpoints()))
                target_.impl().clearBreakpoint(b);
            target_.detach();
        } else {
            target_.disconnect();
        }
        status() << "Target left running\n";
    } else {
        if (!link.isStopped()) target_.stop();
        status() << "Target left stopped at " << describeAddress(target_.impl().programCounter().value_or(0))
                 << '\n';
    }
}

void GdbCommandRunner::printExpression(const std::string& text) {
    ElfDwarfFile& file = elf("print");
    GdbDwarfTarget live(target_);
    ElfDwarfDebuggerDwarfExpressionEvaluator evaluator(file);
    evaluator.attach(&live);
    prepare(evaluator);
    auto [format, expression] = DwarfExpressionEvaluator::splitFormat(text);
    out_ << evaluator.describe(evaluator.evaluate(expression), format) << '\n';
}

void GdbCommandRunner::examineMemory(const std::string& letters, const std::string& text) {
    // The letters after "x/": a count, a format and a unit size in any
    // order, as debugger users write them; the format and size carry over
    // from the last examine.
    uint32_t count = 0;
    bool counted = false;
    for (char c : letters) {
        if (c >= '0' && c <= '9') {
            count = count * 10 + uint32_t(c - '0');
            counted = true;
            if (count > 4096) throw HException("count must be 1 to 4096");
        } else if (c == 'b' || c == 'h' || c == 'w' || c == 'g') {
            examineUnit_ = c == 'b' ? 1 : c == 'h' ? 2 : c == 'w' ? 4 : 8;
        } else {
            examineFormat_ = c;
        }
    }
    if (!counted) count = 1;
    ElfDwarfFile& file = elf("x");
    GdbDwarfTarget live(target_);
    ElfDwarfDebuggerDwarfExpressionEvaluator evaluator(file);
    evaluator.attach(&live);
    prepare(evaluator);
    ExpressionValue value = evaluator.evaluate(text);
    if (value.kind() == ExpressionValue::Kind::Marker) value = evaluator.load(value);
    uint32_t unit = examineFormat_ == 's' || examineFormat_ == 'c' ? 1 : examineUnit_;
    out_ << evaluator.examine(value.asUnsigned(), count, examineFormat_, unit);
}

}  // namespace orrin::gdb
