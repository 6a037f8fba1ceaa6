/*
 * Builds the call stack of a gdb-server target by unwinding DWARF call-frame information from the
 * live registers, and evaluates expressions in a chosen frame. The constructor finds the
 * architecture from the target's register description and unwinds at once, so frames_ is fixed
 * afterwards. Each physical frame can add several GdbFrame entries, one per inlined call holding
 * its address. Queries index frames_ and run through withFrameEvaluator, which wraps the frame in
 * a GdbFrameTarget so the evaluator sees that frame's registers. Frame pcs are runtime addresses;
 * DWARF lookups use the pc minus the load bias.
 */
#include "debug/gdb/GdbCallStack.h"

#include "base/HException.h"
#include "debug/gdb/GdbServerTargetInterface.h"
#include "objfile/DwarfConstants.h"
#include "objfile/ElfDwarfDebuggerDwarfExpressionEvaluator.h"
#include "objfile/ElfDwarfFile.h"

#include <cstdio>

namespace orrin::gdb {
namespace {

using namespace orrin::dwarf;

// Frames past this many are not listed: a stack that deep is corrupt or
// recursing without end.
constexpr size_t kMaxFrames = 256;

// Lowercase hex padded to at least eight digits.
std::string hexAddress(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// Expressions evaluated in a frame see target memory and that frame's
// registers: DWARF numbers from its unwound set, "pc" and "sp" as the frame
// has them, other names as the target has them now.
class GdbFrameTarget : public DwarfTargetInterface {
public:
    // Holds references to the target and the frame, so it must not outlive them;
    // withFrameEvaluator keeps all three inside one call. The architecture is held by value.
    GdbFrameTarget(GdbServerTargetInterface& target, const GdbFrame& frame, const GdbArchitecture& arch,
                   bool inFrame)
        : target_(target), frame_(frame), arch_(arch), inFrame_(inFrame) {}
    // Memory accesses pass straight to the target; only register lookups depend on the frame.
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
    // Only the frame's unwound register set is searched, so a register the unwinder could not
    // recover reads as unknown. The empty frame used outside any frame has no registers at all.
    std::optional<uint64_t> readRegister(uint32_t dwarfNumber) override {
        auto it = frame_.registers.find(dwarfNumber);
        return it == frame_.registers.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    // Outside a frame, pc and sp also come from the target's current register values.
    std::optional<uint64_t> registerByName(const std::string& name) override {
        if (inFrame_ && name == "pc") return frame_.pc;
        if (inFrame_ && name == "sp") return readRegister(arch_.stackPointer);
        const GdbServerRegister* r = target_.impl().link().registers().find(name);
        return r ? target_.impl().registerValue(*r) : std::nullopt;
    }

private:
    GdbServerTargetInterface& target_;
    const GdbFrame& frame_;
    const GdbArchitecture arch_;
    const bool inFrame_;
};

// Follows typedef, const and volatile to at most 16 levels so that a long or cyclic chain cannot
// loop forever. A null type or any other tag counts as not aggregate; for example, a const typedef
// of a struct is aggregate.
bool isAggregate(DwarfFile& dwarf, const DwarfEntry* type) {
    for (int depth = 0; type && depth < 16; ++depth) {
        switch (type->tag) {
            case DW_TAG_structure_type:
            case DW_TAG_class_type:
            case DW_TAG_union_type:
            case DW_TAG_array_type:
                return true;
            case DW_TAG_typedef:
            case DW_TAG_const_type:
            case DW_TAG_volatile_type:
                type = dwarf.typeOf(type);
                break;
            default:
                return false;
        }
    }
    return false;
}

// Each range is half-open: start is included, end is not.
bool rangesHold(DwarfFile& dwarf, const DwarfEntry* entry, uint64_t pc) {
    std::vector<DwarfRange> ranges = dwarf.rangesOf(entry);
    if (ranges.empty()) return true;  // a block without ranges covers its parent's
    for (const DwarfRange& r : ranges)
        if (r.start <= pc && pc < r.end) return true;
    return false;
}

}  // namespace

// Targets that are neither RISC-V nor carry an eip register keep the default values of
// GdbArchitecture. x86 is recognised only by the presence of an eip register in the description.
GdbArchitecture GdbArchitecture::of(const GdbServerRegisters& registers) {
    GdbArchitecture arch;
    if (registers.architecture().starts_with("riscv")) {
        arch.registerCount = 32;
        arch.stackPointer = 2;
        arch.linkRegister = 1;  // ra
        arch.returnValue = 10;  // a0, a1
        arch.returnValueHigh = 11;
        arch.codeAddressMask = ~uint64_t(0);
    } else if (registers.find("eip")) {
        arch.registerCount = 9;  // eax ecx edx ebx esp ebp esi edi eip: the same numbers in both
        arch.stackPointer = 4;
        arch.linkRegister = -1;
        arch.returnValue = 0;  // eax, edx
        arch.returnValueHigh = 2;
        arch.codeAddressMask = ~uint64_t(0);
        arch.watchStopsBeforeAccess = false;
    }
    return arch;
}

// DWARF numbers 0 to registerCount - 1 are mapped to described registers by number. A register
// missing from the description, or one whose value cannot be read, is left out of the map, so
// later lookups treat it as unknown.
GdbFrameRegisters GdbCallStack::liveRegisters(GdbServerTargetInterface& target, const GdbArchitecture& arch) {
    GdbFrameRegisters registers;
    const GdbServerRegisters& described = target.impl().link().registers();
    for (uint32_t n = 0; n < arch.registerCount; ++n)
        if (const GdbServerRegister* r = described.byNumber(n))
            if (std::optional<uint64_t> value = target.impl().registerValue(*r)) registers[n] = *value;
    return registers;
}

// Unwinding happens during construction, so the constructor throws HException when the program
// counter cannot be read.
GdbCallStack::GdbCallStack(GdbServerTargetInterface& target, ElfDwarfFile& file, uint64_t bias)
    : target_(target),
      file_(file),
      dwarf_(file.dwarf()),
      bias_(bias),
      architecture_(GdbArchitecture::of(target.impl().link().registers())) {
    unwind();
}

// Returns the caller's registers and pc, or nullopt with why set. An empty why means the program
// itself marks the frame as outermost. lookupPc is a DWARF-side address, which is why messages add
// the bias back.
std::optional<GdbCallStack::Caller> GdbCallStack::unwindOnce(const GdbFrameRegisters& registers,
                                                             uint64_t lookupPc, std::string& why) {
    std::optional<DwarfFrameState> state = dwarf_.computeRegisters(lookupPc);
    if (!state) {
        why = "no call-frame information for " + hexAddress(lookupPc + bias_);
        return std::nullopt;
    }
    auto read = [&](uint32_t n) -> std::optional<uint64_t> {
        auto it = registers.find(n);
        return it == registers.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    };
    // Reads a 4-byte word and assembles it in the ELF file's byte order; for example, big-endian
    // bytes 12 34 56 78 give 0x12345678. Addresses above 0xFFFFFFFC are refused because four bytes
    // from there would pass the 32-bit limit.
    auto memory = [&](uint64_t address) -> std::optional<uint64_t> {
        uint8_t bytes[4];
        if (address > 0xFFFFFFFCu || !target_.readBytes(uint32_t(address), 4, bytes)) return std::nullopt;
        bool little = dwarf_.endian() == Endian::Little;
        uint64_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint64_t(bytes[little ? i : 3 - i]) << (8 * i);
        return value;
    };
    std::optional<std::map<uint32_t, uint64_t>> unwound = state->unwind(read, memory);
    if (!unwound) {
        why = "cannot read the caller's registers at " + hexAddress(lookupPc + bias_);
        return std::nullopt;
    }
    const uint32_t ra = state->returnAddressRegister;
    auto raRule = state->registers.find(ra);
    // An Undefined rule for the return-address register is the DWARF way of marking the outermost
    // frame.
    if (raRule != state->registers.end() && raRule->second.kind == DwarfRegisterRule::Undefined) {
        why.clear();  // the program marks this frame as the outermost one
        return std::nullopt;
    }
    Caller caller;
    // Registers without a rule keep their values: the callee saved them or never touched them.
    caller.registers = registers;
    // The unwound map carries the CFA under a reserved key. The CFA is kept apart from the
    // register numbers and becomes the caller's stack pointer just below.
    caller.calleeCfa = (*unwound)[DwarfFrameState::cfaKey];
    for (const auto& [n, value] : *unwound)
        if (n != DwarfFrameState::cfaKey) caller.registers[n] = value;
    caller.registers[architecture_.stackPointer] = caller.calleeCfa;
    std::optional<uint64_t> returnAddress =
        unwound->count(ra) ? std::optional<uint64_t>((*unwound)[ra]) : read(ra);
    if (!returnAddress) {
        why = "the return address is not known";
        return std::nullopt;
    }
    // The return address is masked to the architecture's code bits and to 32 bits.
    caller.pc = *returnAddress & architecture_.codeAddressMask & 0xFFFFFFFFu;
    return caller;
}

// Each pass lists the frames at the current pc, then checks whether and why to stop. The innermost
// lookup is pc - bias, while callers use pc - bias - 1. A return address points after the call and
// may already lie in the next line or function.
void GdbCallStack::unwind() {
    GdbFrameRegisters registers = liveRegisters(target_, architecture_);
    std::optional<uint64_t> pc = target_.impl().programCounter();
    if (!pc) throw HException("the program counter cannot be read");
    uint64_t lookup = *pc - bias_;
    std::optional<uint64_t> lastCfa;
    while (frames_.size() < kMaxFrames) {
        std::string why;
        std::optional<Caller> caller = unwindOnce(registers, lookup, why);
        // Frames are added before the caller is checked, so the frame where unwinding stops is
        // still listed.
        addFrames(registers, *pc, lookup, caller ? caller->calleeCfa : 0, caller.has_value());
        if (!caller) {
            stopReason_ = why;
            return;
        }
        // As debuggers do by default, the list ends at main: what runs
        // before it is start-up code.
        const DwarfEntry* function = dwarf_.subprogramAt(lookup);
        if (function && dwarf_.nameOf(function) == "main") return;
        // Going outward the CFA must not shrink; a smaller one means the stack being read is not
        // consistent.
        if (lastCfa && caller->calleeCfa < *lastCfa) {
            stopReason_ = "previous frame inner to this frame (corrupt stack?)";
            return;
        }
        if (lastCfa && caller->calleeCfa == *lastCfa && caller->pc == *pc) {
            stopReason_ = "previous frame identical to this frame (corrupt stack?)";
            return;
        }
        if (caller->pc == 0) {
            stopReason_ = "the return address is 0";
            return;
        }
        // The check caller->pc <= bias_ comes first so that caller->pc - bias_ - 1 cannot wrap.
        if (caller->pc <= bias_ || dwarf_.describeAddress(caller->pc - bias_ - 1).function.empty()) {
            stopReason_ = "the return address " + hexAddress(caller->pc) + " is outside the program";
            return;
        }
        lastCfa = caller->calleeCfa;
        registers = std::move(caller->registers);
        *pc = caller->pc;
        lookup = caller->pc - bias_ - 1;
    }
    stopReason_ = "more than " + std::to_string(kMaxFrames) + " frames";
}

// The DWARF scope walk and the inline chain from describeInlineChain can differ in length, so
// count is the longer of the two and at least 1. Every entry shares the pc, registers and CFA. All
// but the last are marked inlined, and the name comes from the chain, falling back to the scope's
// function name. The walk is capped at 64 entries.
void GdbCallStack::addFrames(const GdbFrameRegisters& registers, uint64_t pc, uint64_t lookupPc, uint64_t cfa,
                             bool hasCfa) {
    // The function and each inlined call that holds the address, innermost first.
    std::vector<const DwarfEntry*> scopes;
    for (const DwarfEntry* e = dwarf_.innermostScopeAt(lookupPc); e && scopes.size() < 64; e = e->parent) {
        if (e->tag == DW_TAG_inlined_subroutine || e->tag == DW_TAG_subprogram) scopes.push_back(e);
        if (e->tag == DW_TAG_subprogram) break;
    }
    std::vector<DwarfFile::AddressInfo> chain = dwarf_.describeInlineChain(lookupPc);
    size_t count = std::max<size_t>(1, std::max(scopes.size(), chain.size()));
    for (size_t i = 0; i < count; ++i) {
        GdbFrame frame;
        frame.pc = pc;
        frame.lookupPc = lookupPc;
        frame.cfa = cfa;
        frame.hasCfa = hasCfa;
        frame.registers = registers;
        frame.inlined = i + 1 < count;
        if (i < scopes.size()) frame.scope = scopes[i];
        if (i < chain.size()) {
            frame.function = chain[i].function;
            frame.file = chain[i].file;
            frame.line = chain[i].line;
        }
        if (frame.function.empty() && frame.scope)
            frame.function = std::string(dwarf_.functionNameOf(frame.scope));
        frames_.push_back(std::move(frame));
    }
}

// With a null frame, the evaluator sees the target as it is now, through a static empty frame and
// with no program counter set. The evaluator and its frame target exist only while use runs, and
// the architecture is found again on each call.
void withFrameEvaluator(GdbServerTargetInterface& target, ElfDwarfFile& file, uint64_t bias,
                        const GdbFrame* frame, const std::function<void(DwarfExpressionEvaluator&)>& use) {
    static const GdbFrame none;
    const GdbArchitecture arch = GdbArchitecture::of(target.impl().link().registers());
    GdbFrameTarget live(target, frame ? *frame : none, arch, frame != nullptr);
    ElfDwarfDebuggerDwarfExpressionEvaluator evaluator(file);
    evaluator.attach(&live);
    evaluator.setLoadBias(bias);
    evaluator.setProgramCounter(frame ? std::optional<uint64_t>(frame->lookupPc) : std::nullopt);
    use(evaluator);
}

namespace {

// withFrameEvaluator's callback returns nothing, so the result is carried out through an optional.
// If use throws, the exception leaves before the optional is dereferenced.
template <typename Use>
auto inFrame(GdbServerTargetInterface& target, ElfDwarfFile& file, uint64_t bias, const GdbFrame& frame,
             Use&& use) {
    std::optional<decltype(use(std::declval<DwarfExpressionEvaluator&>()))> result;
    withFrameEvaluator(target, file, bias, &frame,
                       [&](DwarfExpressionEvaluator& e) { result.emplace(use(e)); });
    return std::move(*result);
}

}  // namespace

// A marker is loaded, so the caller gets the object's value rather than its location.
ExpressionValue GdbCallStack::evaluate(const std::string& expression, size_t index) {
    return inFrame(target_, file_, bias_, frames_.at(index), [&](DwarfExpressionEvaluator& evaluator) {
        ExpressionValue value = evaluator.evaluate(expression);
        return value.kind() == ExpressionValue::Kind::Marker ? evaluator.load(value) : value;
    });
}

// splitFormat separates a format from the expression text, and describe renders the value with
// that format.
std::string GdbCallStack::print(const std::string& expression, size_t index) {
    return inFrame(target_, file_, bias_, frames_.at(index), [&](DwarfExpressionEvaluator& evaluator) {
        auto [format, text] = DwarfExpressionEvaluator::splitFormat(expression);
        return evaluator.describe(evaluator.evaluate(text), format);
    });
}

TargetVariable GdbCallStack::printTyped(const std::string& expression, size_t index) {
    return inFrame(target_, file_, bias_, frames_.at(index), [&](DwarfExpressionEvaluator& evaluator) {
        auto [format, text] = DwarfExpressionEvaluator::splitFormat(expression);
        ExpressionValue value = evaluator.evaluate(text);
        TargetVariable out;
        out.name = text;
        out.type = value.type() ? value.type()->name() : std::string();
        out.value = evaluator.describe(value, format);
        return out;
    });
}

// The object must be an unloaded marker without its flag set, and 1 to 8 bytes long. Its address
// and size are returned.
std::pair<uint64_t, uint32_t> GdbCallStack::objectOf(const std::string& expression, size_t index) {
    return inFrame(target_, file_, bias_, frames_.at(index), [&](DwarfExpressionEvaluator& evaluator) {
        ExpressionValue value = evaluator.evaluate(expression);
        if (value.kind() != ExpressionValue::Kind::Marker || value.flag())
            throw HException(expression + " is not an object in memory");
        uint64_t size = evaluator.sizeOf(value).asUnsigned();
        if (size == 0 || size > 8)
            throw HException("cannot watch " + std::to_string(size) + " bytes (1 to 8)");
        return std::make_pair(evaluator.addressOf(value).asUnsigned(), uint32_t(size));
    });
}

// Errors are stored in v.error instead of being thrown, so one unreadable variable does not stop a
// listing. A brief aggregate is still loaded, so a failing read is reported as an error rather
// than shown as "...".
TargetVariable GdbCallStack::variable(size_t index, const DwarfEntry* entry, bool brief) {
    TargetVariable v;
    v.name = std::string(dwarf_.nameOf(entry));
    const DwarfEntry* type = dwarf_.typeOf(entry);
    v.type = DwarfValueType(dwarf_, type).name();
    try {
        v.value = inFrame(target_, file_, bias_, frames_.at(index), [&](DwarfExpressionEvaluator& evaluator) {
            ExpressionValue value = evaluator.valueOfEntry(entry);
            // A backtrace shows aggregates as "...", as debuggers do.
            if (brief && isAggregate(dwarf_, type)) {
                evaluator.load(value);
                return std::string("...");
            }
            return evaluator.describe(value);
        });
    } catch (const HException& e) {
        v.error = e.what();
    }
    return v;
}

// Only direct formal_parameter children of the frame's scope are listed. For an inlined frame,
// that scope is the inlined_subroutine entry.
std::vector<TargetVariable> GdbCallStack::arguments(size_t index, bool brief) {
    std::vector<TargetVariable> out;
    const GdbFrame& frame = frames_.at(index);
    if (!frame.scope) return out;
    for (const DwarfEntry* c = frame.scope->firstChild; c; c = c->nextSibling)
        if (c->tag == DW_TAG_formal_parameter) out.push_back(variable(index, c, brief));
    return out;
}

// Blocks are gathered breadth-first from the frame's scope, keeping only lexical blocks whose
// ranges hold lookupPc, up to 256 blocks. Listing them in reverse puts the most deeply nested
// block's variables first. Unnamed variables are skipped.
std::vector<TargetVariable> GdbCallStack::locals(size_t index) {
    std::vector<TargetVariable> out;
    const GdbFrame& frame = frames_.at(index);
    if (!frame.scope) return out;
    // The frame's own variables and those of the blocks that hold its pc,
    // innermost block first as debuggers list them.
    std::vector<const DwarfEntry*> blocks{frame.scope};
    for (size_t i = 0; i < blocks.size() && blocks.size() < 256; ++i)
        for (const DwarfEntry* c = blocks[i]->firstChild; c; c = c->nextSibling)
            if (c->tag == DW_TAG_lexical_block && rangesHold(dwarf_, c, frame.lookupPc)) blocks.push_back(c);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        for (const DwarfEntry* c = (*block)->firstChild; c; c = c->nextSibling)
            if (c->tag == DW_TAG_variable && !dwarf_.nameOf(c).empty())
                out.push_back(variable(index, c, false));
    return out;
}

// Only scalar return types of at most 8 bytes are handled. The registers are read live, not from
// any frame. Above 4 bytes, the low word comes from returnValue and the high word from
// returnValueHigh; on RISC-V these are a0 and a1. A register missing from the map reads as 0
// through operator[].
std::optional<std::string> GdbCallStack::returnedValue(const DwarfEntry* function) {
    const DwarfEntry* type = function ? dwarf_.typeOf(function) : nullptr;
    if (!type || isAggregate(dwarf_, type)) return std::nullopt;
    std::optional<uint64_t> size = dwarf_.typeSize(type);
    if (!size || *size > 8) return std::nullopt;
    GdbFrameRegisters live = liveRegisters(target_, architecture_);
    uint64_t bits = live[architecture_.returnValue];
    if (*size > 4) bits = (bits & 0xFFFFFFFFu) | (live[architecture_.returnValueHigh] << 32);
    return inFrame(target_, file_, bias_, frames_.front(), [&](DwarfExpressionEvaluator& evaluator) {
        return evaluator.describe(evaluator.registerValueOfType(type, bits));
    });
}

std::string GdbCallStack::describeFrame(size_t index) {
    const GdbFrame& frame = frames_.at(index);
    // The text has the form "#0  0x08000123 in foo (a=1) at main.c:12"; an argument that fails to
    // read shows as <optimized out>.
    std::string text = "#" + std::to_string(index) + "  " + hexAddress(frame.pc) + " in ";
    text += frame.function.empty() ? "??" : frame.function;
    text += " (";
    bool first = true;
    for (const TargetVariable& a : arguments(index, true)) {
        text += (first ? "" : ", ") + a.name + "=" + (a.error.empty() ? a.value : "<optimized out>");
        first = false;
    }
    text += ")";
    if (!frame.file.empty() && frame.line) text += " at " + frame.file + ":" + std::to_string(frame.line);
    return text;
}

TargetFrame GdbCallStack::toTargetFrame(size_t index) {
    const GdbFrame& frame = frames_.at(index);
    TargetFrame out;
    out.level = uint32_t(index);
    out.address = frame.pc;
    out.function = frame.function;
    out.file = frame.file;
    out.line = frame.line;
    out.inlined = frame.inlined;
    // Unlike describeFrame, this lists arguments in full, with aggregates described rather than
    // shown as "...".
    out.arguments = arguments(index, false);
    return out;
}

}  // namespace orrin::gdb
