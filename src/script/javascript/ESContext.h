// A script context: one global object, the built-in constructors and
// prototypes, the name table, the heap and the machine that runs compiled
// scripts. Hosts create one per script host, add their objects to its global
// object, then compile and run scripts in it. Not thread-safe: one thread at
// a time.
//
// Garbage-collection roots: the machine's value stack (every argument,
// local and temporary of every running call), the activations of running
// calls (and through them their closures' scopes), the global object, the
// built-in prototypes and constructors kept here, the last uncaught
// exception value, every live Rooted / RootedValues / Persistent, and what
// objects reachable from those report in their trace(). Safe points (the
// only moments a collection can happen): the machine's calls and backward
// jumps, and collectGarbage().
#pragma once

#include "script/javascript/ESArray.h"
#include "script/javascript/ESClass.h"
#include "script/javascript/ESException.h"
#include "script/javascript/ESFunction.h"
#include "script/javascript/ESNativeError.h"
#include "script/javascript/ESPrimitiveWrapper.h"
#include "script/javascript/ESString.h"
#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/FunctionCode.h"
#include "script/javascript/Heap.h"
#include "script/javascript/MethodDescriptor.h"
#include "script/javascript/Rooted.h"
#include "script/javascript/Value.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::js {

class Machine;

// The built-in prototypes the context keeps for toObject, literals and the
// machine. The context creates all of them before the installers run:
// Object.prototype and Function.prototype (plain / native function), an
// empty ESArray for Array, ESPrimitiveWrappers holding "", 0 and false for
// String, Number and Boolean, and a plain object of class "Date" for Date.
// An installer may replace one with setPrototypeOf before any script runs.
enum class Builtin : uint8_t { Object, Function, Array, String, Number, Boolean, Date };
constexpr int kBuiltinCount = 7;

class ESContext {
public:
    ESContext();
    virtual ~ESContext();
    ESContext(const ESContext&) = delete;
    ESContext& operator=(const ESContext&) = delete;

    // --- names ------------------------------------------------------------
    NameTable& names() { return *names_; }
    const std::shared_ptr<NameTable>& sharedNames() const { return names_; }
    NameId intern(std::u16string_view name) { return names_->intern(name); }
    NameId intern(std::string_view asciiOrUtf8);
    Machine& machine() { return *machine_; }
    // Names the machine and built-ins use all the time.
    struct CommonNames {
        NameId length, prototype, constructor, name, message, valueOf, toString, callee, arguments, undefined,
            NaN, Infinity;
    };
    const CommonNames& common() const { return common_; }

    // --- heap -------------------------------------------------------------
    Heap& heap() { return heap_; }
    template <class T, class... Args>
    T* make(Args&&... args) {
        return heap_.make<T>(std::forward<Args>(args)...);
    }
    // Collects now (a safe point: see Rooted.h).
    void collectGarbage();
    // 0 = unlimited. Past it a run ends with the fatal error "out of memory".
    void setMemoryLimit(size_t bytes) { heap_.setMemoryLimit(bytes); }

    // --- making values ----------------------------------------------------
    Value newString(std::u16string_view text);
    Value newStringUtf8(std::string_view utf8);
    Value newStringAscii(const char* ascii) { return newStringUtf8(ascii); }
    ESClass* newObject();  // prototype Object.prototype
    ESArray* newArray(uint32_t length = 0);
    // An error object of `kind` with `message` (UTF-8), prototype
    // <Kind>.prototype.
    ESNativeError* newError(ErrorKind kind, std::string_view message);

    // --- reading values ---------------------------------------------------
    // The characters of a string value (either string tag). The view stays
    // valid while the string is reachable.
    std::u16string_view stringView(const Value& stringValue) const;
    // A one-character string (shared for the ASCII range).
    Value singleCharacter(char16_t c);
    std::string toUtf8(const Value& stringValue) const;

    // --- conversions ------------------------------------------------------
    static bool toBoolean(const Value& v);
    double toNumber(const Value& v);
    double toInteger(const Value& v);
    int32_t toInt32(const Value& v);
    uint32_t toUint32(const Value& v);
    uint16_t toUint16(const Value& v);
    // A string value (tag String or Name); strings come back unchanged.
    Value toStringValue(const Value& v);
    std::u16string toString(const Value& v);
    std::string toStringUtf8(const Value& v);
    Value toPrimitive(const Value& v, PreferredType hint = PreferredType::None);
    // Throws TypeError "can't convert undefined to an object" / "... null ...".
    ESClass* toObject(const Value& v);
    // The shortest text that reads back as `d`, in JavaScript's number
    // format: "NaN", "Infinity", "-Infinity", integers without a fraction,
    // exponents as "1e+21" / "1.5e-7".
    static std::u16string numberToString(double d);
    Value numberToStringValue(double d);
    // "undefined", "object", "boolean", "number", "string", "function".
    static const char* typeOf(const Value& v);
    bool strictEquals(const Value& a, const Value& b) const;
    bool looseEquals(const Value& a, const Value& b);
    static bool isCallable(const Value& v) { return v.isObject() && v.asObject()->isFunction(); }
    // A property key for a value: integral numbers in uint32 range and
    // strings are interned (use for o[key] from C++).
    NameId toPropertyName(const Value& key);
    // True and the index when `key` is an array index (a number or a
    // string in canonical decimal form below 2^32-1).
    bool toArrayIndex(const Value& key, uint32_t& index) const;
    bool nameToArrayIndex(NameId name, uint32_t& index) const;
    static bool parseArrayIndex(std::u16string_view text, uint32_t& index);
    // The interned decimal name of an index ("0", "1", ...).
    NameId indexName(uint32_t index);
    // The same without interning: false when no such name exists yet (so
    // no object can have that property).
    bool findIndexName(uint32_t index, NameId& name) const;
    // The number a string denotes: decimal literal, "0x"/"0X" hexadecimal,
    // "Infinity" with optional sign, white space around ignored, "" = 0,
    // anything else NaN.
    static double stringToNumber(std::u16string_view text);

    // --- raising script exceptions from natives ---------------------------
    [[noreturn]] void throwError(ErrorKind kind, std::string_view message);
    [[noreturn]] void throwTypeError(std::string_view message) { throwError(ErrorKind::TypeError, message); }
    [[noreturn]] void throwRangeError(std::string_view message) {
        throwError(ErrorKind::RangeError, message);
    }
    // TypeError "bad signature in builtin call": wrong kind of `this` or of
    // an argument.
    [[noreturn]] void throwBadSignature();
    [[noreturn]] void throwValue(Value thrown);

    // --- built-in objects ---------------------------------------------------
    ESClass* global() const { return global_; }
    ESClass* prototypeOf(Builtin which) const { return prototypes_[int(which)]; }
    void setPrototypeOf(Builtin which, ESClass* prototype);
    ESClass* objectPrototype() const { return prototypeOf(Builtin::Object); }
    ESClass* functionPrototype() const { return prototypeOf(Builtin::Function); }
    ESClass* arrayPrototype() const { return prototypeOf(Builtin::Array); }
    ESClass* stringPrototype() const { return prototypeOf(Builtin::String); }
    ESClass* numberPrototype() const { return prototypeOf(Builtin::Number); }
    ESClass* booleanPrototype() const { return prototypeOf(Builtin::Boolean); }
    ESClass* datePrototype() const { return prototypeOf(Builtin::Date); }
    ESClass* errorPrototype(ErrorKind kind) const { return errorPrototypes_[int(kind)]; }
    void setErrorPrototype(ErrorKind kind, ESClass* prototype) { errorPrototypes_[int(kind)] = prototype; }

    // The prototype for an object made by `new callee`: callee.prototype
    // when it is an object, else Object.prototype.
    ESClass* prototypeForNew(ESClass* callee);

    // --- defining native classes ------------------------------------------
    // A function object that calls owner->callMethod (or construct).
    ESNativeFunction* newNativeFunction(ESClass* owner, const MethodSpec& method,
                                        std::string_view qualifiedName);
    // Defines each method of `methods` on `target` as a non-enumerable
    // property; qualified names are "<qualifiedPrefix>.<name>".
    void defineMethods(ESClass* target, ESClass* owner, std::string_view qualifiedPrefix,
                       std::initializer_list<MethodSpec> methods);
    void defineMethods(ESClass* target, ESClass* owner, std::string_view qualifiedPrefix,
                       std::span<const MethodSpec> methods);
    // Defines a constructor (number 0, flags kConstructorMethod) named
    // `name`: ctor.prototype = prototype (read-only, non-enumerable),
    // prototype.constructor = ctor (non-enumerable), global[name] = ctor
    // (non-enumerable). Returns the constructor function.
    ESNativeFunction* defineConstructor(ESClass* owner, const MethodSpec& constructor, ESClass* prototype);
    // The usual way for a host class with a constructor: makes a prototype
    // object (prototype Object.prototype, class name `className`), calls
    // owner->initClass(*this, prototype), and returns the prototype. The
    // owner's initClass calls defineConstructor and defineMethods.
    ESClass* defineClass(ESClass* owner, const char* className);
    // global[name] = value, non-enumerable when `dontEnum`.
    void defineGlobal(std::string_view name, Value value, bool dontEnum = true);

    // --- running scripts ----------------------------------------------------
    // Compiles with this context's name table (throws ESSyntaxError).
    CompiledScript compile(std::u16string_view source, const std::string& scriptName);
    CompiledScript compileUtf8(std::string_view source, const std::string& scriptName);
    // Runs a compiled script's top-level code with this = the global
    // object; returns the value of the last expression statement. Throws
    // ESException for an uncaught exception (with the report filled in) and
    // ESFatalError for errors that end the run. The context stays usable.
    Value run(const CompiledScript& script);
    // compileUtf8 + run.
    Value evaluate(std::string_view utf8Source, const std::string& scriptName);
    // Calls a function (script or native) with `thisValue` and `args`;
    // exceptions propagate as ESException. May be used from natives (a
    // safe point) and from the host.
    Value call(Value function, Value thisValue, std::span<const Value> args);
    Value call(Value function, Value thisValue, std::initializer_list<Value> args) {
        return call(function, thisValue, std::span<const Value>(args.begin(), args.size()));
    }
    // `new function(args...)`.
    Value construct(Value function, std::span<const Value> args);

    // The source line and script name of the instruction being run (0 / ""
    // outside a run).
    int currentLine() const;
    std::string currentScriptName() const;

    // --- limits -------------------------------------------------------------
    // Instructions allowed per outermost run / call from the host; 0 =
    // unlimited. Running out ends the run with the fatal error "instruction
    // budget exhausted".
    void setInstructionBudget(uint64_t instructions) { instructionBudget_ = instructions; }
    uint64_t instructionBudget() const { return instructionBudget_; }
    // Natives whose work grows with their input (array methods over many
    // elements, strings and byte images they build) obey the same limits as
    // script code: spendBudget charges one instruction per element or
    // character, and reserveMemory ends the run with "out of memory" when
    // a buffer of `bytes` would not fit under the memory limit.
    void spendBudget(uint64_t units);
    void reserveMemory(size_t bytes);
    // Script call depth past which calls fail with RangeError "too much
    // recursion" (catchable).
    // Changing it while a script runs has no effect on that run.
    void setMaxCallDepth(uint32_t depth);
    uint32_t maxCallDepth() const { return maxCallDepth_; }

    // The directory `load(file)` resolves relative names against (default:
    // the process's working directory).
    void setLoadDirectory(std::string directory) { loadDirectory_ = std::move(directory); }
    const std::string& loadDirectory() const { return loadDirectory_; }

private:
    friend class Machine;
    friend class RootBase;
    friend class Persistent;

    void createBuiltins();
    void traceRoots(Tracer& tracer);
    template <class Body>
    Value enterFromHost(Body&& body);

    static constexpr uint32_t kSmallIntegerNames = 1024;
    // The context interns the empty string first.
    static constexpr NameId kEmptyName = 0;

    std::shared_ptr<NameTable> names_;
    CommonNames common_{};
    NameId emptyName_ = 0, nullName_ = 0, trueName_ = 0, falseName_ = 0;
    std::vector<NameId> smallIntegerNames_;
    NameId asciiNames_[128] = {};
    Heap heap_;
    std::unique_ptr<Machine> machine_;
    ESClass* global_ = nullptr;
    ESClass* prototypes_[kBuiltinCount] = {};
    ESClass* errorPrototypes_[kErrorKindCount] = {};
    RootBase* roots_ = nullptr;
    Persistent* persistents_ = nullptr;
    Value lastUncaught_;
    uint64_t instructionBudget_ = 0;
    uint32_t maxCallDepth_ = 10000;
    std::string loadDirectory_;
};

}  // namespace orrin::js
