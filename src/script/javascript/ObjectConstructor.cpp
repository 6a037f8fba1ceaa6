// Object and Function: their constructors and prototype methods.
#include "script/javascript/Compiler.h"
#include "script/javascript/CoreBuiltins.h"
#include "script/javascript/ESContext.h"
#include "script/javascript/Machine.h"

#include <algorithm>

namespace orrin::js {

namespace {

// Method numbers carried in the MethodDescriptors registered by installObjectConstructor.
// callMethod dispatches on them, so each value here must match the one given at registration.
enum ObjectMethod {
    kObjectConstructor = 0,
    kObjectToString = 2,
    kObjectToLocaleString,
    kObjectValueOf,
    kHasOwnProperty,
    kIsPrototypeOf,
    kPropertyIsEnumerable,
};

// One instance owns the Object constructor and every Object.prototype method. Its own prototype is
// the object prototype, and its class name is "Object".
class ObjectMethods final : public ESClass {
public:
    explicit ObjectMethods(ESClass* proto) : ESClass(proto, "Object") {}

    // Both a plain call of Object and each prototype method arrive here, chosen by the
    // descriptor's number. A number not listed raises the bad-signature error.
    Value callMethod(ESContext& cx, const MethodDescriptor& m, Value self, const Arguments& args) override {
        switch (m.number) {
            case kObjectConstructor:
                return Value::object(make(cx, args));
            case kObjectToString:
            case kObjectToLocaleString:
                // toString and toLocaleString share one result built from classOf. For a number
                // receiver the text is "[object Number]".
                return cx.newStringUtf8(std::string("[object ") + classOf(cx, self) + "]");
            case kObjectValueOf:
                // A primitive receiver is returned wrapped, because the receiver goes through
                // toObject.
                return Value::object(cx.toObject(self));
            case kHasOwnProperty:
                return Value::boolean(ownProperty(cx, cx.toObject(self), args[0], false));
            case kIsPrototypeOf: {
                // A non-object receiver or argument is never a prototype. The walk starts at the
                // argument's own prototype, so o.isPrototypeOf(o) is true only if o appears
                // further up its own chain.
                if (!self.isObject() || !args[0].isObject()) return Value::boolean(false);
                for (ESClass* o = args[0].asObject()->prototype(); o; o = o->prototype())
                    if (o == self.asObject()) return Value::boolean(true);
                return Value::boolean(false);
            }
            case kPropertyIsEnumerable:
                return Value::boolean(ownProperty(cx, cx.toObject(self), args[0], true));
            default:
                cx.throwBadSignature();
        }
    }

    ESClass* construct(ESContext& cx, const MethodDescriptor&, const Arguments& args) override {
        return make(cx, args);
    }

private:
    // null and undefined give a fresh plain object. Internal-tagged values are refused with a
    // TypeError before conversion. Every other value goes through toObject, so new Object(v) and
    // Object(v) give the same result.
    static ESClass* make(ESContext& cx, const Arguments& args) {
        Value v = args[0];
        if (v.isNullish()) return cx.newObject();
        if (v.tag() == Tag::Internal) cx.throwTypeError("unknown type in Object constructor");
        return cx.toObject(v);
    }

    // Objects report their own class name, and undefined and null report the global object's. Any
    // tag not listed, strings included, falls to "String".
    static const char* classOf(ESContext& cx, Value self) {
        switch (self.tag()) {
            case Tag::Object:
                return self.asObject()->className();
            case Tag::Undefined:
            case Tag::Null:
                return cx.global()->className();
            case Tag::Boolean:
                return "Boolean";
            case Tag::Number:
                return "Number";
            default:
                return "String";
        }
    }

    // An own property, with the special ones (array elements and length,
    // string length, function length and prototype) included.
    static bool ownProperty(ESContext& cx, ESClass* o, Value key, bool enumerableOnly) {
        // Array index keys are answered from the array's elements before any name lookup, so a key
        // such as 3 asks hasIndex(cx, 3). A stored property counts unless enumerableOnly is set
        // and it carries kDontEnum. The built-in length and prototype are not stored, and they are
        // reached only when enumerableOnly is false, so propertyIsEnumerable never reports them.
        uint32_t index;
        if (o->isArray() && cx.toArrayIndex(key, index)) return static_cast<ESArray*>(o)->hasIndex(cx, index);
        NameId name = cx.toPropertyName(key);
        if (const Property* p = o->findOwn(name)) return !enumerableOnly || !(p->attributes & kDontEnum);
        if (enumerableOnly) return false;
        if (name == cx.common().length)
            return o->isArray() || o->isFunction() ||
                   (o->kind() == ObjectKind::PrimitiveWrapper &&
                    static_cast<ESPrimitiveWrapper*>(o)->holdsString());
        if (name == cx.common().prototype && o->kind() == ObjectKind::ScriptFunction)
            return static_cast<ESScriptFunction*>(o)->prototypeObject(cx) != nullptr;
        return false;
    }
};

// Method numbers matched against the descriptors installed by installFunctionConstructor.
enum FunctionMethod { kFunctionConstructor = 0, kFunctionToString = 1, kFunctionCall, kFunctionApply };

// Owns the Function constructor and the Function.prototype methods. The owner's own prototype is
// the object prototype.
class FunctionMethods final : public ESClass {
public:
    explicit FunctionMethods(ESClass* proto) : ESClass(proto, "Function") {}

    Value callMethod(ESContext& cx, const MethodDescriptor& m, Value self, const Arguments& args) override {
        switch (m.number) {
            case kFunctionConstructor:
                return Value::object(make(cx, args));
            case kFunctionToString:
                return cx.newStringUtf8(describe(cx, self));
            case kFunctionCall: {
                if (!ESContext::isCallable(self)) cx.throwBadSignature();
                // The first argument becomes the this value, and the rest become the call's
                // arguments. The min keeps the span from starting past the end when there are no
                // arguments: for f.call() with size 0, both bounds are args.end().
                std::span<const Value> rest(args.begin() + std::min<uint32_t>(1, args.size()), args.end());
                return cx.call(self, args[0], rest);
            }
            case kFunctionApply:
                return apply(cx, self, args[0], args[1]);
            default:
                cx.throwBadSignature();
        }
    }

    ESClass* construct(ESContext& cx, const MethodDescriptor&, const Arguments& args) override {
        return make(cx, args);
    }

private:
    // Function(p1, p2, ..., body): compiles the text as one function at
    // global scope.
    static ESClass* make(ESContext& cx, const Arguments& args) {
        // Every argument but the last is joined with ", " as parameter text, and the last argument
        // is the body. Function("a", "b", "return a+b") compiles "function anonymous(a, b) {\n" +
        // "return a+b" + "\n}". With no arguments, both parts are empty.
        std::u16string parameters, body;
        for (uint32_t i = 0; i + 1 < args.size(); ++i) {
            if (i) parameters += u", ";
            parameters += cx.toString(args[i]);
        }
        if (!args.empty()) body = cx.toString(args[args.size() - 1]);
        std::u16string source = u"function anonymous(" + parameters + u") {\n" + body + u"\n}";
        CompiledScript script = cx.compile(source, "Function");
        std::shared_ptr<const FunctionCode> function;
        int count = 0;
        // Each function defined at the top level of the compiled text appears as a function
        // constant of the main code. The loop counts them and keeps the last one seen.
        for (const Constant& c : script.main->constants)
            if (c.kind == Constant::Kind::Function) function = c.function, ++count;
        // Parameter text that closes the function early would leave more
        // than the one function.
        if (count != 1 || function->name != u"anonymous")
            cx.throwError(ErrorKind::SyntaxError, "malformed function source");
        // The resulting function comes from the compiled script and the single function constant
        // checked above.
        return cx.machine().makeFunction(script, function);
    }

    // f.apply(thisValue, arrayLike)
    static Value apply(ESContext& cx, Value self, Value thisValue, Value list) {
        // A null or undefined list means no arguments, and any other non-object is a TypeError. An
        // object is read as array-like through length and indexed gets, so any object with a
        // length works. The 65535 limit is checked before any element is read: a length of 70000
        // raises a RangeError and reads nothing.
        if (!ESContext::isCallable(self)) cx.throwBadSignature();
        RootedValues arguments(cx);
        if (!list.isNullish()) {
            if (!list.isObject()) cx.throwTypeError("array argument expected");
            ESClass* o = list.asObject();
            uint32_t n = cx.toUint32(o->get(cx, cx.common().length));
            if (n > 65535) cx.throwRangeError("too many arguments");
            for (uint32_t i = 0; i < n; ++i) arguments.values().push_back(o->getIndex(cx, i));
        }
        return cx.call(self, thisValue, arguments.values());
    }

    // For a script function, the text gives its name and parameter list with a placeholder body,
    // so function f(a, b) gives "function f(a, b) {\n    [script code]\n}". A native function
    // shows its descriptor name with an empty parameter list. Any other receiver is a bad
    // signature.
    static std::string describe(ESContext& cx, Value self) {
        if (!self.isObject()) cx.throwBadSignature();
        ESClass* o = self.asObject();
        if (o->kind() == ObjectKind::ScriptFunction) {
            const FunctionCode& code = static_cast<ESScriptFunction*>(o)->code();
            std::string text = "function " + cx.toUtf8(cx.newString(code.name)) + "(";
            for (size_t i = 0; i < code.parameterNames.size(); ++i) {
                if (i) text += ", ";
                text += cx.toUtf8(Value::name(code.parameterNames[i]));
            }
            return text + ") {\n    [script code]\n}";
        }
        if (o->kind() == ObjectKind::NativeFunction) {
            const MethodDescriptor& d = static_cast<ESNativeFunction*>(o)->descriptor();
            return "function " + cx.toUtf8(Value::name(d.name)) + "() {\n    [native code]\n}";
        }
        cx.throwBadSignature();
    }
};

}  // namespace

// The constructor's prototype property is the object prototype itself. One owner object serves the
// constructor and all six prototype methods.
void installObjectConstructor(ESContext& cx) {
    ESClass* proto = cx.objectPrototype();
    auto* owner = cx.make<ObjectMethods>(proto);
    cx.defineConstructor(owner, {"Object", 1, kObjectConstructor}, proto);
    cx.defineMethods(proto, owner, "Object.prototype",
                     {{"toString", 0, kObjectToString},
                      {"toLocaleString", 0, kObjectToLocaleString},
                      {"valueOf", 0, kObjectValueOf},
                      {"hasOwnProperty", 1, kHasOwnProperty},
                      {"isPrototypeOf", 1, kIsPrototypeOf},
                      {"propertyIsEnumerable", 1, kPropertyIsEnumerable}});
}

void installFunctionConstructor(ESContext& cx) {
    ESClass* proto = cx.functionPrototype();
    // The owner's own prototype is the object prototype, while the constructor's prototype
    // property, which holds call, apply and toString, is the function prototype.
    auto* owner = cx.make<FunctionMethods>(cx.objectPrototype());
    cx.defineConstructor(owner, {"Function", 1, kFunctionConstructor}, proto);
    cx.defineMethods(
        proto, owner, "Function.prototype",
        {{"toString", 0, kFunctionToString}, {"call", 1, kFunctionCall}, {"apply", 2, kFunctionApply}});
}

}  // namespace orrin::js
