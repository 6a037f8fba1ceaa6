/*
 * Owns the name table, heap, machine and built-in prototypes, and is the host's single entry point
 * into scripts. Construction interns the common names and every one-character ASCII name, creates
 * the machine, then builds the prototypes and installs the built-ins in a fixed order. run,
 * evaluate, call and construct go through enterFromHost, which clears and records the uncaught
 * value and fills an exception's report only for the outermost entry. A collection marks the
 * global object, the prototypes, the last uncaught value, the rooted and persistent values and the
 * machine's state.
 */
#include "script/javascript/ESContext.h"

#include "script/javascript/Compiler.h"
#include "script/javascript/CoreBuiltins.h"
#include "script/javascript/Machine.h"
#include "script/javascript/StandardLibrary.h"
#include "script/javascript/Utf16.h"

#include <algorithm>
#include <cmath>

namespace orrin::js {

// The name table is shared: compiled scripts carry the same pointer, and run rejects a script that
// holds another table.
ESContext::ESContext() : names_(std::make_shared<NameTable>()) {
    emptyName_ = names_->intern(u"");  // kEmptyName
    auto n = [this](const char16_t* text) { return names_->intern(text); };
    common_ = {n(u"length"),    n(u"prototype"), n(u"constructor"), n(u"name"),
               n(u"message"),   n(u"valueOf"),   n(u"toString"),    n(u"callee"),
               n(u"arguments"), n(u"undefined"), n(u"NaN"),         n(u"Infinity")};
    // Every ASCII character gets a name up front, so singleCharacter returns these without
    // allocating.
    for (char16_t c = 0; c < 128; ++c) asciiNames_[c] = names_->intern(std::u16string_view(&c, 1));
    nullName_ = n(u"null");
    trueName_ = n(u"true");
    falseName_ = n(u"false");
    machine_ = std::make_unique<Machine>(*this);
    createBuiltins();
}

ESContext::~ESContext() = default;

void ESContext::createBuiltins() {
    // Object.prototype is made first and has a null prototype; every other built-in prototype and
    // the global object chain to it.
    ESClass* objectProto = make<ESClass>(nullptr, "Object");
    prototypes_[int(Builtin::Object)] = objectProto;
    // Function.prototype is itself a native function, with the empty name and no owner.
    prototypes_[int(Builtin::Function)] = make<ESNativeFunction>(
        objectProto, nullptr, MethodDescriptor{emptyName_, "Function.prototype", 0, 0, -1, ""});
    global_ = make<ESClass>(objectProto, "global", ObjectKind::Global);
    prototypes_[int(Builtin::Array)] = make<ESArray>(objectProto);
    // The String, Number and Boolean prototypes are wrappers holding "", 0 and false.
    prototypes_[int(Builtin::String)] = make<ESPrimitiveWrapper>(objectProto, Value::name(emptyName_));
    prototypes_[int(Builtin::Number)] = make<ESPrimitiveWrapper>(objectProto, Value::number(0));
    prototypes_[int(Builtin::Boolean)] = make<ESPrimitiveWrapper>(objectProto, Value::boolean(false));
    prototypes_[int(Builtin::Date)] = make<ESClass>(objectProto, "Date");

    // These attributes make NaN, Infinity and undefined impossible for a script to overwrite,
    // enumerate or delete.
    const uint32_t constant = kReadOnly | kDontEnum | kDontDelete;
    global_->defineOwn(common_.NaN, Value::number(NAN), constant);
    global_->defineOwn(common_.Infinity, Value::number(INFINITY), constant);
    global_->defineOwn(common_.undefined, Value(), constant);

    // Constructors are installed only after their prototypes exist, since they link to them.
    installObjectConstructor(*this);
    installFunctionConstructor(*this);
    installErrorConstructors(*this);
    installGlobalFunctions(*this);

    installArrayBuiltins(*this);
    installStringBuiltins(*this);
    installNumberBuiltins(*this);
    installBooleanBuiltins(*this);
    installMathBuiltins(*this);
    installDateBuiltins(*this);
}

NameId ESContext::intern(std::string_view asciiOrUtf8) {
    bool ascii = true;
    // Example: "abc" widens byte by byte; any byte of 0x80 or above sends the whole text through
    // UTF-8 decoding.
    for (char c : asciiOrUtf8) ascii = ascii && (unsigned char)c < 0x80;
    if (ascii) return names_->intern(std::u16string(asciiOrUtf8.begin(), asciiOrUtf8.end()));
    return names_->intern(utf8ToUtf16(asciiOrUtf8));
}

// --- heap ---------------------------------------------------------------------

void ESContext::traceRoots(Tracer& tracer) {
    tracer.mark(global_);
    for (ESClass* p : prototypes_) tracer.mark(p);
    for (ESClass* p : errorPrototypes_) tracer.mark(p);
    tracer.mark(lastUncaught_);
    // Rooted values form a stack linked through previous_, and persistents a list linked through
    // next_.
    for (RootBase* r = roots_; r; r = r->previous_) r->traceRoot(tracer);
    for (Persistent* p = persistents_; p; p = p->next_) tracer.mark(p->value_);
    machine_->trace(tracer);
}

void ESContext::collectGarbage() {
    Tracer tracer;
    traceRoots(tracer);
    heap_.collect(tracer);
}

// --- making and reading values -------------------------------------------------

Value ESContext::newString(std::u16string_view text) {
    return Value::string(ESString::create(heap_, text));
}

Value ESContext::newStringUtf8(std::string_view utf8) {
    return newString(utf8ToUtf16(utf8));
}

ESClass* ESContext::newObject() {
    return make<ESClass>(objectPrototype());
}

ESArray* ESContext::newArray(uint32_t length) {
    ESArray* a = make<ESArray>(arrayPrototype());
    // A length of zero is already the new array's state, so setLength is skipped.
    if (length) a->setLength(*this, length);
    return a;
}

ESNativeError* ESContext::newError(ErrorKind kind, std::string_view message) {
    ESClass* proto = errorPrototype(kind);
    ESNativeError* e;
    // Any kind not listed, Error included, becomes a plain Error.
    switch (kind) {
        case ErrorKind::EvalError:
            e = make<ESNativeEvalError>(proto);
            break;
        case ErrorKind::RangeError:
            e = make<ESNativeRangeError>(proto);
            break;
        case ErrorKind::ReferenceError:
            e = make<ESNativeReferenceError>(proto);
            break;
        case ErrorKind::SyntaxError:
            e = make<ESNativeSyntaxError>(proto);
            break;
        case ErrorKind::TypeError:
            e = make<ESNativeTypeError>(proto);
            break;
        default:
            e = make<ESNativeError>(proto, ErrorKind::Error);
            break;
    }
    // The message is DontEnum, so for-in over an error does not list it.
    e->defineOwn(common_.message, newStringUtf8(message), kDontEnum);
    return e;
}

std::u16string_view ESContext::stringView(const Value& v) const {
    if (v.isName()) return names_->text(v.asName());
    if (v.isStringCell()) return v.asStringCell()->view();
    // Values that are neither names nor string cells give an empty view, not a conversion.
    return {};
}

Value ESContext::singleCharacter(char16_t c) {
    // Example: 'a' reuses its interned name, while 'é' allocates a new string cell.
    if (c < 128) return Value::name(asciiNames_[c]);
    return newString(std::u16string_view(&c, 1));
}

void ESContext::spendBudget(uint64_t units) {
    machine_->spend(units);
}

void ESContext::reserveMemory(size_t bytes) {
    if (heap_.wouldExceedLimit(bytes)) machine_->fatal("out of memory");
}

void ESContext::setMaxCallDepth(uint32_t depth) {
    // During a run the call is ignored, so the limit changes only between runs.
    if (machine_->running()) return;
    // Frames are reserved up front (they never move during a run).
    constexpr uint32_t kMostFrames = 1000000;
    // Example: 0 is raised to 1, and 2000000 is cut to 1000000.
    maxCallDepth_ = std::min(std::max(depth, 1u), kMostFrames);
    depth = maxCallDepth_;
    machine_->reserveFrames(depth);
}

std::string ESContext::toUtf8(const Value& v) const {
    return utf16ToUtf8(stringView(v));
}

// --- raising --------------------------------------------------------------------

void ESContext::throwError(ErrorKind kind, std::string_view message) {
    ESNativeError* error = newError(kind, message);
    // This description is built from the kind's name, ": " and the message.
    std::string description = std::string(errorKindName(kind)) + ": " + std::string(message);
    throw ESException(Value::object(error), description);
}

void ESContext::throwBadSignature() {
    throwTypeError("bad signature in builtin call");
}

void ESContext::throwValue(Value thrown) {
    // A value thrown by a script carries only this generic description until fillReport replaces
    // it.
    throw ESException(thrown, "uncaught exception");
}

// --- built-in objects ---------------------------------------------------------

void ESContext::setPrototypeOf(Builtin which, ESClass* prototype) {
    prototypes_[int(which)] = prototype;
}

ESClass* ESContext::prototypeForNew(ESClass* callee) {
    // A null callee, or a "prototype" that is not an object, falls back to Object.prototype.
    if (callee) {
        Value p = callee->get(*this, common_.prototype);
        if (p.isObject()) return p.asObject();
    }
    return objectPrototype();
}

ESNativeFunction* ESContext::newNativeFunction(ESClass* owner, const MethodSpec& method,
                                               std::string_view qualifiedName) {
    MethodDescriptor d;
    d.name = intern(method.name);
    d.qualifiedName = std::string(qualifiedName);
    d.argumentCount = method.argumentCount;
    d.flags = method.flags;
    d.number = method.number;
    if (method.help) d.help = method.help;
    return make<ESNativeFunction>(functionPrototype(), owner, std::move(d));
}

void ESContext::defineMethods(ESClass* target, ESClass* owner, std::string_view qualifiedPrefix,
                              std::span<const MethodSpec> methods) {
    for (const MethodSpec& method : methods) {
        // Example: the prefix "Math" and the method "abs" give "Math.abs"; an empty prefix leaves
        // just "abs".
        std::string qualified = qualifiedPrefix.empty() ? std::string(method.name)
                                                        : std::string(qualifiedPrefix) + "." + method.name;
        ESNativeFunction* fn = newNativeFunction(owner, method, qualified);
        // Methods are DontEnum and keyed by their interned name, so a later method with the same
        // name replaces an earlier one.
        target->defineOwn(fn->descriptor().name, Value::object(fn), kDontEnum);
    }
}

void ESContext::defineMethods(ESClass* target, ESClass* owner, std::string_view qualifiedPrefix,
                              std::initializer_list<MethodSpec> methods) {
    defineMethods(target, owner, qualifiedPrefix,
                  std::span<const MethodSpec>(methods.begin(), methods.size()));
}

ESNativeFunction* ESContext::defineConstructor(ESClass* owner, const MethodSpec& constructor,
                                               ESClass* prototype) {
    // The flag goes on a copy, so the caller's spec is left unchanged.
    MethodSpec method = constructor;
    method.flags |= kConstructorMethod;
    ESNativeFunction* fn = newNativeFunction(owner, method, method.name);
    // Links constructor.prototype (fixed), prototype.constructor back to the constructor, and the
    // global binding.
    fn->defineOwn(common_.prototype, Value::object(prototype), kReadOnly | kDontEnum | kDontDelete);
    prototype->defineOwn(common_.constructor, Value::object(fn), kDontEnum);
    global_->defineOwn(fn->descriptor().name, Value::object(fn), kDontEnum);
    return fn;
}

ESClass* ESContext::defineClass(ESClass* owner, const char* className) {
    // Keeps owner rooted for this call, so a collection during the allocation or initClass cannot
    // reclaim it.
    Rooted keepOwner(*this, Value::object(owner));
    ESClass* prototype = make<ESClass>(objectPrototype(), className);
    owner->initClass(*this, prototype);
    return prototype;
}

void ESContext::defineGlobal(std::string_view name, Value value, bool dontEnum) {
    global_->defineOwn(intern(name), value, dontEnum ? uint32_t(kDontEnum) : 0u);
}

// --- running ------------------------------------------------------------------

CompiledScript ESContext::compile(std::u16string_view source, const std::string& scriptName) {
    return Compiler::compile(source, scriptName, names_, true);
}

CompiledScript ESContext::compileUtf8(std::string_view source, const std::string& scriptName) {
    return Compiler::compileUtf8(source, scriptName, names_, true);
}

namespace {

// Fills in what the host shows for an exception that left the script.
void fillReport(ESContext& cx, ESException& e, const std::string& scriptName, int line) {
    std::string name, message;
    // Converting the value to text can run script code such as toString; anything that throws a
    // std::exception falls back to the generic name.
    try {
        Value v = e.value();
        // Error objects (and objects made from one as their prototype) are
        // shown by name and message; any other value by its string form,
        // which for an object is its own toString().
        bool isError = false;
        // The value counts as an error when any object on its prototype chain has the Error kind.
        for (ESClass* o = v.isObject() ? v.asObject() : nullptr; o && !isError; o = o->prototype())
            isError = o->kind() == ObjectKind::Error;
        if (isError) {
            ESClass* o = v.asObject();
            Value n = o->get(cx, cx.common().name), m = o->get(cx, cx.common().message);
            // An undefined name becomes "uncaught exception", and an undefined message leaves the
            // message empty.
            name = n.isUndefined() ? "uncaught exception" : cx.toStringUtf8(n);
            if (!m.isUndefined()) message = cx.toStringUtf8(m);
        } else {
            name = cx.toStringUtf8(v);
        }
    } catch (const std::exception&) {
        name = "uncaught exception";
    }
    e.setReport(std::move(name), std::move(message), scriptName, line);
}

}  // namespace

template <class Body>
Value ESContext::enterFromHost(Body&& body) {
    // The machine is idle only when the host calls in directly; a native re-entering a running
    // script is a nested entry.
    bool outermost = !machine_->running();
    if (outermost) lastUncaught_ = Value();
    try {
        return body();
    } catch (ESException& e) {
        if (outermost) {
            lastUncaught_ = e.value();
            // Only the outermost entry records and reports the exception; nested entries just
            // rethrow it for the enclosing frames to handle.
            fillReport(*this, e, machine_->raiseScript(), machine_->raiseLine());
        }
        // The exception is always rethrown, so the host still receives it.
        throw;
    }
}

Value ESContext::run(const CompiledScript& script) {
    // NameIds from another table would name different text, so such a script is refused outright.
    if (script.names != names_) throw ESFatalError("script was compiled for another context", script.name, 0);
    return enterFromHost([&] { return machine_->runScript(script); });
}

Value ESContext::evaluate(std::string_view utf8Source, const std::string& scriptName) {
    // Compilation happens outside enterFromHost, so whatever it throws bypasses lastUncaught and
    // the report.
    CompiledScript script = compileUtf8(utf8Source, scriptName);
    return run(script);
}

Value ESContext::call(Value function, Value thisValue, std::span<const Value> args) {
    return enterFromHost([&] { return machine_->call(function, thisValue, args); });
}

Value ESContext::construct(Value function, std::span<const Value> args) {
    return enterFromHost([&] { return machine_->construct(function, args); });
}

int ESContext::currentLine() const {
    return machine_->currentLine();
}

std::string ESContext::currentScriptName() const {
    return machine_->currentScriptName();
}

}  // namespace orrin::js
