// The byte-code machine: runs prepared functions on one value stack, with
// script-to-script calls handled inside the loop (no native recursion), and
// native calls (and natives calling back into script) through execute().
#pragma once

#include "script/javascript/ESActivation.h"
#include "script/javascript/ESClass.h"
#include "script/javascript/FunctionCode.h"
#include "script/javascript/Opcode.h"
#include "script/javascript/Value.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orrin::js {

class ESContext;
class ESScriptFunction;

class Machine {
public:
    explicit Machine(ESContext& cx);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a script's top-level code with this = the global object.
    Value runScript(const CompiledScript& script);
    // Runs code compiled from eval's argument in the scope of the script
    // function that called eval.
    Value runEval(const CompiledScript& script);
    Value call(Value function, Value thisValue, std::span<const Value> args);
    Value construct(Value function, std::span<const Value> args);

    // A script function for compiled code (the Function constructor).
    ESScriptFunction* makeFunction(const CompiledScript& script, std::shared_ptr<const FunctionCode> code);

    int currentLine() const;
    std::string currentScriptName() const;
    // Where the exception being propagated was raised.
    int raiseLine() const { return raiseLine_; }
    const std::string& raiseScript() const { return raiseScript_; }
    // Work done by a native on behalf of the running script: `units`
    // elements or characters spend as many instructions of the budget.
    void spend(uint64_t units);
    // True while script code (or a native it called) is running.
    bool running() const { return !frames_.empty() || nativeDepth_ > 0; }

    void trace(Tracer& tracer);
    // Frames are never reallocated while running; call before running.
    void reserveFrames(uint32_t maxCallDepth);

    static constexpr size_t kStackCapacity = size_t(1) << 19;  // values
    static constexpr int kMaxNativeDepth = 180;

private:
    struct Frame {
        PreparedCode* code;
        const uint8_t* ip;  // the instruction being run
        Value* args;
        Value* locals;
        Value* base;    // bottom of the operand stack
        Value* result;  // where the caller wants the result
        ESScriptFunction* callee;
        Value thisValue;
        ESActivation* activation;  // own variables on the heap, or a scope link
        ESActivation* scope;       // the callee's enclosing activation
        uint32_t argc;
        uint32_t handlerBase;
        uint32_t withBase;
        uint32_t evalWithBase;  // eval code: `with` objects of the caller count too
        bool constructing;
        bool returnsToNative;
        bool evalCode;
    };
    struct Handler {
        uint32_t frame;
        uint32_t target;
        Value* sp;
        uint32_t withDepth;
    };
    // A variable found by name at run time: a slot, or a property.
    struct Reference {
        Value* slot = nullptr;
        ESClass* object = nullptr;
        NameId name = 0;
    };

    friend class ESContext;

    PreparedCode* prepare(const CompiledScript& script, std::shared_ptr<const FunctionCode> code);
    PreparedCode* child(PreparedCode* parent, uint32_t constant);
    Value execute(size_t entryFrame);
    Value loop(size_t entryFrame);
    bool unwind(Value thrown, size_t entryFrame);
    void enterEntry(size_t entryFrame);
    // The top-level code of a script, or of an eval inside the current frame.
    Value runMain(const CompiledScript& script, bool isEval);
    // A call or `new` made by native code.
    Value enterFromNative(Value function, Value thisValue, std::span<const Value> args, bool isNew);
    void leaveTo(size_t entryFrame, Value* sp);

    // Call set-up shared by the loop and the host entry points. For a
    // script callee pushes a frame and returns true; for a native calls it
    // and stores the result at `result`, returns false.
    bool invoke(Value callee, Value thisValue, Value* argv, uint32_t argc, Value* result, bool construct);
    // The TypeError message for calling `callee` (with `new` when
    // `construct`), or null when it is a function.
    static const char* callError(Value callee, bool construct);
    void pushFrame(ESScriptFunction* fn, Value thisValue, Value* argv, uint32_t argc, Value* result,
                   bool construct);
    void pushScriptFrame(PreparedCode* code, Value* base, Value* result, bool evalCode);
    ESActivation* frameScope(Frame& frame);

    Value getProperty(Value base, Value key);
    Value getNamed(Value base, NameId name);
    void putProperty(Value base, Value key, Value value);
    void putNamed(Value base, NameId name, Value value);
    Value getGlobal(NameId name, bool forTypeof);
    Reference resolveDynamic(NameId name, ESClass*& withObject);
    Value getDynamic(NameId name, bool forTypeof, ESClass** thisObject);
    void putDynamic(NameId name, Value value);
    bool deleteDynamic(NameId name);
    Value* upSlot(uint8_t depth, uint16_t slot, bool argument);
    ESEnumerator* enumerate(Value object);
    bool nextKey(ESEnumerator* e, Value& key);
    Value add(Value a, Value b);
    Value concat(Value a, Value b);
    bool lessThan(Value a, Value b, bool& undefinedResult);
    Value arithmetic(Op op, Value a, Value b);
    Value typeOfValue(Value v);
    Value makeArguments(Frame& frame, Value* argv, uint32_t argc);
    [[noreturn]] void fatal(const std::string& message);
    void safePoint();
    void noteRaise();

    ESContext& cx_;
    Value* stack_;
    Value* stackEnd_;
    Value* sp_;  // top of the stack as of the current instruction
    std::vector<Frame> frames_;
    std::vector<Handler> handlers_;
    std::vector<ESClass*> withs_;
    int64_t budget_ = INT64_MAX;
    int nativeDepth_ = 0;
    bool raisePending_ = false;
    int raiseLine_ = 0;
    std::string raiseScript_;
    Value typeNames_[7];
};

}  // namespace orrin::js
