/*
 * Builds the per-opcode table of mnemonics and operand formats from Opcodes.def, in enumeration
 * order. Also gives each operand format's byte count, from which instructionSize is derived.
 */
#include "script/javascript/Opcode.h"

namespace orrin::js {

namespace {

using F = OperandFormat;

const OpInfo kOps[kOpcodeCount] = {
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) {mnemonic, F::format},
#include "script/javascript/Opcodes.def"
};

}  // namespace

const OpInfo& opInfo(Op op) {
    return kOps[int(op)];
}

int operandSize(OperandFormat format) {
    switch (format) {
        case F::None:
            return 0;
        case F::Constant:
        case F::Name:
        case F::Slot:
        case F::Count16:
        case F::Jump:
            return 2;
        case F::NameCount:
        case F::SlotCount:
        case F::UpSlot:
            return 3;
        // d8 s16 c8 takes 1 + 2 + 1 = 4 bytes.
        case F::UpSlotCount:
            return 4;
        case F::Count8:
            return 1;
    }
    return 0;
}

}  // namespace orrin::js

namespace orrin::js {
// Compilation fails if an edit to Opcodes.def moves any of these opcodes to another byte value.
static_assert(int(Op::STR) == 12 && int(Op::CALLX) == 34 && int(Op::PUTX) == 50 && int(Op::INCM) == 77);
static_assert(int(Op::DELETEX) == 90 && int(Op::THROW) == 96 && int(Op::RETU) == 109);
}  // namespace orrin::js
