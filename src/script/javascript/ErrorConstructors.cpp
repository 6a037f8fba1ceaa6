// Error, EvalError, RangeError, ReferenceError, SyntaxError and TypeError.
#include "script/javascript/CoreBuiltins.h"
#include "script/javascript/ESContext.h"

namespace orrin::js {

namespace {

enum ErrorMethod { kErrorConstructor = 0, kErrorToString = 1 };

// One owner per kind: the constructor makes errors of its own kind.
class ErrorMethods final : public ESClass {
public:
    ErrorMethods(ESClass* proto, ErrorKind kind) : ESClass(proto, "Error"), kind_(kind) {}

    Value callMethod(ESContext& cx, const MethodDescriptor& m, Value self, const Arguments& args) override {
        if (m.number == kErrorConstructor) return Value::object(make(cx, args));
        if (m.number == kErrorToString) return describe(cx, self);
        cx.throwBadSignature();
    }

    ESClass* construct(ESContext& cx, const MethodDescriptor&, const Arguments& args) override {
        return make(cx, args);
    }

private:
    ESClass* make(ESContext& cx, const Arguments& args) {
        ESNativeError* e = cx.newError(kind_, "");
        e->setPrototype(cx.prototypeForNew(args.callee()));
        if (args[0].isUndefined())
            e->removeOwn(cx.common().message);
        else
            e->defineOwn(cx.common().message, cx.toStringValue(args[0]), kDontEnum);
        return e;
    }

    // "<name>: <message>", or the name alone when the message is empty.
    static Value describe(ESContext& cx, Value self) {
        if (!self.isObject()) cx.throwBadSignature();
        ESClass* o = self.asObject();
        Value name = o->get(cx, cx.common().name);
        std::u16string text = name.isUndefined() ? u"Error" : cx.toString(name);
        Value message = o->get(cx, cx.common().message);
        std::u16string m = message.isUndefined() ? u"" : cx.toString(message);
        if (!m.empty()) text += u": " + m;
        return cx.newString(text);
    }

    ErrorKind kind_;
};

}  // namespace

void installErrorConstructors(ESContext& cx) {
    ESClass* errorProto = nullptr;
    for (int k = 0; k < kErrorKindCount; ++k) {
        auto kind = ErrorKind(k);
        const char* name = errorKindName(kind);
        ESClass* proto = cx.make<ESClass>(k == 0 ? cx.objectPrototype() : errorProto, "Error");
        if (k == 0) errorProto = proto;
        cx.setErrorPrototype(kind, proto);
        proto->defineOwn(cx.common().name, cx.newStringUtf8(name), kDontEnum);
        proto->defineOwn(cx.common().message, cx.newStringUtf8(""), kDontEnum);
        auto* owner = cx.make<ErrorMethods>(cx.objectPrototype(), kind);
        cx.defineConstructor(owner, {name, 1, kErrorConstructor}, proto);
        if (k == 0) cx.defineMethods(proto, owner, "Error.prototype", {{"toString", 0, kErrorToString}});
    }
}

}  // namespace orrin::js
