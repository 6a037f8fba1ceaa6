/*
 * Runs compiled bytecode on one value stack and a vector of frames that never reallocates. The
 * entry points runScript, runEval, call and construct push a frame and call execute, which runs
 * loop until that frame returns. execute also turns C++ exceptions into script values and resumes
 * at a handler recorded by TRY when one belongs to this run. PreparedCode pairs a FunctionCode
 * with its constants as Values and prepares nested functions lazily; frames whose variables
 * outlive the call keep them in a heap ESActivation. loop caches ip and sp in locals and must SYNC
 * them before anything that can throw, allocate, collect or call out, because the collector traces
 * the stack only up to sp_ and line numbers come from the frame's ip.
 */
#include "script/javascript/Machine.h"

#include "script/javascript/ESArguments.h"
#include "script/javascript/ESContext.h"
#include "script/javascript/Opcode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace orrin::js {

namespace {

// Room a frame may use above its compiler-computed depth: the compound
// assignments keep one intermediate value on the stack while they convert.
constexpr uint32_t kFrameSlack = 4;

// Operands are little-endian: bytes 0x34 then 0x12 read as 0x1234.
inline uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// A hole in an array's dense storage is an Internal value with no cell; GETX and PUTX leave holes
// to the slow path.
inline bool isHole(const Value& v) {
    return v.tag() == Tag::Internal && !v.asCell();
}

// fmod keeps the dividend's sign, so -7 % 3 is -1, and a zero divisor gives NaN.
inline double jsMod(double a, double b) {
    return std::fmod(a, b);
}

// Handles the common tags inline: a number is false when 0, -0 or NaN (NaN fails v == v); strings
// and any other tag go to ESContext::toBoolean.
inline bool truthy(const Value& v) {
    switch (v.tag()) {
        case Tag::Boolean:
            return v.asBoolean();
        case Tag::Number:
            return v.asNumber() != 0 && v.asNumber() == v.asNumber();
        case Tag::Undefined:
        case Tag::Null:
            return false;
        case Tag::Object:
            return true;
        default:
            return ESContext::toBoolean(v);
    }
}

}  // namespace

// --- prepared code and activations --------------------------------------------

PreparedCode::PreparedCode(std::shared_ptr<const FunctionCode> code)
    : code_(std::move(code)),
      parameterCount_(code_->parameterCount()),
      localCount_(code_->localCount()),
      maxStack_(uint32_t(std::max(code_->maxStack, 0))) {
    // One slot per constant so child() can index by constant number; only Function constants ever
    // fill theirs, on first use.
    children.resize(code_->constants.size(), nullptr);
}

// Keeps alive the string constants prepare created and every nested function already prepared.
void PreparedCode::trace(Tracer& tracer) {
    tracer.markAll(constants);
    for (PreparedCode* c : children) tracer.mark(c);
}

// Slots hold the parameters first, then the locals. Locals are searched before parameters, each
// from the last name back, so a later name with the same id wins. A link activation made by
// frameScope has no code and always answers null.
Value* ESActivation::findVariable(NameId name) {
    if (!code) return nullptr;
    const FunctionCode& fc = code->code();
    for (size_t i = fc.localNames.size(); i > 0; --i)
        if (fc.localNames[i - 1] == name) return &slots[fc.parameterNames.size() + i - 1];
    for (size_t i = fc.parameterNames.size(); i > 0; --i)
        if (fc.parameterNames[i - 1] == name) return &slots[i - 1];
    return nullptr;
}

// Marks the enclosing activation, the code and every slot, so captured variables stay reachable as
// long as any closure over them.
void ESActivation::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    tracer.mark(parent);
    tracer.mark(code);
    tracer.markAll(slots);
}

// The key snapshot and the enumerated object stay alive while the enumerator sits on the stack.
void ESEnumerator::trace(Tracer& tracer) {
    tracer.mark(object);
    tracer.markAll(keys);
}

// --- machine ------------------------------------------------------------------

Machine::Machine(ESContext& cx) : cx_(cx) {
    // Zeroed memory is a stack of undefined values; pages are only touched
    // as deep as scripts actually go.
    stack_ = static_cast<Value*>(std::calloc(kStackCapacity, sizeof(Value)));
    // A failed calloc reports out of memory the usual way; the constructor makes no partial
    // machine.
    if (!stack_) throw std::bad_alloc();
    stackEnd_ = stack_ + kStackCapacity;
    sp_ = stack_;
    // Reserved once so frames_ never reallocates and pointers into it stay valid.
    reserveFrames(cx_.maxCallDepth());
    const char* names[] = {"undefined", "object", "boolean", "number", "string", "function", "??"};
    for (int i = 0; i < 7; ++i) typeNames_[i] = Value::name(cx_.intern(names[i]));
}

Machine::~Machine() {
    std::free(stack_);
}

// Only the stack below sp_ is live; this is why the loop syncs sp_ before anything that may
// collect.
void Machine::trace(Tracer& tracer) {
    for (Value* v = stack_; v < sp_; ++v) tracer.mark(*v);
    for (const Frame& f : frames_) {
        tracer.mark(f.code);
        tracer.mark(f.callee);
        tracer.mark(f.thisValue);
        tracer.mark(f.activation);
        tracer.mark(f.scope);
    }
    for (ESClass* w : withs_) tracer.mark(w);
}

// execute passes ESFatalError straight through without looking for a handler, so script catch
// blocks never see it.
void Machine::fatal(const std::string& message) {
    throw ESFatalError(message, currentScriptName(), currentLine());
}

// Collects, then stops the run when the surviving data is still within 1/64 of the memory limit.
void Machine::safePoint() {
    cx_.collectGarbage();
    if (cx_.heap().overMemoryLimit()) fatal("out of memory");
}

// lines has one entry per code byte, indexed by the offset of the frame's saved ip, so the answer
// is only as current as the last SYNC. No frames, or an offset past the table, give 0.
int Machine::currentLine() const {
    if (frames_.empty()) return 0;
    const Frame& f = frames_.back();
    const FunctionCode& fc = f.code->code();
    size_t at = size_t(f.ip - fc.code.data());
    return at < fc.lines.size() ? int(fc.lines[at]) : 0;
}

std::string Machine::currentScriptName() const {
    return frames_.empty() ? std::string() : frames_.back().code->scriptName;
}

// Only the first raise is recorded: rethrows while the same exception unwinds keep its line.
// unwind clears the flag once a handler takes the exception, and the outermost entry clears it
// too.
void Machine::noteRaise() {
    if (raisePending_) return;
    raisePending_ = true;
    raiseLine_ = currentLine();
    raiseScript_ = currentScriptName();
}

// Number and Name constants become Values directly, interned strings become names, other strings
// become heap strings; function constants get an undefined placeholder because child() makes their
// code on demand.
PreparedCode* Machine::prepare(const CompiledScript& script, std::shared_ptr<const FunctionCode> code) {
    PreparedCode* p = cx_.make<PreparedCode>(std::move(code));
    p->scriptName = script.name;
    const FunctionCode& fc = p->code();
    p->constants.reserve(fc.constants.size());
    for (const Constant& c : fc.constants) {
        switch (c.kind) {
            case Constant::Kind::Number:
                p->constants.push_back(Value::number(c.number));
                break;
            case Constant::Kind::Name:
                p->constants.push_back(Value::name(c.name));
                break;
            case Constant::Kind::String:
                p->constants.push_back(c.interned ? Value::name(c.name) : cx_.newString(c.text));
                break;
            case Constant::Kind::Function:
                p->constants.push_back(Value());
                break;
        }
    }
    return p;
}

PreparedCode* Machine::child(PreparedCode* parent, uint32_t constant) {
    PreparedCode*& slot = parent->children[constant];
    if (!slot) {
        CompiledScript owner;
        owner.name = parent->scriptName;
        slot = prepare(owner, parent->code().constants[constant].function);
    }
    return slot;
}

// The prepared code is rooted while the function cell is allocated; after that the function holds
// it. The function has no enclosing scope.
ESScriptFunction* Machine::makeFunction(const CompiledScript& script,
                                        std::shared_ptr<const FunctionCode> code) {
    PreparedCode* p = prepare(script, std::move(code));
    Rooted keep(cx_, Value::internal(p));
    return cx_.make<ESScriptFunction>(cx_.functionPrototype(), p, nullptr);
}

// The activation that closures made in `frame` capture: its own, or a link
// that carries the enclosing scope when its variables are not captured.
ESActivation* Machine::frameScope(Frame& frame) {
    // A frame without its own activation gets a link with no code and no slots whose parent is the
    // frame's scope. Lookups pass through it to the parent. It is made at most once per frame.
    if (!frame.activation) frame.activation = cx_.make<ESActivation>(frame.scope, nullptr, 0);
    return frame.activation;
}

// --- frames -------------------------------------------------------------------

void Machine::pushFrame(ESScriptFunction* fn, Value thisValue, Value* argv, uint32_t argc, Value* result,
                        bool construct) {
    // Counts every frame on the machine, script and eval frames included, so too deep a recursion
    // is a catchable RangeError.
    if (frames_.size() >= cx_.maxCallDepth()) cx_.throwRangeError("too much recursion");
    PreparedCode* code = fn->prepared();
    const FunctionCode& fc = code->code();
    uint32_t params = code->parameterCount(), locals = code->localCount();
    // Arguments stay where the caller pushed them. Example: f(a, b, c) called with one argument
    // takes 3 argument slots and fills the last two with undefined; called with five it takes 5,
    // and the locals start after the fifth.
    uint32_t argSlots = std::max(argc, params);
    Value* localBase = argv + argSlots;
    Value* base = localBase + locals;
    // Running out of machine stack is fatal, not a script error.
    if (base + code->maxStack() + kFrameSlack > stackEnd_) fatal("virtual machine stack too small");
    for (uint32_t i = argc; i < params; ++i) argv[i] = Value();
    for (uint32_t i = 0; i < locals; ++i) localBase[i] = Value();
    // A null or undefined this becomes the global object; other primitives are wrapped by
    // toObject.
    if (thisValue.isNullish())
        thisValue = Value::object(cx_.global());
    else if (!thisValue.isObject())
        thisValue = Value::object(cx_.toObject(thisValue));

    Frame f{};
    f.code = code;
    f.ip = fc.code.data();
    f.args = argv;
    f.locals = localBase;
    f.base = base;
    f.result = result;
    f.callee = fn;
    f.thisValue = thisValue;
    f.scope = fn->scope();
    f.argc = argc;
    // Where this frame's handlers and with objects begin, so returning or unwinding can cut them
    // back to what the caller had.
    f.handlerBase = uint32_t(handlers_.size());
    f.withBase = f.evalWithBase = uint32_t(withs_.size());
    f.constructing = construct;
    if (fc.hasCapturedVariables || fc.usesDynamicScope || fc.argumentsLocal >= 0) {
        // Kept beyond the call (closures, or an `arguments` object whose
        // elements are the parameters): the variables move to the heap.
        ESActivation* a = cx_.make<ESActivation>(fn->scope(), code, params + locals);
        // Only the parameter slots are copied; arguments beyond the parameter count stay on the
        // stack, where makeArguments reads them.
        std::copy(argv, argv + params, a->slots.begin());
        f.activation = a;
        // From here A and L address the heap copy, so loads and stores in this frame no longer
        // touch the stack slots.
        f.args = a->slots.data();
        f.locals = f.args + params;
    }
    frames_.push_back(f);
    sp_ = base;  // the new frame starts with an empty operand stack
    if (fc.argumentsLocal >= 0) {
        Frame& top = frames_.back();
        // Made after the push, when the frame's activation is final; the arguments object is given
        // that activation.
        top.locals[fc.argumentsLocal] = makeArguments(top, argv, argc);
    }
}

// pushScriptFrame allows kMaxNativeDepth frames beyond the call depth, and the reserve covers that
// plus a margin.
void Machine::reserveFrames(uint32_t maxCallDepth) {
    // Frames never move while scripts run: natives may hold on to them.
    frames_.reserve(size_t(maxCallDepth) + kMaxNativeDepth + 8);
}

// Top-level and eval code have no arguments: args and locals share base, and the operand stack
// starts after the locals.
void Machine::pushScriptFrame(PreparedCode* code, Value* base, Value* result, bool evalCode) {
    // This limit is kMaxNativeDepth frames above the one pushFrame applies.
    if (frames_.size() >= cx_.maxCallDepth() + size_t(kMaxNativeDepth))
        cx_.throwRangeError("too much recursion");
    const FunctionCode& fc = code->code();
    // Declared globals exist before the first statement runs, undefined and not deletable; names
    // already present keep their values. Eval code skips this.
    if (!evalCode) {
        ESClass* global = cx_.global();
        for (NameId name : fc.globalVariableNames)
            if (!global->hasProperty(cx_, name)) global->defineOwn(name, Value(), kDontDelete);
    }
    uint32_t locals = code->localCount();
    if (base + locals + code->maxStack() + kFrameSlack > stackEnd_) fatal("virtual machine stack too small");
    for (uint32_t i = 0; i < locals; ++i) base[i] = Value();
    Frame f{};
    f.code = code;
    f.ip = fc.code.data();
    f.args = base;
    f.locals = base;
    f.base = base + locals;
    f.result = result;
    f.thisValue = Value::object(cx_.global());
    f.handlerBase = uint32_t(handlers_.size());
    f.withBase = f.evalWithBase = uint32_t(withs_.size());
    // RET of this frame leaves loop and returns to runMain instead of resuming a caller.
    f.returnsToNative = true;
    f.evalCode = evalCode;
    // Eval runs with the caller's this and reaches its variables through the caller's activation,
    // which frameScope creates if needed. evalWithBase is the caller's withBase, so dynamic
    // lookups in eval also search the with objects the caller pushed.
    if (evalCode && !frames_.empty()) {
        Frame& caller = frames_.back();
        f.thisValue = caller.thisValue;
        f.scope = frameScope(caller);
        f.evalWithBase = caller.withBase;
    }
    // Only captured variables move top-level code onto the heap; its declared vars already live on
    // the global object.
    if (fc.hasCapturedVariables) {
        ESActivation* a = cx_.make<ESActivation>(f.scope, code, locals);
        f.activation = a;
        f.args = f.locals = a->slots.data();
    }
    frames_.push_back(f);
    sp_ = f.base;
}

// Defines one enumerable indexed property per argument, then length and callee as non-enumerable.
// mapped is how many arguments have a matching parameter: f(a) called with three gives 1.
Value Machine::makeArguments(Frame& frame, Value* argv, uint32_t argc) {
    const uint32_t mapped = std::min(argc, frame.code->parameterCount());
    ESClass* a = cx_.make<ESArguments>(cx_.objectPrototype(), frame.activation, mapped);
    for (uint32_t i = 0; i < argc; ++i) a->defineOwn(cx_.indexName(i), argv[i], 0);
    a->defineOwn(cx_.common().length, Value::number(argc), kDontEnum);
    a->defineOwn(cx_.common().callee, Value::object(frame.callee), kDontEnum);
    return Value::object(a);
}

// null means callable: only script and native functions pass. Otherwise the message depends on
// whether it was new and whether the callee is an object at all.
const char* Machine::callError(Value callee, bool construct) {
    if (callee.isObject()) {
        ObjectKind kind = callee.asObject()->kind();
        if (kind == ObjectKind::ScriptFunction || kind == ObjectKind::NativeFunction) return nullptr;
    }
    if (construct) return "new must be given a constructor object";
    return callee.isObject() ? "not a function object" : "can only call function objects";
}

// Returns true when a script frame was pushed and the caller must run it, false when a native
// already wrote *result. new on a script function makes the object first: its prototype comes from
// the function, else Object.prototype, and it gets its own non-enumerable constructor property.
bool Machine::invoke(Value callee, Value thisValue, Value* argv, uint32_t argc, Value* result,
                     bool construct) {
    if (const char* error = callError(callee, construct)) cx_.throwTypeError(error);
    ESClass* o = callee.asObject();
    if (o->kind() == ObjectKind::ScriptFunction) {
        auto* fn = static_cast<ESScriptFunction*>(o);
        if (construct) {
            ESClass* proto = fn->prototypeObject(cx_);
            ESClass* object = cx_.make<ESClass>(proto ? proto : cx_.objectPrototype());
            object->defineOwn(cx_.common().constructor, callee, kDontEnum);
            thisValue = Value::object(object);
        }
        pushFrame(fn, thisValue, argv, argc, result, construct);
        return true;
    }
    if (o->kind() == ObjectKind::NativeFunction) {
        auto* fn = static_cast<ESNativeFunction*>(o);
        Arguments args(argv, argc, fn);
        if (construct) {
            // A native needs the constructor flag and an owner to be used with new, and an owner
            // that makes nothing is a TypeError too.
            if (!fn->isConstructor() || !fn->owner())
                cx_.throwTypeError("new must be given a constructor object");
            ESClass* made = fn->owner()->construct(cx_, fn->descriptor(), args);
            if (!made) cx_.throwTypeError("failed to generate an object");
            *result = Value::object(made);
        } else {
            *result = fn->owner() ? fn->owner()->callMethod(cx_, fn->descriptor(), thisValue, args) : Value();
        }
        return false;
    }
    cx_.throwTypeError("not a function object");  // not reached: callError() lets only functions through
}

// --- entry points ---------------------------------------------------------------

namespace {

// Restores the machine when an entry point is left by an exception.
struct EntryGuard {
    // Counts nested entries into the machine. Passing kMaxNativeDepth is a RangeError before
    // anything is pushed, and the destructor undoes the count on every way out.
    int& depth;
    explicit EntryGuard(int& d, int limit, ESContext& cx) : depth(d) {
        if (depth >= limit) cx.throwRangeError("too much recursion");
        ++depth;
    }
    ~EntryGuard() { --depth; }
};

}  // namespace

void Machine::enterEntry(size_t entryFrame) {
    // Only the outermost entry (the host's) starts a new budget; entry
    // guards have already counted this one.
    if (entryFrame == 0 && nativeDepth_ == 1) {
        // A budget of 0 means no limit, and larger ones are clamped so the signed counter cannot
        // wrap.
        uint64_t budget = cx_.instructionBudget();
        budget_ = budget ? int64_t(std::min<uint64_t>(budget, INT64_MAX)) : INT64_MAX;
        // A fresh run must not inherit the line of an earlier run's raise.
        raisePending_ = false;
    }
}

// Drops the frames from entryFrame up, together with their handlers and with objects, and restores
// the stack top. When no frame was pushed, only the stack top changes.
void Machine::leaveTo(size_t entryFrame, Value* sp) {
    if (entryFrame < frames_.size()) {
        handlers_.resize(frames_[entryFrame].handlerBase);
        withs_.resize(frames_[entryFrame].withBase);
        frames_.resize(entryFrame);
    }
    sp_ = sp;
}

Value Machine::runScript(const CompiledScript& script) {
    return runMain(script, false);
}

Value Machine::runEval(const CompiledScript& script) {
    return runMain(script, true);
}

// entrySp first holds the prepared code, keeping it rooted while pushScriptFrame allocates. Later
// it is the frame's result slot, where RET writes the value returned here.
Value Machine::runMain(const CompiledScript& script, bool isEval) {
    EntryGuard guard(nativeDepth_, kMaxNativeDepth, cx_);
    Value* entrySp = sp_;
    size_t entryFrame = frames_.size();
    enterEntry(entryFrame);  // eval always runs inside a frame: no new budget
    PreparedCode* code = prepare(script, script.main);
    *entrySp = Value::internal(code);  // rooted while the frame is set up
    sp_ = entrySp + 1;
    try {
        pushScriptFrame(code, entrySp + 1, entrySp, isEval);
    } catch (...) {
        sp_ = entrySp;
        throw;
    }
    Value r = execute(entryFrame);
    sp_ = entrySp;
    return r;
}

Value Machine::call(Value function, Value thisValue, std::span<const Value> args) {
    return enterFromNative(function, thisValue, args, false);
}

Value Machine::construct(Value function, std::span<const Value> args) {
    return enterFromNative(function, Value(), args, true);
}

// The callee and this are written below the arguments so the collector sees them during the call.
// A native callee finishes inside invoke and its result is read from entrySp at once.
Value Machine::enterFromNative(Value function, Value thisValue, std::span<const Value> args, bool isNew) {
    EntryGuard guard(nativeDepth_, kMaxNativeDepth, cx_);
    Value* entrySp = sp_;
    size_t entryFrame = frames_.size();
    enterEntry(entryFrame);
    // The stack holds the callee, then `this` for a call, then the arguments.
    size_t header = isNew ? 1 : 2;
    // Too little machine stack for the arguments is fatal.
    if (entrySp + args.size() + header > stackEnd_) fatal("virtual machine stack too small");
    entrySp[0] = function;
    if (!isNew) entrySp[1] = thisValue;
    Value* argv = entrySp + header;
    std::copy(args.begin(), args.end(), argv);
    sp_ = argv + args.size();
    try {
        if (!invoke(function, thisValue, argv, uint32_t(args.size()), entrySp, isNew)) {
            Value r = *entrySp;
            sp_ = entrySp;
            return r;
        }
    } catch (...) {
        sp_ = entrySp;
        throw;
    }
    // Makes this frame's return leave loop and come back here instead of resuming the native's
    // caller.
    frames_.back().returnsToNative = true;
    Value r = execute(entryFrame);
    sp_ = entrySp;
    return r;
}

// Runs until the frame at `entryFrame` returns. Exceptions are caught here,
// unwound to a handler of this run when there is one, and otherwise passed
// on with the machine restored to how the caller left it.
Value Machine::execute(size_t entryFrame) {
    // Leaving by an exception restores the stack top to the entry frame's result slot, as the
    // entry point left it. After a successful unwind the loop restarts at the handler.
    Value* entrySp = frames_[entryFrame].result;
    for (;;) {
        Value thrown;
        try {
            return loop(entryFrame);
        } catch (ESException& e) {
            noteRaise();
            thrown = e.value();
            if (unwind(thrown, entryFrame)) continue;
            leaveTo(entryFrame, entrySp);
            throw;
        } catch (const ESSyntaxError& e) {
            noteRaise();
            thrown = Value::object(cx_.newError(ErrorKind::SyntaxError, e.syntaxMessage()));
            if (unwind(thrown, entryFrame)) continue;
            leaveTo(entryFrame, entrySp);
            throw ESException(thrown, "SyntaxError: " + e.syntaxMessage());
        } catch (const ESFatalError&) {
            leaveTo(entryFrame, entrySp);
            throw;
        } catch (const std::bad_alloc&) {
            std::string script = currentScriptName();
            int line = currentLine();
            leaveTo(entryFrame, entrySp);
            throw ESFatalError("out of memory", script, line);
        } catch (const std::exception& e) {
            // Failures of the environment's own code (a file that cannot be
            // read...) become script errors the script may catch.
            noteRaise();
            thrown = Value::object(cx_.newError(ErrorKind::Error, e.what()));
            if (unwind(thrown, entryFrame)) continue;
            leaveTo(entryFrame, entrySp);
            throw ESException(thrown, std::string("Error: ") + e.what());
        } catch (...) {
            leaveTo(entryFrame, entrySp);
            throw;
        }
    }
}

// Takes only a handler that belongs to a frame of this run; handlers of outer runs are left for
// their own execute. It pops the frames and with objects above the handler, restores the saved
// stack top, pushes the thrown value and resumes at the catch target.
bool Machine::unwind(Value thrown, size_t entryFrame) {
    if (handlers_.empty() || handlers_.back().frame < entryFrame) return false;
    Handler h = handlers_.back();
    handlers_.pop_back();
    frames_.resize(h.frame + 1);
    withs_.resize(h.withDepth);
    Frame& f = frames_.back();
    Value* sp = h.sp;
    *sp++ = thrown;
    sp_ = sp;
    f.ip = f.code->code().code.data() + h.target;
    // Handled: the next raise records its own line.
    raisePending_ = false;
    return true;
}

// --- property access ------------------------------------------------------------

namespace {

// Own tables along the chain; objects with special properties answer for
// themselves and the rest of their chain.
inline Value lookupNamed(ESContext& cx, ESClass* o, NameId name) {
    // Reads own tables directly up the chain. The first object with special properties answers for
    // itself and everything after it; the chain's end gives undefined.
    for (;;) {
        if (o->hasSpecialProperties()) return o->get(cx, name);
        if (const Property* p = o->findOwn(name)) return p->value;
        o = o->prototype();
        if (!o) return Value();
    }
}

// An existing own property is assigned in place, and silently kept when read-only; everything
// else, including adding a property, goes through put.
inline void storeNamed(ESContext& cx, ESClass* o, NameId name, Value value) {
    if (!o->hasSpecialProperties()) {
        if (Property* p = o->findOwn(name)) {
            if (!(p->attributes & kReadOnly)) p->value = value;
            return;
        }
    }
    o->put(cx, name, value);
}

}  // namespace

// Primitives read from their prototype without being wrapped; a string's length is answered
// directly. Name values are interned strings and behave as strings.
Value Machine::getNamed(Value base, NameId name) {
    switch (base.tag()) {
        case Tag::Object:
            return lookupNamed(cx_, base.asObject(), name);
        case Tag::String:
        case Tag::Name:
            if (name == cx_.common().length) return Value::number(double(cx_.stringView(base).size()));
            return lookupNamed(cx_, cx_.stringPrototype(), name);
        case Tag::Number:
            return lookupNamed(cx_, cx_.numberPrototype(), name);
        case Tag::Boolean:
            return lookupNamed(cx_, cx_.booleanPrototype(), name);
        case Tag::Undefined:
            cx_.throwTypeError("can't convert undefined to an object");
        case Tag::Null:
            cx_.throwTypeError("can't convert null to an object");
        case Tag::Internal:
            break;
    }
    // Internal values are not property holders.
    cx_.throwTypeError("tos isn't a property object");
}

Value Machine::getProperty(Value base, Value key) {
    if (base.isObject()) {
        ESClass* o = base.asObject();
        if (key.isNumber()) {
            double d = key.asNumber();
            auto i = uint32_t(d);
            // 2^32 - 1 is not an array index, so it is read as a name.
            if (double(i) == d && i != UINT32_MAX) return o->getIndex(cx_, i);
        }
        return lookupNamed(cx_, o, cx_.toPropertyName(key));
    }
    if (base.isString() && key.isNumber()) {
        std::u16string_view s = cx_.stringView(base);
        double d = key.asNumber();
        auto i = size_t(d);
        // An index inside a primitive string gives a one-character string; anything else falls
        // through to the named lookup.
        if (d >= 0 && double(i) == d && i < s.size()) return cx_.singleCharacter(s[i]);
    }
    // For null or undefined, getNamed throws the conversion TypeError before the key is converted.
    if (base.isNullish()) return getNamed(base, 0);
    return getNamed(base, cx_.toPropertyName(key));
}

void Machine::putNamed(Value base, NameId name, Value value) {
    switch (base.tag()) {
        case Tag::Object:
            storeNamed(cx_, base.asObject(), name, value);
            return;
        case Tag::Undefined:
            cx_.throwTypeError("can't convert undefined to an object");
        case Tag::Null:
            cx_.throwTypeError("can't convert null to an object");
        default:
            cx_.toObject(base)->put(cx_, name, value);
            return;  // a temporary wrapper
    }
}

void Machine::putProperty(Value base, Value key, Value value) {
    if (base.isObject() && key.isNumber()) {
        double d = key.asNumber();
        auto i = uint32_t(d);
        if (double(i) == d && i != UINT32_MAX) {
            base.asObject()->putIndex(cx_, i, value);
            return;
        }
    }
    // putNamed throws for null and undefined, so the key is not converted first.
    if (base.isNullish()) putNamed(base, 0, value);
    putNamed(base, cx_.toPropertyName(key), value);
}

// Own global properties are read at once; hasProperty covers inherited and special ones. An
// undeclared name is undefined under typeof and a ReferenceError otherwise, e.g. "foo is not
// defined".
Value Machine::getGlobal(NameId name, bool forTypeof) {
    ESClass* g = cx_.global();
    if (const Property* p = g->findOwn(name)) return p->value;
    if (g->hasProperty(cx_, name)) return g->get(cx_, name);
    if (forTypeof) return Value();
    cx_.throwError(ErrorKind::ReferenceError, cx_.toUtf8(Value::name(name)) + " is not defined");
}

// Searches the with objects from the innermost, then this frame's locals and parameters, then the
// enclosing activations, and falls back to the global object. Eval code skips its own slots
// because they are hidden temporaries. The result holds a slot or an object to read and write
// through.
Machine::Reference Machine::resolveDynamic(NameId name, ESClass*& withObject) {
    Frame& f = frames_.back();
    withObject = nullptr;
    size_t low = f.evalCode ? f.evalWithBase : f.withBase;
    for (size_t i = withs_.size(); i > low; --i) {
        if (withs_[i - 1]->hasProperty(cx_, name)) {
            withObject = withs_[i - 1];
            return {nullptr, withObject, name};
        }
    }
    if (!f.evalCode) {
        const FunctionCode& fc = f.code->code();
        for (size_t i = fc.localNames.size(); i > 0; --i)
            if (fc.localNames[i - 1] == name) return {&f.locals[i - 1], nullptr, name};
        for (size_t i = fc.parameterNames.size(); i > 0; --i)
            if (fc.parameterNames[i - 1] == name) return {&f.args[i - 1], nullptr, name};
    }
    for (ESActivation* a = f.scope; a; a = a->parent)
        if (Value* slot = a->findVariable(name)) return {slot, nullptr, name};
    return {nullptr, cx_.global(), name};
}

// thisObject receives the with object that held the name, so CALLW can call it as a method of that
// object.
Value Machine::getDynamic(NameId name, bool forTypeof, ESClass** thisObject) {
    ESClass* withObject;
    Reference r = resolveDynamic(name, withObject);
    if (thisObject) *thisObject = withObject;
    if (r.slot) return *r.slot;
    if (withObject) return withObject->get(cx_, name);
    return getGlobal(name, forTypeof);
}

void Machine::putDynamic(NameId name, Value value) {
    ESClass* withObject;
    Reference r = resolveDynamic(name, withObject);
    if (r.slot)
        *r.slot = value;
    else
        r.object->put(cx_, name, value);
}

// A name bound to a variable slot cannot be deleted and gives false; a property of a with object
// or of the global object is deleted.
bool Machine::deleteDynamic(NameId name) {
    ESClass* withObject;
    Reference r = resolveDynamic(name, withObject);
    if (r.slot) return false;
    return r.object->deleteProperty(cx_, name);
}

// Depth 1 is the function's own enclosing activation, and each further level goes one parent up.
// Locals come after the parameters, so local n is slot parameterCount + n. Bad operands are fatal
// compiler errors.
Value* Machine::upSlot(uint8_t depth, uint16_t slot, bool argument) {
    Frame& f = frames_.back();
    ESActivation* a = f.scope;
    for (int d = 1; d < depth && a; ++d) a = a->parent;
    if (!a || !a->code)
        throw ESFatalError("compiler error: no enclosing activation", currentScriptName(), currentLine());
    size_t index = argument ? slot : a->code->parameterCount() + slot;
    if (index >= a->slots.size())
        throw ESFatalError("compiler error: enclosing variable out of range", currentScriptName(),
                           currentLine());
    return &a->slots[index];
}

// --- for-in ---------------------------------------------------------------------

ESEnumerator* Machine::enumerate(Value value) {
    // null and undefined give an enumerator with no object, which NEXT finishes at once.
    if (value.isNullish()) return cx_.make<ESEnumerator>(nullptr);
    ESClass* object = cx_.toObject(value);
    ESEnumerator* e = cx_.make<ESEnumerator>(object);
    // Own keys first, then inherited ones not shadowed by anything nearer.
    std::vector<ESClass*> chain;
    // The chain is collected first so each level can check all nearer objects.
    for (ESClass* o = object; o; o = o->prototype()) chain.push_back(o);
    std::unordered_set<NameId> seen;
    // Example: own a, prototype a and b gives a then b. A nearer own property hides an inherited
    // key even when it is not enumerable, because findOwn is checked as well as seen.
    for (size_t level = 0; level < chain.size(); ++level) {
        size_t from = e->keys.size();
        chain[level]->ownEnumerableKeys(cx_, e->keys);
        if (level == 0) {
            for (size_t i = from; i < e->keys.size(); ++i)
                if (e->keys[i].isName()) seen.insert(e->keys[i].asName());
            continue;
        }
        size_t out = from;
        for (size_t i = from; i < e->keys.size(); ++i) {
            Value k = e->keys[i];
            // Only name keys are checked for shadowing; other keys are kept as they come.
            if (k.isName()) {
                NameId n = k.asName();
                bool shadowed = seen.count(n) != 0;
                for (size_t nearer = 0; !shadowed && nearer < level; ++nearer)
                    shadowed = chain[nearer]->findOwn(n) != nullptr;
                if (shadowed) continue;
                seen.insert(n);
            }
            // Kept keys are packed down in place and the rest is cut off below.
            e->keys[out++] = k;
        }
        e->keys.resize(out);
    }
    return e;
}

// Keys are a snapshot taken at ENUM: keys added during the loop are never visited, and each
// snapshot key is rechecked when reached. Array indexes are checked as elements first, then as
// names.
bool Machine::nextKey(ESEnumerator* e, Value& key) {
    while (e->next < e->keys.size()) {
        Value k = e->keys[e->next++];
        // Keys deleted during the loop are not visited.
        bool present;
        uint32_t index;
        if (e->object->isArray() && cx_.toArrayIndex(k, index))
            present = static_cast<ESArray*>(e->object)->hasIndex(cx_, index) ||
                      e->object->hasProperty(cx_, cx_.toPropertyName(k));
        else
            present = e->object->hasProperty(cx_, cx_.toPropertyName(k));
        if (present) {
            key = k;
            return true;
        }
    }
    return false;
}

// --- operators ------------------------------------------------------------------

Value Machine::concat(Value a, Value b) {
    // An empty operand returns the other one unchanged, with no allocation.
    std::u16string_view x = cx_.stringView(a), y = cx_.stringView(b);
    if (x.empty()) return b;
    if (y.empty()) return a;
    size_t n = x.size() + y.size();
    // Too long a result ends the run rather than raising a script error.
    if (n > ESString::kMaxLength) fatal("out of memory");
    // Short results are copied whole; longer ones go through an append
    // buffer, so that building a string piece by piece is not quadratic.
    constexpr size_t kShortString = 64;
    // Results under 64 units are built in a local buffer and become an ordinary inline string.
    if (n < kShortString) {
        char16_t joined[kShortString];
        std::copy(x.begin(), x.end(), joined);
        std::copy(y.begin(), y.end(), joined + x.size());
        return cx_.newString(std::u16string_view(joined, n));
    }
    // Asks the context for room for the result's characters before the buffer is made.
    cx_.reserveMemory(n * sizeof(char16_t));
    // Only a string cell can share its append buffer; a Name operand passes null and is copied.
    return Value::string(ESString::concat(cx_.heap(), a.isStringCell() ? a.asStringCell() : nullptr, x, y));
}

// Natives charge their work here; outside a run it is ignored. Each charge is capped at 2^62 so
// the subtraction cannot overflow, and a spent budget is fatal and stays 0.
void Machine::spend(uint64_t units) {
    if (!running()) return;
    budget_ -= int64_t(std::min<uint64_t>(units, uint64_t(1) << 62));
    if (budget_ <= 0) {
        budget_ = 0;
        fatal("instruction budget exhausted");
    }
}

// a + b when not both numbers. The operands stay on the stack meanwhile, so
// conversions that run script code cannot lose them.
Value Machine::add(Value a, Value b) {
    // Two strings join directly. Otherwise both become primitives, which may run valueOf or
    // toString, and a string on either side makes it a concatenation: 1 + "2" is "12", true + 1 is
    // 2.
    if (a.isString() && b.isString()) return concat(a, b);
    Value pa = cx_.toPrimitive(a), pb = cx_.toPrimitive(b);
    if (pa.isString() || pb.isString()) {
        Value sa = cx_.toStringValue(pa);
        // sa is rooted while the second conversion may allocate and collect.
        Rooted keep(cx_, sa);
        Value sb = cx_.toStringValue(pb);
        return concat(sa, sb);
    }
    return Value::number(cx_.toNumber(pa) + cx_.toNumber(pb));
}

// The slow paths when an operand is not a number. Shift counts use only their low 5 bits, so x <<
// 33 is x << 1. The left shift goes through uint32_t, and >>> gives an unsigned result, so -1 >>>
// 0 is 4294967295.
Value Machine::arithmetic(Op op, Value a, Value b) {
    switch (op) {
        case Op::ADD:
            return add(a, b);
        case Op::SUB:
            return Value::number(cx_.toNumber(a) - cx_.toNumber(b));
        case Op::MUL:
            return Value::number(cx_.toNumber(a) * cx_.toNumber(b));
        case Op::DIV:
            return Value::number(cx_.toNumber(a) / cx_.toNumber(b));
        case Op::MOD:
            return Value::number(jsMod(cx_.toNumber(a), cx_.toNumber(b)));
        case Op::BITAND:
            return Value::number(cx_.toInt32(a) & cx_.toInt32(b));
        case Op::BITOR:
            return Value::number(cx_.toInt32(a) | cx_.toInt32(b));
        case Op::BITXOR:
            return Value::number(cx_.toInt32(a) ^ cx_.toInt32(b));
        case Op::SHL:
            return Value::number(int32_t(uint32_t(cx_.toInt32(a)) << (cx_.toUint32(b) & 31)));
        case Op::SHR:
            return Value::number(cx_.toInt32(a) >> (cx_.toUint32(b) & 31));
        case Op::USHR:
            return Value::number(cx_.toUint32(a) >> (cx_.toUint32(b) & 31));
        default:
            break;
    }
    // Any other opcode here is fatal.
    throw ESFatalError("compiler error: not an arithmetic operator", currentScriptName(), currentLine());
}

// a < b; `undefinedResult` when a NaN makes every comparison false.
bool Machine::lessThan(Value a, Value b, bool& undefinedResult) {
    undefinedResult = false;
    Value pa = cx_.toPrimitive(a, PreferredType::Number);
    Rooted keep(cx_, pa);
    Value pb = cx_.toPrimitive(b, PreferredType::Number);
    if (pa.isString() && pb.isString()) return cx_.stringView(pa) < cx_.stringView(pb);
    double x = cx_.toNumber(pa), y = cx_.toNumber(pb);
    if (std::isnan(x) || std::isnan(y)) {
        undefinedResult = true;
        return false;
    }
    return x < y;
}

// Returns interned names, so typeof never allocates; null and non-function objects share "object".
Value Machine::typeOfValue(Value v) {
    switch (v.tag()) {
        case Tag::Undefined:
            return typeNames_[0];
        case Tag::Null:
            return typeNames_[1];
        case Tag::Boolean:
            return typeNames_[2];
        case Tag::Number:
            return typeNames_[3];
        case Tag::String:
        case Tag::Name:
            return typeNames_[4];
        case Tag::Object:
            return v.asObject()->isFunction() ? typeNames_[5] : typeNames_[1];
        case Tag::Internal:
            break;
    }
    return typeNames_[6];
}

// --- the loop -------------------------------------------------------------------

// The dispatch: with GCC and clang each handler ends by jumping through a
// table of label addresses (one indirect branch per handler, which predicts
// better than one shared switch); elsewhere the same body is the cases of a
// switch. OP_CASE names a handler and NEXT() goes on to the instruction at ip.
#if defined(__GNUC__) && !defined(ORRIN_JS_SWITCH_DISPATCH)
#define ORRIN_JS_COMPUTED_GOTO 1
#else
#define ORRIN_JS_COMPUTED_GOTO 0
#endif

namespace {

// Size of each instruction, for resuming after a call returns.
struct InstructionSizes {
    // Sizes by opcode byte, 0 for bytes that are no opcode. After a call returns, the caller's
    // saved ip still points at the call instruction, and this table steps over it.
    uint8_t size[256] = {};
    InstructionSizes() {
        for (int i = 0; i < kOpcodeCount; ++i) size[i] = uint8_t(instructionSize(Op(i)));
    }
};
const InstructionSizes kSizes;

inline Value numberValue(double d) {
    return Value::number(d);
}

}  // namespace

// Runs until the frame at entryFrame returns. THROW and the machine's own TypeErrors unwind here
// without C++ exceptions; other failures throw to execute. f, ip, sp, K, A and L cache the top
// frame, and LOAD_FRAME must run after any change of frame.
Value Machine::loop(size_t entryFrame) {
#if ORRIN_JS_COMPUTED_GOTO
    // The opcodes' handlers, then 256 bad-opcode entries: every byte value
    // has one, and adding an opcode needs no recount.
#define ORRIN_JS_OP(name, mnemonic, format, pops, pushes, target) &&op_##name,
#define ORRIN_JS_BAD4 &&op_bad, &&op_bad, &&op_bad, &&op_bad,
#define ORRIN_JS_BAD16 ORRIN_JS_BAD4 ORRIN_JS_BAD4 ORRIN_JS_BAD4 ORRIN_JS_BAD4
#define ORRIN_JS_BAD64 ORRIN_JS_BAD16 ORRIN_JS_BAD16 ORRIN_JS_BAD16 ORRIN_JS_BAD16
    static const void* const kDispatch[kOpcodeCount + 256] = {
#include "script/javascript/Opcodes.def"
        ORRIN_JS_BAD64 ORRIN_JS_BAD64 ORRIN_JS_BAD64 ORRIN_JS_BAD64};
#undef ORRIN_JS_BAD4
#undef ORRIN_JS_BAD16
#undef ORRIN_JS_BAD64
#define OP_CASE(name) op_##name
#define NEXT() goto* kDispatch[*ip]
#else
#define OP_CASE(name) case uint8_t(Op::name)
#define NEXT() goto dispatch
#endif

    ESContext& cx = cx_;
    Frame* f;
    const uint8_t* ip;
    const uint8_t* codeStart;
    // K holds the current code's constants, A its arguments and L its locals.
    const Value* K;
    Value* A;
    Value* L;
    Value* sp = sp_;
    Value retValue;
    // What raise unwinds with: the thrown value, and the message of a
    // TypeError the machine raised itself (null for a script's throw).
    Value raised;
    const char* raiseMessage = nullptr;

#define LOAD_FRAME()                             \
    do {                                         \
        f = &frames_.back();                     \
        codeStart = f->code->code().code.data(); \
        K = f->code->constants.data();           \
        A = f->args;                             \
        L = f->locals;                           \
    } while (0)
// Before anything that may throw, allocate, collect or call out: where we
// are (for lines, and the return address of calls) and the stack top (for
// the collector and for natives, which use the stack above it).
#define SYNC() (f->ip = ip, sp_ = sp, (void)0)
// Syncs only when a collection is actually due.
#define SAFE_POINT()                       \
    do {                                   \
        if (cx.heap().wantsCollection()) { \
            SYNC();                        \
            safePoint();                   \
        }                                  \
    } while (0)
// Backward jumps are where loops spend the budget (by the length of the
// loop) and where they may collect.
#define JUMP_TO(target)                            \
    do {                                           \
        const uint8_t* to_ = codeStart + (target); \
        if (to_ <= ip) {                           \
            budget_ -= int64_t(ip - to_) + 1;      \
            if (budget_ <= 0) {                    \
                SYNC();                            \
                goto budget_spent;                 \
            }                                      \
            SAFE_POINT();                          \
        }                                          \
        ip = to_;                                  \
    } while (0)
// The 16-bit operand at that offset indexes a Name constant.
#define NAME16(at) (K[read16(ip + (at))].asName())
// Errors the machine finds itself (a call of something that is no function,
// a property of undefined or null) are raised at raise_type_error, which
// unwinds to a handler of this run as THROW does, without a C++ exception.
// The state must be synced.
#define RAISE_TYPE_ERROR(message) \
    do {                          \
        raiseMessage = (message); \
        goto raise_type_error;    \
    } while (0)
#define CHECK_CALLABLE(callee, construct)                                                    \
    do {                                                                                     \
        if (const char* error_ = callError((callee), (construct))) RAISE_TYPE_ERROR(error_); \
    } while (0)
#define CHECK_COERCIBLE(base)                                                           \
    do {                                                                                \
        if ((base).isNullish())                                                         \
            RAISE_TYPE_ERROR((base).isNull() ? "can't convert null to an object"        \
                                             : "can't convert undefined to an object"); \
    } while (0)

    // The top frame is the one the entry point pushed, or after an unwind the handler's frame,
    // with its ip already set.
    LOAD_FRAME();
    ip = f->ip;
    // The formatter reads "OP_CASE(x):" as an expression, not a label.
    // clang-format off
#if ORRIN_JS_COMPUTED_GOTO
    NEXT();
#else
// Unknown bytes in the switch form reach op_bad, as the table does.
dispatch:
    switch (*ip) {
        default:
            goto op_bad;
#endif

// A 3-byte instruction: opcode, then a 16-bit constant index.
OP_CASE(NUM):
    *sp++ = K[read16(ip + 1)];
    ip += 3;
    NEXT();
OP_CASE(NUM_0):
    *sp++ = numberValue(0);
    ip += 1;
    NEXT();
OP_CASE(NUM_1):
    *sp++ = numberValue(1);
    ip += 1;
    NEXT();
OP_CASE(NUM_2):
    *sp++ = numberValue(2);
    ip += 1;
    NEXT();
OP_CASE(NUM_3):
    *sp++ = numberValue(3);
    ip += 1;
    NEXT();
OP_CASE(NUM_4):
    *sp++ = numberValue(4);
    ip += 1;
    NEXT();
OP_CASE(NUM_M1):
    *sp++ = numberValue(-1);
    ip += 1;
    NEXT();
OP_CASE(NULL_):
    *sp++ = Value::null();
    ip += 1;
    NEXT();
OP_CASE(TRUE_):
    *sp++ = Value::boolean(true);
    ip += 1;
    NEXT();
OP_CASE(FALSE_):
    *sp++ = Value::boolean(false);
    ip += 1;
    NEXT();
OP_CASE(UNDEFINED):
    *sp++ = Value();
    ip += 1;
    NEXT();
OP_CASE(THIS):
    *sp++ = f->thisValue;
    ip += 1;
    NEXT();
// Interned string constants push as names, others as the prepared heap string.
OP_CASE(STR):
    *sp++ = K[read16(ip + 1)];
    ip += 3;
    NEXT();
OP_CASE(DROP):
    --sp;
    ip += 1;
    NEXT();
OP_CASE(DUP):
    *sp = sp[-1];
    ++sp;
    ip += 1;
    NEXT();
OP_CASE(VOID):
    sp[-1] = Value();
    ip += 1;
    NEXT();
OP_CASE(TYPEOF):
    sp[-1] = typeOfValue(sp[-1]);
    ip += 1;
    NEXT();

// Stack: constructor, arguments. NEW has no operand, NEWA a count byte. The result overwrites the
// constructor slot. For a script constructor ip stays on NEW so the return can step over it.
OP_CASE(NEW):
OP_CASE(NEWA) : {
    SYNC();
    uint32_t argc = *ip == uint8_t(Op::NEW) ? 0 : ip[1];
    Value* ctor = sp - argc - 1;
    CHECK_CALLABLE(*ctor, true);
    if (invoke(*ctor, Value(), ctor + 1, argc, ctor, true)) goto entered;
    sp = ctor + 1;
    ip += kSizes.size[*ip];
    NEXT();
}

// --- calls
OP_CASE(CALLW) : {
    SYNC();
    uint32_t argc = ip[3];
    ESClass* withObject = nullptr;
    Value callee = getDynamic(NAME16(1), false, &withObject);
    Value thisValue = withObject ? Value::object(withObject) : Value::object(cx.global());
    Value* argv = sp - argc;
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, thisValue, argv, argc, argv, false)) goto entered;
    sp = argv + 1;
    ip += 4;
    NEXT();
}
// Eval code resolves dynamically, since the name may be a variable of the frame that called eval.
OP_CASE(CALLG) : {
    SYNC();
    uint32_t argc = ip[3];
    Value callee = f->evalCode ? getDynamic(NAME16(1), false, nullptr) : getGlobal(NAME16(1), false);
    Value* argv = sp - argc;
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, Value::object(cx.global()), argv, argc, argv, false)) goto entered;
    sp = argv + 1;
    ip += 4;
    NEXT();
}
// The callee comes from an argument or local slot named by the 16-bit operand; the count is the
// fourth byte.
OP_CASE(CALLA):
OP_CASE(CALLL) : {
    SYNC();
    uint32_t argc = ip[3];
    Value callee = (*ip == uint8_t(Op::CALLA) ? A : L)[read16(ip + 1)];
    Value* argv = sp - argc;
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, Value::object(cx.global()), argv, argc, argv, false)) goto entered;
    sp = argv + 1;
    ip += 4;
    NEXT();
}
// 5 bytes: opcode, depth, 16-bit slot, count. The slot is resolved through upSlot like GETAM and
// GETLM.
OP_CASE(CALLAM):
OP_CASE(CALLLM) : {
    SYNC();
    uint32_t argc = ip[4];
    Value callee = *upSlot(ip[1], read16(ip + 2), *ip == uint8_t(Op::CALLAM));
    Value* argv = sp - argc;
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, Value::object(cx.global()), argv, argc, argv, false)) goto entered;
    sp = argv + 1;
    ip += 5;
    NEXT();
}
// Stack: object, arguments. The method is looked up by name and called with the object as this,
// which pushFrame wraps when it is a primitive. The result replaces the object.
OP_CASE(CALLF) : {
    SYNC();
    uint32_t argc = ip[3];
    Value* object = sp - argc - 1;
    CHECK_COERCIBLE(*object);
    Value callee = getNamed(*object, NAME16(1));
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, *object, object + 1, argc, object, false)) goto entered;
    sp = object + 1;
    ip += 4;
    NEXT();
}
// Stack: object, key, arguments. The result replaces the object and the key slot is dropped.
OP_CASE(CALLX) : {
    SYNC();
    uint32_t argc = ip[1];
    Value* object = sp - argc - 2;
    CHECK_COERCIBLE(object[0]);
    Value callee = getProperty(object[0], object[1]);
    CHECK_CALLABLE(callee, false);
    if (invoke(callee, object[0], object + 2, argc, object, false)) goto entered;
    sp = object + 1;
    ip += 2;
    NEXT();
}
// Every entered script function charges one unit of budget and is a safe point.
entered:
    // A script function was entered: its frame is on top.
    LOAD_FRAME();
    // The callee starts with an empty operand stack; sp_ is synced at once so the collector sees
    // its arguments and locals.
    sp = f->base;
    ip = codeStart;
    sp_ = sp;
    if (--budget_ <= 0) {
        SYNC();
        goto budget_spent;
    }
    SAFE_POINT();
    NEXT();

// A constructor that returns a non-object yields the new object, so return 5 under new still gives
// this.
OP_CASE(RET):
    retValue = sp[-1];
    if (frames_.back().constructing && !retValue.isObject()) retValue = frames_.back().thisValue;
    goto return_value;
// RETU is a return with no value: undefined, or the new object under new.
OP_CASE(RETU):
    retValue = frames_.back().constructing ? frames_.back().thisValue : Value();
// Drops the frame's handlers and with objects and writes the value to the slot the caller chose,
// leaving the caller's stack top just above it.
return_value : {
    Frame& leaving = frames_.back();
    Value* result = leaving.result;
    bool toNative = leaving.returnsToNative;
    handlers_.resize(leaving.handlerBase);
    withs_.resize(leaving.withBase);
    frames_.pop_back();
    *result = retValue;
    sp = result + 1;
    sp_ = sp;
    // A frame entered from native code returns from loop to its entry point.
    if (toNative) return retValue;
    LOAD_FRAME();
    ip = f->ip + kSizes.size[*f->ip];
    NEXT();
}

// Top-level and eval frames have no callee and push undefined.
OP_CASE(CALLEE):
    *sp++ = f->callee ? Value::object(f->callee) : Value();
    ip += 1;
    NEXT();

// --- variables
OP_CASE(GETW) : {
    SYNC();
    *sp = getDynamic(NAME16(1), ip[3] == uint8_t(Op::TYPEOF), nullptr);
    ++sp;
    ip += 3;
    NEXT();
}
// An own property of the global object is read without syncing, since that path cannot throw or
// allocate.
OP_CASE(GETG) : {
    NameId name = NAME16(1);
    if (!f->evalCode) {
        if (const Property* p = cx.global()->findOwn(name)) {
            *sp++ = p->value;
            ip += 3;
            NEXT();
        }
        SYNC();
        *sp = getGlobal(name, ip[3] == uint8_t(Op::TYPEOF));
    } else {
        SYNC();
        *sp = getDynamic(name, ip[3] == uint8_t(Op::TYPEOF), nullptr);
    }
    ++sp;
    ip += 3;
    NEXT();
}
OP_CASE(GETA):
    *sp++ = A[read16(ip + 1)];
    ip += 3;
    NEXT();
OP_CASE(GETL):
    *sp++ = L[read16(ip + 1)];
    ip += 3;
    NEXT();
// 4 bytes: opcode, depth, 16-bit slot.
OP_CASE(GETAM):
OP_CASE(GETLM):
    SYNC();
    *sp = *upSlot(ip[1], read16(ip + 2), *ip == uint8_t(Op::GETAM));
    ++sp;
    ip += 4;
    NEXT();
// Inline paths: an own property of an ordinary object, and an array's length. Anything else,
// including inherited properties, goes through getNamed.
OP_CASE(GETF) : {
    const Value& base = sp[-1];
    NameId name = NAME16(1);
    if (base.isObject()) {
        ESClass* o = base.asObject();
        if (!o->hasSpecialProperties()) {
            if (const Property* p = o->findOwn(name)) {
                sp[-1] = p->value;
                ip += 3;
                NEXT();
            }
        } else if (o->isArray() && name == cx.common().length) {
            sp[-1] = numberValue(static_cast<ESArray*>(o)->length());
            ip += 3;
            NEXT();
        }
    }
    SYNC();
    // null and undefined raise a TypeError through raise_type_error, not a C++ exception.
    CHECK_COERCIBLE(base);
    sp[-1] = getNamed(base, name);
    ip += 3;
    NEXT();
}
// The inline path reads only a present dense element at an integer index; holes, keys past the
// dense part and other keys go through getProperty.
OP_CASE(GETX) : {
    const Value& base = sp[-2];
    const Value& key = sp[-1];
    if (base.isObject() && key.isNumber() && base.asObject()->isArray()) {
        auto* a = static_cast<ESArray*>(base.asObject());
        double d = key.asNumber();
        auto i = uint32_t(d);
        if (double(i) == d && i < a->dense_.size() && !isHole(a->dense_[i])) {
            sp[-2] = a->dense_[i];
            --sp;
            ip += 1;
            NEXT();
        }
    }
    SYNC();
    CHECK_COERCIBLE(base);
    sp[-2] = getProperty(base, key);
    --sp;
    ip += 1;
    NEXT();
}
// Assignments leave nothing on the stack: the value is popped.
OP_CASE(PUTW):
    SYNC();
    putDynamic(NAME16(1), sp[-1]);
    --sp;
    ip += 3;
    NEXT();
// A writable own global is stored in place; a missing or read-only one goes through put, which
// decides whether to add or ignore it.
OP_CASE(PUTG) : {
    NameId name = NAME16(1);
    SYNC();
    if (f->evalCode) {
        putDynamic(name, sp[-1]);
    } else {
        ESClass* g = cx.global();
        Property* p = g->findOwn(name);
        if (p && !(p->attributes & kReadOnly))
            p->value = sp[-1];
        else
            g->put(cx, name, sp[-1]);
    }
    --sp;
    ip += 3;
    NEXT();
}
OP_CASE(PUTA):
    A[read16(ip + 1)] = sp[-1];
    --sp;
    ip += 3;
    NEXT();
OP_CASE(PUTL):
    L[read16(ip + 1)] = sp[-1];
    --sp;
    ip += 3;
    NEXT();
OP_CASE(PUTAM):
OP_CASE(PUTLM):
    SYNC();
    *upSlot(ip[1], read16(ip + 2), *ip == uint8_t(Op::PUTAM)) = sp[-1];
    --sp;
    ip += 4;
    NEXT();
// Stack: object, value, leaving nothing.
OP_CASE(PUTF) : {
    const Value& base = sp[-2];
    SYNC();
    if (base.isObject()) {
        storeNamed(cx, base.asObject(), NAME16(1), sp[-1]);
    } else {
        CHECK_COERCIBLE(base);
        putNamed(base, NAME16(1), sp[-1]);
    }
    sp -= 2;
    ip += 3;
    NEXT();
}
// Only an existing dense element is overwritten inline; anything that could add an element or
// change the length goes through putProperty.
OP_CASE(PUTX) : {
    const Value& base = sp[-3];
    const Value& key = sp[-2];
    if (base.isObject() && key.isNumber() && base.asObject()->isArray()) {
        auto* a = static_cast<ESArray*>(base.asObject());
        double d = key.asNumber();
        auto i = uint32_t(d);
        if (double(i) == d && i < a->dense_.size() && !isHole(a->dense_[i])) {
            a->dense_[i] = sp[-1];
            sp -= 3;
            ip += 1;
            NEXT();
        }
    }
    SYNC();
    CHECK_COERCIBLE(base);
    putProperty(base, key, sp[-1]);
    sp -= 3;
    ip += 1;
    NEXT();
}

// --- arithmetic
OP_CASE(ADD) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    // The comma operator syncs only on the slow path.
    sp[-2] = a.isNumber() && b.isNumber() ? numberValue(a.asNumber() + b.asNumber()) : (SYNC(), add(a, b));
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(SUB) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    sp[-2] = a.isNumber() && b.isNumber() ? numberValue(a.asNumber() - b.asNumber())
                                          : (SYNC(), arithmetic(Op::SUB, a, b));
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(MUL) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    sp[-2] = a.isNumber() && b.isNumber() ? numberValue(a.asNumber() * b.asNumber())
                                          : (SYNC(), arithmetic(Op::MUL, a, b));
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(DIV) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    sp[-2] = a.isNumber() && b.isNumber() ? numberValue(a.asNumber() / b.asNumber())
                                          : (SYNC(), arithmetic(Op::DIV, a, b));
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(MOD) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    // y > 0 rules out division by zero and -0 is left to fmod, so 7 % 3 is done on int32 values
    // and gives 1.
    if (a.isNumber() && b.isNumber()) {
        double x = a.asNumber(), y = b.asNumber();
        // Small non-negative integers: the common case of i % n (not -0,
        // whose remainder keeps its sign).
        if (!std::signbit(x) && y > 0 && x <= 2147483647.0 && y <= 2147483647.0 && x == double(int32_t(x)) &&
            y == double(int32_t(y)))
            sp[-2] = numberValue(double(int32_t(x) % int32_t(y)));
        else
            sp[-2] = numberValue(jsMod(x, y));
    } else {
        SYNC();
        sp[-2] = arithmetic(Op::MOD, a, b);
    }
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(BITAND):
OP_CASE(BITOR):
OP_CASE(BITXOR):
OP_CASE(SHL):
OP_CASE(SHR):
OP_CASE(USHR) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    Op o = Op(*ip);
    // toInt32 and toUint32 cannot run script on numbers, so no sync is needed here.
    if (a.isNumber() && b.isNumber()) {
        int32_t x = cx.toInt32(a);
        uint32_t y = cx.toUint32(b);
        double r;
        switch (o) {
            case Op::BITAND:
                r = x & int32_t(y);
                break;
            case Op::BITOR:
                r = x | int32_t(y);
                break;
            case Op::BITXOR:
                r = x ^ int32_t(y);
                break;
            case Op::SHL:
                r = int32_t(uint32_t(x) << (y & 31));
                break;
            case Op::SHR:
                r = x >> (y & 31);
                break;
            default:
                r = uint32_t(x) >> (y & 31);
                break;
        }
        sp[-2] = numberValue(r);
    } else {
        SYNC();
        sp[-2] = arithmetic(o, a, b);
    }
    --sp;
    ip += 1;
    NEXT();
}
// Compound assignment to an element, such as o[k] += v. The plain operator is taken as the opcode
// just before this one, so each X opcode must directly follow its plain form.
OP_CASE(ADDX):
OP_CASE(SUBX):
OP_CASE(MULX):
OP_CASE(DIVX):
OP_CASE(MODX):
OP_CASE(BITANDX):
OP_CASE(BITORX):
OP_CASE(BITXORX):
OP_CASE(SHLX):
OP_CASE(SHRX):
OP_CASE(USHRX) : {
    SYNC();
    // obj key value -> result; the old value is kept on the stack while
    // the operator converts.
    Op plain = Op(*ip - 1);
    Value old = getProperty(sp[-3], sp[-2]);
    // The old value goes above the stack top, and sp_ covers it so the collector sees it while the
    // operator converts; kFrameSlack leaves room for it.
    sp[0] = old;
    sp_ = sp + 1;
    Value r = arithmetic(plain, old, sp[-1]);
    sp[0] = r;
    putProperty(sp[-3], sp[-2], r);
    // The result replaces the object and the key and value slots are dropped.
    sp[-3] = r;
    sp -= 2;
    ip += 1;
    NEXT();
}
OP_CASE(INC):
    sp[-1] = numberValue((sp[-1].isNumber() ? sp[-1].asNumber() : (SYNC(), cx.toNumber(sp[-1]))) + 1);
    ip += 1;
    NEXT();
OP_CASE(DEC):
    sp[-1] = numberValue((sp[-1].isNumber() ? sp[-1].asNumber() : (SYNC(), cx.toNumber(sp[-1]))) - 1);
    ip += 1;
    NEXT();
OP_CASE(INCA):
OP_CASE(INCL):
OP_CASE(DECA):
OP_CASE(DECL) : {
    Op o = Op(*ip);
    Value& v = (o == Op::INCA || o == Op::DECA ? A : L)[read16(ip + 1)];
    // Operand: a 16-bit argument or local slot, updated in place.
    double d = v.isNumber() ? v.asNumber() : (SYNC(), cx.toNumber(v));  // the slot does not move meanwhile
    v = numberValue(o == Op::INCA || o == Op::INCL ? d + 1 : d - 1);
    ip += 3;
    NEXT();
}
OP_CASE(INCM):
OP_CASE(INCLM):
OP_CASE(DECAM):
OP_CASE(DECLM) : {
    SYNC();
    Op o = Op(*ip);
    bool argument = o == Op::INCM || o == Op::DECAM;
    // The slot is found again after the conversion, which may run script code, rather than reusing
    // the pointer from before.
    Value* slot = upSlot(ip[1], read16(ip + 2), argument);
    double d = slot->isNumber() ? slot->asNumber() : cx.toNumber(*slot);
    *upSlot(ip[1], read16(ip + 2), argument) = numberValue(o == Op::INCM || o == Op::INCLM ? d + 1 : d - 1);
    ip += 4;
    NEXT();
}
OP_CASE(INCG):
OP_CASE(DECG) : {
    SYNC();
    NameId name = NAME16(1);
    bool increment = *ip == uint8_t(Op::INCG);
    if (f->evalCode) {
        Value v = getDynamic(name, false, nullptr);
        putDynamic(name, numberValue(cx.toNumber(v) + (increment ? 1 : -1)));
    } else {
        Value v = getGlobal(name, false);
        double d = v.isNumber() ? v.asNumber() : cx.toNumber(v);
        // Outside eval the new value is put on the global object.
        cx.global()->put(cx, name, numberValue(increment ? d + 1 : d - 1));
    }
    ip += 3;
    NEXT();
}
// Stack: object, key. The property gets the converted value plus or minus 1; pre forms push the
// new value, post forms the converted old one, so with a[0] = "5", a[0]++ gives 5 and stores 6.
OP_CASE(PREINCX):
OP_CASE(POSTINCX):
OP_CASE(PREDECX):
OP_CASE(POSTDECX) : {
    SYNC();
    Op o = Op(*ip);
    Value old = getProperty(sp[-2], sp[-1]);
    double d = old.isNumber() ? old.asNumber() : cx.toNumber(old);
    double updated = o == Op::PREINCX || o == Op::POSTINCX ? d + 1 : d - 1;
    putProperty(sp[-2], sp[-1], numberValue(updated));
    sp[-2] = numberValue(o == Op::PREINCX || o == Op::PREDECX ? updated : d);
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(DELETEW):
    SYNC();
    *sp = Value::boolean(deleteDynamic(NAME16(1)));
    ++sp;
    ip += 3;
    NEXT();
// A primitive that is not null or undefined gives true without change; null and undefined raise
// the conversion error through getNamed.
OP_CASE(DELETEX) : {
    SYNC();
    const Value& base = sp[-2];
    const Value& key = sp[-1];
    bool done = true;
    if (base.isObject()) {
        ESClass* o = base.asObject();
        uint32_t index;
        if (o->isArray() && cx.toArrayIndex(key, index))
            done = static_cast<ESArray*>(o)->deleteIndex(cx, index);
        else
            done = o->deleteProperty(cx, cx.toPropertyName(key));
    } else if (base.isNullish()) {
        getNamed(base, 0);  // the conversion error
    }
    sp[-2] = Value::boolean(done);
    --sp;
    ip += 1;
    NEXT();
}

// --- comparisons
OP_CASE(LT):
OP_CASE(GT):
OP_CASE(LE):
OP_CASE(GE) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    Op o = Op(*ip);
    bool r;
    if (a.isNumber() && b.isNumber()) {
        double x = a.asNumber(), y = b.asNumber();
        r = o == Op::LT ? x < y : o == Op::GT ? x > y : o == Op::LE ? x <= y : x >= y;
    } else {
        SYNC();
        bool undefinedResult;
        // a > b is b < a; a <= b is !(b < a); a >= b is !(a < b).
        bool swapped = o == Op::GT || o == Op::LE;
        bool less = swapped ? lessThan(b, a, undefinedResult) : lessThan(a, b, undefinedResult);
        // Any NaN makes all four false: NaN >= 1 is false, though !(NaN < 1) alone would be true.
        r = undefinedResult ? false : (o == Op::LT || o == Op::GT ? less : !less);
    }
    sp[-2] = Value::boolean(r);
    --sp;
    ip += 1;
    NEXT();
}
OP_CASE(EQ):
OP_CASE(NE) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    bool r = a.isNumber() && b.isNumber() ? a.asNumber() == b.asNumber() : (SYNC(), cx.looseEquals(a, b));
    sp[-2] = Value::boolean(*ip == uint8_t(Op::EQ) ? r : !r);
    --sp;
    ip += 1;
    NEXT();
}
// Two Names compare by id, since equal interned strings share one; every other pair goes to
// strictEquals.
OP_CASE(IDENTITY):
OP_CASE(NIDENTITY) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    bool r = a.isNumber() && b.isNumber() ? a.asNumber() == b.asNumber()
             : a.isName() && b.isName()   ? a.asName() == b.asName()
                                          : cx.strictEquals(a, b);
    sp[-2] = Value::boolean(*ip == uint8_t(Op::IDENTITY) ? r : !r);
    --sp;
    ip += 1;
    NEXT();
}
// Stack: key, object. A non-object throws a C++ exception, which execute turns into a catchable
// TypeError.
OP_CASE(IN) : {
    SYNC();
    const Value& key = sp[-2];
    const Value& base = sp[-1];
    if (!base.isObject()) cx.throwTypeError("tos isn't a property object");
    ESClass* o = base.asObject();
    uint32_t index;
    bool r = o->isArray() && cx.toArrayIndex(key, index) ? static_cast<ESArray*>(o)->hasIndex(cx, index)
                                                         : o->hasProperty(cx, cx.toPropertyName(key));
    sp[-2] = Value::boolean(r);
    --sp;
    ip += 1;
    NEXT();
}

// --- unary
OP_CASE(LOGNOT):
    sp[-1] = Value::boolean(!truthy(sp[-1]));
    ip += 1;
    NEXT();
// Always syncs because toInt32 may convert an object by running script.
OP_CASE(BITNOT):
    SYNC();
    sp[-1] = numberValue(~cx.toInt32(sp[-1]));
    ip += 1;
    NEXT();
OP_CASE(POS):
    if (!sp[-1].isNumber()) {
        SYNC();
        sp[-1] = numberValue(cx.toNumber(sp[-1]));
    }
    ip += 1;
    NEXT();
OP_CASE(NEG):
    sp[-1] = numberValue(-(sp[-1].isNumber() ? sp[-1].asNumber() : (SYNC(), cx.toNumber(sp[-1]))));
    ip += 1;
    NEXT();

// --- jumps
OP_CASE(LOGAND) : {
    if (!truthy(sp[-1])) {
        JUMP_TO(read16(ip + 1));
        NEXT();
    }
    --sp;
    ip += 3;
    NEXT();
}
OP_CASE(LOGOR) : {
    if (truthy(sp[-1])) {
        JUMP_TO(read16(ip + 1));
        NEXT();
    }
    --sp;
    ip += 3;
    NEXT();
}
OP_CASE(J):
    JUMP_TO(read16(ip + 1));
    NEXT();
OP_CASE(JT) : {
    --sp;
    if (truthy(*sp))
        JUMP_TO(read16(ip + 1));
    else
        ip += 3;
    NEXT();
}
OP_CASE(JF) : {
    --sp;
    if (!truthy(*sp))
        JUMP_TO(read16(ip + 1));
    else
        ip += 3;
    NEXT();
}
// A true condition pops one more value before jumping; a false one pops only the condition.
OP_CASE(JT_DROP) : {
    --sp;
    if (truthy(*sp)) {
        --sp;
        JUMP_TO(read16(ip + 1));
    } else {
        ip += 3;
    }
    NEXT();
}
// Jumps only when a < b; an undefined comparison (NaN) does not jump.
OP_CASE(JLT) : {
    const Value& a = sp[-2];
    const Value& b = sp[-1];
    bool less;
    if (a.isNumber() && b.isNumber()) {
        less = a.asNumber() < b.asNumber();
    } else {
        SYNC();
        bool undefinedResult;
        less = lessThan(a, b, undefinedResult);
    }
    sp -= 2;
    if (less)
        JUMP_TO(read16(ip + 1));
    else
        ip += 3;
    NEXT();
}

// --- objects
OP_CASE(NEWOBJ):
    *sp++ = Value::object(cx.newObject());
    ip += 1;
    NEXT();
// Stack: object, value; the object stays for the next initializer.
OP_CASE(INITF) : {
    SYNC();
    if (!sp[-2].isObject()) cx.throwTypeError("tos isn't a property object");
    sp[-2].asObject()->put(cx, NAME16(1), sp[-1]);
    --sp;
    ip += 3;
    NEXT();
}
// The elements are the top count values in source order: [1, 2, 3] pushes 1, 2, 3, then MKARRAY 3.
OP_CASE(MKARRAY) : {
    uint32_t count = read16(ip + 1);
    ESArray* a = cx.newArray();
    a->assign(cx, std::vector<Value>(sp - count, sp));
    sp -= count;
    *sp++ = Value::object(a);
    ip += 3;
    NEXT();
}
// The prepared code is kept on the stack past sp_ so it stays rooted while frameScope and the
// function allocate; the function then takes its slot.
OP_CASE(CLOSURE) : {
    PreparedCode* code = child(f->code, read16(ip + 1));
    *sp = Value::internal(code);
    sp_ = sp + 1;
    ESActivation* scope = frameScope(*f);
    sp[0] = Value::object(cx.make<ESScriptFunction>(cx.functionPrototype(), code, scope));
    ++sp;
    ip += 3;
    NEXT();
}
// Pops the value and pushes its object form onto the with list, which dynamic lookups search.
OP_CASE(WITH) : {
    SYNC();
    ESClass* o = cx.toObject(sp[-1]);
    withs_.push_back(o);
    --sp;
    ip += 1;
    NEXT();
}
// Pops only with objects this frame pushed.
OP_CASE(ENDWITH):
    SYNC();
    if (withs_.size() > f->withBase) withs_.pop_back();
    ip += 1;
    NEXT();
// The enumerator replaces the value and stays on the stack for the whole loop, which keeps it
// rooted.
OP_CASE(ENUM):
    SYNC();
    sp[-1] = Value::internal(enumerate(sp[-1]));
    ip += 1;
    NEXT();
// While keys remain, the next key is pushed and the loop body follows; when done the enumerator is
// popped and control jumps to the 16-bit target.
OP_CASE(NEXT) : {
    SYNC();
    auto* e = static_cast<ESEnumerator*>(sp[-1].asCell());
    Value key;
    if (e->object && nextKey(e, key)) {
        *sp++ = key;
        ip += 3;
    } else {
        --sp;
        JUMP_TO(read16(ip + 1));
    }
    NEXT();
}

// --- exceptions
OP_CASE(TRY):
    handlers_.push_back({uint32_t(frames_.size() - 1), read16(ip + 1), sp, uint32_t(withs_.size())});
    ip += 3;
    NEXT();
// Removes only this frame's handlers.
OP_CASE(ENDTRY):
    if (handlers_.size() > f->handlerBase) handlers_.pop_back();
    ip += 1;
    NEXT();
// A null raiseMessage marks a script throw, so an uncaught one is reported as such.
OP_CASE(THROW):
    SYNC();
    raised = sp[-1];
    raiseMessage = nullptr;
    goto raise;

// The TypeError object is made here, once the state has been synced.
raise_type_error:
    raised = Value::object(cx.newError(ErrorKind::TypeError, raiseMessage));
raise:
    noteRaise();
    // unwind has set sp_ and the handler frame's ip; the cached state is reloaded from them.
    if (unwind(raised, entryFrame)) {
        sp = sp_;
        LOAD_FRAME();
        ip = f->ip;
        NEXT();
    }
    // With no handler in this run, execute catches this, finds none either, and restores the
    // machine before passing it on.
    if (!raiseMessage) throw ESException(raised, "uncaught exception");
    throw ESException(raised, std::string(errorKindName(ErrorKind::TypeError)) + ": " + raiseMessage);

// Bytes that are no opcode are fatal.
op_bad:
    throw ESFatalError("bad opcode " + std::to_string(*ip), currentScriptName(), currentLine());

budget_spent:
    budget_ = 0;  // stays spent until the next outermost run resets it
    throw ESFatalError("instruction budget exhausted", currentScriptName(), currentLine());
#if !ORRIN_JS_COMPUTED_GOTO
    }
#endif
// clang-format on

#undef LOAD_FRAME
#undef OP_CASE
#undef NEXT
#undef SAFE_POINT
#undef JUMP_TO
#undef NAME16
}

}  // namespace orrin::js
