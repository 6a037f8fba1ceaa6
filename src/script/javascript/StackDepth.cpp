/*
 * Verifies a function's bytecode stack use by walking its control flow with a worklist: each
 * reachable offset is given the stack depth on entry, each instruction's pops and pushes come from
 * the opcode definitions, and jump targets and fall-through successors are queued with the depth
 * they inherit. Every offset is processed once, and a second path arriving with another depth is
 * an error. The result is the greatest depth seen, counting depths at jump targets as well as
 * after each instruction.
 */
#include "script/javascript/StackDepth.h"

#include <vector>

namespace orrin::js {

namespace {

struct Effect {
    int pops;
    int pushes;
};

// The stack effect of an instruction on the path that falls through.
Effect effectOf(Op op, const std::vector<uint8_t>& code, size_t pc) {
    // The count operand, named N in the definitions.
    int N = 0;
    // N is read by the pops and pushes expressions of count-taking opcodes in the definitions
    // expanded below; where the count byte sits depends on the operand format.
    switch (opInfo(op).format) {
        case OperandFormat::NameCount:
        case OperandFormat::SlotCount:
            N = code[pc + 3];
            break;
        case OperandFormat::UpSlotCount:
            N = code[pc + 4];
            break;
        case OperandFormat::Count8:
            N = code[pc + 1];
            break;
        case OperandFormat::Count16:
            N = readOperand16(code, pc + 1);
            break;
        default:
            break;
    }
    switch (op) {
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) \
    case Op::name:                                                \
        return {pops, pushes};
#include "script/javascript/Opcodes.def"
    }
    return {0, 0};
}

// The depth at a jump's target, given the depth before the instruction.
int depthAtTarget(Op op, int before) {
    switch (op) {
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) \
    case Op::name:                                                \
        return before + (target);
#include "script/javascript/Opcodes.def"
    }
    return before;
}

bool fallsThrough(Op op) {
    return op != Op::J && op != Op::RET && op != Op::RETU && op != Op::THROW;
}

}  // namespace

int computeMaxStack(const FunctionCode& function, const std::function<void(const std::string&)>& fail) {
    const std::vector<uint8_t>& code = function.code;
    // -1 marks an offset not yet reached; a reached offset holds its entry depth.
    std::vector<int> depthAt(code.size() + 1, -1);
    std::vector<size_t> work;
    int maxDepth = 0;
    // Relies on fail throwing; only the first path to an offset records its depth and queues it,
    // and later paths must agree.
    auto reach = [&](size_t pc, int depth) {
        if (pc >= code.size()) fail("control runs past the end of the code");
        if (depth < 0) fail("stack underflow at " + std::to_string(pc));
        if (depthAt[pc] == -1) {
            depthAt[pc] = depth;
            work.push_back(pc);
        } else if (depthAt[pc] != depth) {
            fail("stack depths differ at " + std::to_string(pc));
        }
    };
    // Empty code queues nothing, so the result is 0 with no checks.
    if (!code.empty()) reach(0, 0);
    while (!work.empty()) {
        size_t pc = work.back();
        work.pop_back();
        int depth = depthAt[pc];
        if (code[pc] >= kOpcodeCount) fail("bad opcode at " + std::to_string(pc));
        auto op = Op(code[pc]);
        size_t size = size_t(instructionSize(op));
        if (pc + size > code.size()) fail("truncated instruction at " + std::to_string(pc));
        Effect e = effectOf(op, code, pc);
        if (depth < e.pops) fail("stack underflow at " + std::to_string(pc));
        // For example, at depth 3 an instruction that pops 2 and pushes 1 leaves depth 2.
        int after = depth - e.pops + e.pushes;
        if (opInfo(op).format == OperandFormat::Jump) {
            // A handler's target is entered one value deeper (TRY).
            const int atTarget = depthAtTarget(op, depth);
            maxDepth = std::max(maxDepth, atTarget);
            // The jump operand is read as a 16-bit little-endian offset from the start of the
            // code.
            reach(size_t(readOperand16(code, pc + 1)), atTarget);
        }
        maxDepth = std::max(maxDepth, after);
        // J, RET, RETU and THROW end their path, so after J only the jump target carries on.
        if (fallsThrough(op)) reach(pc + size, after);
    }
    return maxDepth;
}

}  // namespace orrin::js
