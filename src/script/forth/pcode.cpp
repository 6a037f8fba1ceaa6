/*
 * Gives each kind of word its run-time behaviour and the Instr it appends when it is compiled into
 * a definition. The base pcode throws for execute, body and store, so only kinds that override
 * them support those operations. Its compile emits an ExecWord that points back at the word.
 * Primitives compile to their bare opcode and run alone through a two-instruction thunk. Colon
 * definitions compile to a Call naming the definition. Integer constants fold into a LitInt, and
 * values compile to a ValueFetch that points at their memory.
 */
#include "script/forth/pcode.h"

#include "script/forth/ForthInterpreter.h"

namespace orrin::forth {

// The table is built from the same Ops.def list as the Op enum, so entry i belongs to the opcode
// whose underlying value is i, and the cast indexes it directly.
bool inlinable(Op op) {
    static constexpr bool kInlinable[] = {
#define ORRIN_FORTH_OP(name, inlinable) inlinable,
#include "script/forth/Ops.def"
    };
    return kInlinable[static_cast<size_t>(op)];
}

void pcode::execute(ForthInterpreter& forth) {
    throw ForthException(-21, name());
}

Cell pcode::body() {
    throw ForthException(-31, name() + "does not have a PFA");
}

void pcode::compile(std::vector<Instr>& code) {
    Instr instr(Op::ExecWord);
    instr.word = this;
    code.push_back(instr);
}

void pcode::store(ForthInterpreter&, const Cell&) {
    throw ForthException(-268, name());
}

PPrimitive::PPrimitive(std::string name, Op op) : pcode(std::move(name), WordType::Primitive), op_(op) {
    // The Exit after the opcode stops forth.run once the single primitive has run, because run is
    // given only the place to start.
    thunk_[0] = Instr(op);
    thunk_[1] = Instr(Op::Exit);
}

void PPrimitive::execute(ForthInterpreter& forth) {
    forth.run(thunk_);
}

void PPrimitive::compile(std::vector<Instr>& code) {
    code.push_back(Instr(op_));
}

void PNative::compile(std::vector<Instr>& code) {
    Instr instr(Op::Native);
    instr.native = function_;
    code.push_back(instr);
}

void PColonChild::execute(ForthInterpreter& forth) {
    // An empty code vector has no Exit for run to stop at, so the word throws instead of running.
    if (code.empty()) throw ForthException(-27, name());
    forth.run(code.data());
}

void PColonChild::compile(std::vector<Instr>& out) {
    Instr instr(Op::Call);
    instr.def = this;
    out.push_back(instr);
}

void PDoesChild::execute(ForthInterpreter& forth) {
    forth.push(Cell::dataAddress(memory, 0));
    // The address is pushed first, because the DOES> code starts doesOffset instructions into the
    // defining word's code and works on that address. Without a DOES> the word only pushes its
    // address.
    if (doesDefinition) forth.run(doesDefinition->code.data() + doesOffset);
}

void PDoesChild::compile(std::vector<Instr>& code) {
    Instr instr(Op::DoesChildRun);
    instr.word = this;
    code.push_back(instr);
}

void PConstantChild::execute(ForthInterpreter& forth) {
    forth.push(value);
}

void PConstantChild::compile(std::vector<Instr>& code) {
    // An integer constant is stored in the instruction as value. Any other Cell is referenced
    // through a pointer to this word's own const value.
    Instr instr(value.isInteger() ? Op::LitInt : Op::LitCell);
    if (value.isInteger())
        instr.value = value.rawInteger();
    else
        instr.cell = &value;
    code.push_back(instr);
}

void PValueChild::execute(ForthInterpreter& forth) {
    forth.push(memory.cell());
}

void PValueChild::compile(std::vector<Instr>& code) {
    Instr instr(Op::ValueFetch);
    instr.memory = &memory;
    code.push_back(instr);
}

void PValueChild::store(ForthInterpreter&, const Cell& value) {
    memory.cell() = value;
}

void FVocabularyChild::execute(ForthInterpreter& forth) {
    auto& order = forth.searchOrder();
    // With an empty search order the vocabulary becomes its only entry; otherwise it replaces just
    // the first wordlist and leaves the rest.
    if (order.empty())
        order.push_back(list);
    else
        order.front() = list;
}

void PCFA::execute(ForthInterpreter& forth) {
    // A host word needs an attached host; without one it throws instead of calling hostCall.
    if (!forth.host()) throw ForthException(-265, name());
    forth.host()->hostCall(hostId);
}

}  // namespace orrin::forth
