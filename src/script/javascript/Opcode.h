// The instruction set of the byte-code machine.
//
// An instruction is one opcode byte followed by its operands, little-endian:
//   k16  index into the function's constant table (number, string, name or
//        function constant)
//   n16  constant index of a name constant: the G, F and W forms and INITF
//   s16  slot: argument index (A forms) or local-variable index (L forms)
//   d8   static depth for the AM/LM forms: 1 = the enclosing function's
//        activation, 2 = the one around that, and so on
//   c8   argument count of a call or NEWA; c16 element count of MKARRAY
//   j16  absolute code offset of a jump target
//
// Operand forms of the load (GET), store (PUT), call (CALL), increment,
// decrement and delete families:
//   G   global variable, by name (n16)
//   A   argument of the current function, by index (s16)
//   L   local variable of the current function, by index (s16)
//   AM  argument of an enclosing function (d8 s16): closures
//   LM  local of an enclosing function (d8 s16): closures
//   F   named property of the object on the stack (n16): o.name
//   X   computed property: object and key on the stack: o[key]
//   W   name looked up through the scope chain (n16): `with` objects, the
//       activations by the names in FunctionCode::parameterNames and
//       localNames, then the global object
//
// Stack effects (top of stack on the right):
//   PUTx            value ->                    (stores, leaves nothing)
//   PUTF n          obj value ->
//   PUTX            obj key value ->
//   GETF n          obj -> value;   GETX  obj key -> value
//   CALLG/W/A/L/AM/LM  args... -> result        (this: the global object, or
//                                               the `with` object for W)
//   CALLF n c       obj args... -> result       (this: obj)
//   CALLX c         obj key args... -> result   (this: obj)
//   NEW             ctor -> object;   NEWA c  ctor args... -> object
//   INITF n         obj value -> obj            (object initialisers)
//   MKARRAY c       values... -> array
//   ADDX..USHRX     obj key value -> result     (compound assignment o[k] op= v)
//   PREINCX..       obj key -> new or old numeric value
//   INC, DEC        value -> ToNumber(value) +/- 1
//   INCx, DECx      (variable forms) -> ;  the variable is incremented
//   DELETEX         obj key -> boolean;  DELETEW n  -> boolean
//   ENUM            obj -> enumerator;   NEXT j  enumerator -> enumerator key,
//                   or when exhausted pops the enumerator and jumps
//   LOGAND/LOGOR j  value -> value (jumps keeping the deciding value) or ->
//   JT/JF j         value ->          JT_DROP j  x cond -> x, or when cond is
//                   true pops x too and jumps (switch dispatch)
//   JLT j           a b -> ; jumps when a < b
//   TRY j           -> ; installs a handler: on an exception the machine cuts
//                   the stack back to this depth, unwinds `with` scopes entered
//                   since, removes the handler, pushes the thrown value and
//                   jumps to j
//   ENDTRY          removes the innermost handler of the current call
//   THROW           value -> (raises)
//   CALLEE          -> the function being run (named function expressions)
#pragma once

#include <cstdint>

namespace orrin::js {

// Every opcode is declared once, in Opcodes.def; the enumeration, the
// disassembler's table, the stack-depth rule and the machine's dispatch are
// all generated from it.
enum class Op : uint8_t {
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) name,
#include "script/javascript/Opcodes.def"
};

constexpr int kOpcodeCount = 0
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) +1
#include "script/javascript/Opcodes.def"
    ;
static_assert(kOpcodeCount <= 256, "an opcode is one byte");

enum class OperandFormat : uint8_t {
    None,
    Constant,     // k16
    Name,         // n16
    NameCount,    // n16 c8
    Slot,         // s16
    SlotCount,    // s16 c8
    UpSlot,       // d8 s16
    UpSlotCount,  // d8 s16 c8
    Count8,       // c8
    Count16,      // c16
    Jump,         // j16
};

struct OpInfo {
    const char* mnemonic;
    OperandFormat format;
};

const OpInfo& opInfo(Op op);

// Bytes taken by the operands of `format`.
int operandSize(OperandFormat format);

inline int instructionSize(Op op) {
    return 1 + operandSize(opInfo(op).format);
}

}  // namespace orrin::js
