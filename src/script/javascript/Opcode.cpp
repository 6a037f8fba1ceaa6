#include "script/javascript/Opcode.h"

namespace orrin::js {

namespace {

using F = OperandFormat;

const OpInfo kOps[kOpcodeCount] = {
    {"NUM", F::Constant},    {"NUM_0", F::None},
    {"NUM_1", F::None},      {"NUM_2", F::None},
    {"NUM_3", F::None},      {"NUM_4", F::None},
    {"NUM_M1", F::None},     {"NULL", F::None},
    {"TRUE", F::None},       {"FALSE", F::None},
    {"UNDEFINED", F::None},  {"THIS", F::None},
    {"STR", F::Constant},    {"NEW", F::None},
    {"NEWA", F::Count8},     {"DROP", F::None},
    {"DUP", F::None},        {"VOID", F::None},
    {"TYPEOF", F::None},     {"ENUM", F::None},
    {"NEXT", F::Jump},       {"CLOSURE", F::Constant},
    {"MKARRAY", F::Count16}, {"NEWOBJ", F::None},
    {"WITH", F::None},       {"ENDWITH", F::None},
    {"INITF", F::Name},      {"CALLW", F::NameCount},
    {"CALLF", F::NameCount}, {"CALLG", F::NameCount},
    {"CALLA", F::SlotCount}, {"CALLAM", F::UpSlotCount},
    {"CALLL", F::SlotCount}, {"CALLLM", F::UpSlotCount},
    {"CALLX", F::Count8},    {"GETW", F::Name},
    {"GETF", F::Name},       {"GETG", F::Name},
    {"GETA", F::Slot},       {"GETL", F::Slot},
    {"GETAM", F::UpSlot},    {"GETLM", F::UpSlot},
    {"GETX", F::None},       {"PUTW", F::Name},
    {"PUTF", F::Name},       {"PUTG", F::Name},
    {"PUTA", F::Slot},       {"PUTL", F::Slot},
    {"PUTAM", F::UpSlot},    {"PUTLM", F::UpSlot},
    {"PUTX", F::None},       {"ADD", F::None},
    {"ADDX", F::None},       {"SUB", F::None},
    {"SUBX", F::None},       {"MUL", F::None},
    {"MULX", F::None},       {"DIV", F::None},
    {"DIVX", F::None},       {"MOD", F::None},
    {"MODX", F::None},       {"BITAND", F::None},
    {"BITANDX", F::None},    {"BITOR", F::None},
    {"BITORX", F::None},     {"BITXOR", F::None},
    {"BITXORX", F::None},    {"SHL", F::None},
    {"SHLX", F::None},       {"SHR", F::None},
    {"SHRX", F::None},       {"USHR", F::None},
    {"USHRX", F::None},      {"INC", F::None},
    {"INCG", F::Name},       {"INCA", F::Slot},
    {"INCL", F::Slot},       {"INCM", F::UpSlot},
    {"INCLM", F::UpSlot},    {"DEC", F::None},
    {"DECG", F::Name},       {"DECA", F::Slot},
    {"DECL", F::Slot},       {"DECAM", F::UpSlot},
    {"DECLM", F::UpSlot},    {"PREINCX", F::None},
    {"POSTINCX", F::None},   {"PREDECX", F::None},
    {"POSTDECX", F::None},   {"DELETEW", F::Name},
    {"DELETEX", F::None},    {"LT", F::None},
    {"LE", F::None},         {"EQ", F::None},
    {"NE", F::None},         {"IDENTITY", F::None},
    {"THROW", F::None},      {"LOGNOT", F::None},
    {"BITNOT", F::None},     {"POS", F::None},
    {"NEG", F::None},        {"LOGAND", F::Jump},
    {"LOGOR", F::Jump},      {"J", F::Jump},
    {"JT", F::Jump},         {"JF", F::Jump},
    {"JT_DROP", F::Jump},    {"JLT", F::Jump},
    {"RET", F::None},        {"RETU", F::None},
    {"GT", F::None},         {"GE", F::None},
    {"IN", F::None},         {"NIDENTITY", F::None},
    {"TRY", F::Jump},        {"ENDTRY", F::None},
    {"CALLEE", F::None},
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
        case F::UpSlotCount:
            return 4;
        case F::Count8:
            return 1;
    }
    return 0;
}

}  // namespace orrin::js

namespace orrin::js {
static_assert(int(Op::STR) == 12 && int(Op::CALLX) == 34 && int(Op::PUTX) == 50 && int(Op::INCM) == 77);
static_assert(int(Op::DELETEX) == 90 && int(Op::THROW) == 96 && int(Op::RETU) == 109);
}  // namespace orrin::js
