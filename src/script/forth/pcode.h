// Words and compiled code. Every word is a pcode object; colon definitions are
// compiled to a compact threaded form (Instr) that the interpreter's inner loop
// runs as one switch, so executing compiled code makes no virtual call per
// primitive.
#pragma once

#include "script/forth/Cell.h"
#include "script/forth/PMemory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orrin::forth {

class ForthInterpreter;
class PColonChild;
class Wordlist;

// Opcodes of compiled code, declared once in Ops.def: internal run-time
// operations, literals fused with the primitive after them, superinstructions
// for common pairs, and the primitives that built-in words compile to.
enum class Op : uint16_t {
#define ORRIN_FORTH_OP(name, inlinable) name,
#include "script/forth/Ops.def"
};

constexpr int kOpCount = 0
#define ORRIN_FORTH_OP(name, inlinable) +1
#include "script/forth/Ops.def"
    ;

// Whether an instruction behaves the same copied into another definition.
bool inlinable(Op op);

using NativeFunction = void (*)(ForthInterpreter&);

struct Instr {
    Op op;
    int32_t arg = 0;  // branch target index, local index, count ...
    union {
        int64_t value = 0;
        const Cell* cell;
        PColonChild* def;
        pcode* word;
        PUMemory* memory;
        NativeFunction native;
    };
    Instr() : op(Op::Halt) {}
    explicit Instr(Op o, int32_t a = 0) : op(o), arg(a) {}
};

enum class WordType : uint8_t { Primitive, Native, Colon, Does, Constant, Value, Vocabulary, Host };

// Kinds decide what the text interpreter does while compiling.
enum WordKind : int { KindOrdinary = 0, KindPrimitive = 1, KindImmediate = 2 };

class pcode {
public:
    pcode(std::string name, WordType type) : name_(std::move(name)), type_(type) {}
    virtual ~pcode() = default;

    // Runs the word (interpreting, EXECUTE of a word that has no threaded code).
    virtual void execute(ForthInterpreter& forth);
    // The word's parameter field; a word without one throws.
    virtual Cell body();
    // Appends what executing this word means to the definition being compiled.
    virtual void compile(std::vector<Instr>& code);
    // TO: stores into the word; a word without a store method throws -268.
    virtual void store(ForthInterpreter& forth, const Cell& value);

    const std::string& name() const { return name_; }
    WordType type() const { return type_; }

private:
    std::string name_;
    WordType type_;
};

// A built-in word implemented as one opcode of the inner loop.
class PPrimitive : public pcode {
public:
    PPrimitive(std::string name, Op op);
    void execute(ForthInterpreter& forth) override;
    void compile(std::vector<Instr>& code) override;
    Op op() const { return op_; }
    const Instr* thunk() const { return thunk_; }

private:
    Op op_;
    Instr thunk_[2];  // the opcode followed by Exit, for EXECUTE
};

// A built-in word implemented by a C++ function (defining words, parsing
// words, files, search order ...).
class PNative : public pcode {
public:
    PNative(std::string name, NativeFunction function)
        : pcode(std::move(name), WordType::Native), function_(function) {}
    void execute(ForthInterpreter& forth) override { function_(forth); }
    void compile(std::vector<Instr>& code) override;

private:
    NativeFunction function_;
};

class PColonChild : public pcode {
public:
    explicit PColonChild(std::string name) : pcode(std::move(name), WordType::Colon) {}
    void execute(ForthInterpreter& forth) override;
    void compile(std::vector<Instr>& code) override;
    // Installed when the definition is complete; never changes afterwards, so
    // running code may keep pointers into it.
    std::vector<Instr> code;
};

class PColonNonameChild : public PColonChild {
public:
    PColonNonameChild() : PColonChild(":NONAME") {}
};

// A CREATE child (also VARIABLE): pushes the address of its memory object and
// then runs the DOES> code if one was attached.
class PDoesChild : public pcode {
public:
    PDoesChild(std::string name, PHMemory* memory) : pcode(std::move(name), WordType::Does), memory(memory) {}
    void execute(ForthInterpreter& forth) override;
    Cell body() override { return Cell::dataAddress(memory, 0); }
    void compile(std::vector<Instr>& code) override;
    PHMemory* memory;
    PColonChild* doesDefinition = nullptr;
    int32_t doesOffset = 0;
};

class PConstantChild : public pcode {
public:
    PConstantChild(std::string name, Cell value)
        : pcode(std::move(name), WordType::Constant), value(value), memory_(this->name(), value) {}
    void execute(ForthInterpreter& forth) override;
    Cell body() override { return Cell::dataAddress(&memory_, 0); }
    void compile(std::vector<Instr>& code) override;
    const Cell value;

private:
    PIMemory memory_;
};

class PValueChild : public pcode {
public:
    PValueChild(std::string name, Cell value)
        : pcode(std::move(name), WordType::Value), memory(this->name(), value) {}
    void execute(ForthInterpreter& forth) override;
    Cell body() override { return Cell::dataAddress(&memory, 0); }
    void compile(std::vector<Instr>& code) override;
    void store(ForthInterpreter& forth, const Cell& value) override;
    PUMemory memory;
};

class FVocabularyChild : public pcode {
public:
    FVocabularyChild(std::string name, Wordlist* list)
        : pcode(std::move(name), WordType::Vocabulary), list(list) {}
    void execute(ForthInterpreter& forth) override;
    Wordlist* list;
};

// A host word: executing it calls the host with its id.
class PCFA : public pcode {
public:
    PCFA(std::string name, int32_t hostId) : pcode(std::move(name), WordType::Host), hostId(hostId) {}
    void execute(ForthInterpreter& forth) override;
    const int32_t hostId;
};

}  // namespace orrin::forth
