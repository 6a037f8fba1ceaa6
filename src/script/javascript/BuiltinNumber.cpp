// The Number built-in: the constructor with its constants, and
// Number.prototype (toString with a radix, toFixed, valueOf).
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/NumberFormat.h"
#include "script/javascript/StandardLibrary.h"

#include <cmath>
#include <limits>

namespace orrin::js {

namespace {

// Method numbers, matching the third field of the defineConstructor and defineMethods entries in
// installNumberBuiltins.
enum NumberMethod { kConstructor = 0, kToString = 2, kToFixed, kValueOf };

class NumberMethods final : public ESClass {
public:
    explicit NumberMethods(ESClass* prototype) : ESClass(prototype) {}

    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                     const Arguments& args) override {
        switch (method.number) {
            case kConstructor:
                // Called as a function, Number() gives 0, not NaN; otherwise argument 0 is
                // converted to a number.
                return Value::number(args.empty() ? 0 : numberArgument(cx, args, 0));
            case kToString: {
                double value =
                    thisNumber(cx, thisValue, "Number.prototype.toString called on non-Number object");
                // A missing or undefined radix formats in decimal.
                if (args[0].isUndefined()) return cx.numberToStringValue(value);
                double radix = integerArgument(cx, args, 0);
                // The radix is integer-converted before the range check, so (255).toString(1)
                // throws a RangeError.
                if (radix < 2 || radix > 36) cx.throwRangeError("radix should be 2 through 36");
                // An explicit 10 uses the same formatter as no radix, so (0.1).toString(10) gives
                // "0.1".
                if (radix == 10) return cx.numberToStringValue(value);
                return cx.newString(numberToRadixString(value, int(radix)));
            }
            case kToFixed: {
                // No message is passed, so a non-Number this throws the bad-signature TypeError,
                // unlike toString and valueOf.
                double value = thisNumber(cx, thisValue, nullptr);
                double digits = integerArgument(cx, args, 0);
                // Accepts 0 to 20 digits. A missing argument counts as 0, as (0).toFixed() giving
                // "0" shows.
                if (digits < 0 || digits > 20) cx.throwRangeError("fraction digits should 0 through 20");
                return cx.newString(numberToFixed(value, int(digits)));
            }
            case kValueOf:
                return Value::number(
                    thisNumber(cx, thisValue, "Number.prototype.valueOf called on non-Number object"));
            default:
                cx.throwBadSignature();
        }
    }

    ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) override {
        // Only Number itself constructs; other method numbers go to the base class.
        if (method.number != kConstructor) return ESClass::construct(cx, method, args);
        // new Number() wraps 0, the same default as the call form.
        double value = args.empty() ? 0 : numberArgument(cx, args, 0);
        return cx.make<ESPrimitiveWrapper>(cx.prototypeForNew(args.callee()), Value::number(value));
    }

private:
    // The number a Number method works on: a number or a Number object.
    // Without a message of its own the check fails as a bad signature.
    static double thisNumber(ESContext& cx, Value thisValue, const char* message) {
        if (thisValue.isNumber()) return thisValue.asNumber();
        // A wrapper counts only when it holds a number; a wrapper holding a string falls through
        // to the error.
        if (thisValue.isObject() && thisValue.asObject()->kind() == ObjectKind::PrimitiveWrapper) {
            auto* wrapper = static_cast<ESPrimitiveWrapper*>(thisValue.asObject());
            if (wrapper->holdsNumber()) return wrapper->primitive().asNumber();
        }
        if (message) cx.throwTypeError(message);
        cx.throwBadSignature();
    }
};

}  // namespace

void installNumberBuiltins(ESContext& cx) {
    // One NumberMethods object dispatches for the constructor and for every prototype method,
    // which are defined on the shared number prototype.
    auto* owner = cx.make<NumberMethods>(cx.objectPrototype());
    ESClass* prototype = cx.numberPrototype();
    ESNativeFunction* constructor =
        cx.defineConstructor(owner, {"Number", 1, kConstructor, kConstructorMethod}, prototype);
    cx.defineMethods(prototype, owner, "Number.prototype",
                     {{"toString", 1, kToString}, {"toFixed", 1, kToFixed}, {"valueOf", 0, kValueOf}});
    // The constants live on the constructor and ignore writes, so Number.NaN = 1 leaves it NaN.
    // MIN_VALUE is the smallest positive subnormal and prints as 5e-324.
    constexpr uint32_t kConstant = kReadOnly | kDontEnum | kDontDelete;
    const struct {
        const char* name;
        double value;
    } constants[] = {
        {"MAX_VALUE", std::numeric_limits<double>::max()},
        {"MIN_VALUE", std::numeric_limits<double>::denorm_min()},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"NEGATIVE_INFINITY", -std::numeric_limits<double>::infinity()},
        {"POSITIVE_INFINITY", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : constants)
        constructor->defineOwn(cx.intern(c.name), Value::number(c.value), kConstant);
}

}  // namespace orrin::js
