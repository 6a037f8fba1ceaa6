// The Boolean built-in: the constructor and Boolean.prototype.
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/StandardLibrary.h"

namespace orrin::js {

namespace {

// These numbers travel in the method descriptors given to defineConstructor and defineMethods
// below, and callMethod and construct switch on them.
enum BooleanMethod { kConstructor = 0, kToString, kValueOf };

class BooleanMethods final : public ESClass {
public:
    explicit BooleanMethods(ESClass* prototype) : ESClass(prototype) {}

    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                     const Arguments& args) override {
        switch (method.number) {
            case kConstructor:
                // Called as a function, Boolean(x) returns a primitive from toBoolean of the first
                // argument; new Boolean goes through construct instead.
                return Value::boolean(ESContext::toBoolean(args[0]));
            case kToString:
                // toString fails with its own TypeError message on a non-Boolean this, while
                // valueOf passes no message and so fails as a bad signature.
                return Value::name(cx.intern(
                    thisBoolean(cx, thisValue, "Boolean.prototype.toString called on non-Boolean object")
                        ? u"true"
                        : u"false"));
            case kValueOf:
                return Value::boolean(thisBoolean(cx, thisValue, nullptr));
            default:
                cx.throwBadSignature();
        }
    }

    ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) override {
        // Only the constructor can be used with new; any other number is passed on to
        // ESClass::construct.
        if (method.number != kConstructor) return ESClass::construct(cx, method, args);
        // new Boolean(x) wraps the converted primitive in an object whose prototype is chosen from
        // the callee.
        return cx.make<ESPrimitiveWrapper>(cx.prototypeForNew(args.callee()),
                                           Value::boolean(ESContext::toBoolean(args[0])));
    }

private:
    // The boolean a Boolean method works on: a boolean or a Boolean object.
    // Without a message of its own the check fails as a bad signature.
    static bool thisBoolean(ESContext& cx, Value thisValue, const char* message) {
        if (thisValue.isBoolean()) return thisValue.asBoolean();
        // A wrapper holding a non-boolean primitive falls through to the failure below.
        if (thisValue.isObject() && thisValue.asObject()->kind() == ObjectKind::PrimitiveWrapper) {
            auto* wrapper = static_cast<ESPrimitiveWrapper*>(thisValue.asObject());
            if (wrapper->holdsBoolean()) return wrapper->primitive().asBoolean();
        }
        if (message) cx.throwTypeError(message);
        cx.throwBadSignature();
    }
};

}  // namespace

void installBooleanBuiltins(ESContext& cx) {
    auto* owner = cx.make<BooleanMethods>(cx.objectPrototype());
    ESClass* prototype = cx.booleanPrototype();
    // Boolean has length 1, and toString and valueOf are placed on the context's shared Boolean
    // prototype.
    cx.defineConstructor(owner, {"Boolean", 1, kConstructor, kConstructorMethod}, prototype);
    cx.defineMethods(prototype, owner, "Boolean.prototype",
                     {{"toString", 0, kToString}, {"valueOf", 0, kValueOf}});
}

}  // namespace orrin::js
