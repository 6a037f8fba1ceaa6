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
    int argc = 0;
    switch (opInfo(op).format) {
        case OperandFormat::NameCount:
        case OperandFormat::SlotCount:
            argc = code[pc + 3];
            break;
        case OperandFormat::UpSlotCount:
            argc = code[pc + 4];
            break;
        case OperandFormat::Count8:
            argc = code[pc + 1];
            break;
        case OperandFormat::Count16:
            argc = readOperand16(code, pc + 1);
            break;
        default:
            break;
    }
    switch (op) {
        case Op::NUM:
        case Op::NUM_0:
        case Op::NUM_1:
        case Op::NUM_2:
        case Op::NUM_3:
        case Op::NUM_4:
        case Op::NUM_M1:
        case Op::NULL_:
        case Op::TRUE_:
        case Op::FALSE_:
        case Op::UNDEFINED:
        case Op::THIS:
        case Op::STR:
        case Op::CLOSURE:
        case Op::NEWOBJ:
        case Op::GETW:
        case Op::GETG:
        case Op::GETA:
        case Op::GETL:
        case Op::GETAM:
        case Op::GETLM:
        case Op::DELETEW:
        case Op::CALLEE:
            return {0, 1};
        case Op::NEW:
        case Op::VOID:
        case Op::TYPEOF:
        case Op::ENUM:
        case Op::GETF:
        case Op::INC:
        case Op::DEC:
        case Op::LOGNOT:
        case Op::BITNOT:
        case Op::POS:
        case Op::NEG:
            return {1, 1};
        case Op::DROP:
        case Op::WITH:
        case Op::PUTW:
        case Op::PUTG:
        case Op::PUTA:
        case Op::PUTL:
        case Op::PUTAM:
        case Op::PUTLM:
        case Op::JT:
        case Op::JF:
        case Op::THROW:
        case Op::RET:
            return {1, 0};
        case Op::DUP:
            return {1, 2};
        case Op::NEXT:
            return {1, 2};
        case Op::NEWA:
            return {argc + 1, 1};
        case Op::MKARRAY:
            return {argc, 1};
        case Op::ENDWITH:
        case Op::INCG:
        case Op::INCA:
        case Op::INCL:
        case Op::INCM:
        case Op::INCLM:
        case Op::DECG:
        case Op::DECA:
        case Op::DECL:
        case Op::DECAM:
        case Op::DECLM:
        case Op::J:
        case Op::RETU:
        case Op::TRY:
        case Op::ENDTRY:
            return {0, 0};
        case Op::INITF:
            return {2, 1};
        case Op::CALLW:
        case Op::CALLG:
        case Op::CALLA:
        case Op::CALLAM:
        case Op::CALLL:
        case Op::CALLLM:
            return {argc, 1};
        case Op::CALLF:
            return {argc + 1, 1};
        case Op::CALLX:
            return {argc + 2, 1};
        case Op::GETX:
        case Op::DELETEX:
            return {2, 1};
        case Op::PUTF:
            return {2, 0};
        case Op::PUTX:
            return {3, 0};
        case Op::ADDX:
        case Op::SUBX:
        case Op::MULX:
        case Op::DIVX:
        case Op::MODX:
        case Op::BITANDX:
        case Op::BITORX:
        case Op::BITXORX:
        case Op::SHLX:
        case Op::SHRX:
        case Op::USHRX:
            return {3, 1};
        case Op::PREINCX:
        case Op::POSTINCX:
        case Op::PREDECX:
        case Op::POSTDECX:
            return {2, 1};
        case Op::ADD:
        case Op::SUB:
        case Op::MUL:
        case Op::DIV:
        case Op::MOD:
        case Op::BITAND:
        case Op::BITOR:
        case Op::BITXOR:
        case Op::SHL:
        case Op::SHR:
        case Op::USHR:
        case Op::LT:
        case Op::LE:
        case Op::EQ:
        case Op::NE:
        case Op::IDENTITY:
        case Op::GT:
        case Op::GE:
        case Op::IN:
        case Op::NIDENTITY:
            return {2, 1};
        case Op::LOGAND:
        case Op::LOGOR:
            return {1, 0};
        case Op::JT_DROP:
            return {1, 0};
        case Op::JLT:
            return {2, 0};
    }
    return {0, 0};
}

// The depth at a jump's target, given the depth before the instruction.
int depthAtTarget(Op op, int before) {
    switch (op) {
        case Op::LOGAND:
        case Op::LOGOR:
            return before;
        case Op::JT_DROP:
            return before - 2;
        case Op::NEXT:
            return before - 1;
        case Op::TRY:
            return before + 1;  // the thrown value
        case Op::JT:
        case Op::JF:
            return before - 1;
        case Op::JLT:
            return before - 2;
        default:
            return before;
    }
}

bool fallsThrough(Op op) {
    return op != Op::J && op != Op::RET && op != Op::RETU && op != Op::THROW;
}

}  // namespace

int computeMaxStack(const FunctionCode& function, const std::function<void(const std::string&)>& fail) {
    const std::vector<uint8_t>& code = function.code;
    std::vector<int> depthAt(code.size() + 1, -1);
    std::vector<size_t> work;
    int maxDepth = 0;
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
        int after = depth - e.pops + e.pushes;
        maxDepth = std::max({maxDepth, after, depth + (op == Op::TRY ? 1 : 0)});
        if (opInfo(op).format == OperandFormat::Jump)
            reach(size_t(readOperand16(code, pc + 1)), depthAtTarget(op, depth));
        if (fallsThrough(op)) reach(pc + size, after);
    }
    return maxDepth;
}

}  // namespace orrin::js
