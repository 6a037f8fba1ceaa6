// The Math object: its constants and its 18 functions. Each context has its
// own Math object and with it its own random number generator.
#include "script/javascript/BuiltinMathFunctions.h"
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/StandardLibrary.h"

#include <cmath>

namespace orrin::js {

namespace {

// Method numbers. Each is the third field of an entry in installMathBuiltins's table and the value
// callMethod switches on.
enum MathMethod {
    kAbs = 1,
    kAcos,
    kAsin,
    kAtan,
    kAtan2,
    kCeil,
    kCos,
    kExp,
    kFloor,
    kLog,
    kMax,
    kMin,
    kPow,
    kRandom,
    kRound,
    kSin,
    kSqrt,
    kTan,
};

// pow as the language defines it where C differs: a NaN exponent always
// gives NaN, and 1 or -1 to an infinite power is NaN.
double scriptPow(double base, double exponent) {
    // Needed even though std::pow gives NaN for most NaN exponents, because C defines pow(1, NaN)
    // as 1.
    if (std::isnan(exponent)) return NAN;
    // Example: std::pow(1, Infinity) would give 1, so Math.pow(1, Infinity) becomes NaN only
    // through this line.
    if (std::isinf(exponent) && std::fabs(base) == 1) return NAN;
    return std::pow(base, exponent);
}

class MathObject final : public ESClass {
public:
    explicit MathObject(ESClass* prototype) : ESClass(prototype, "Math") {}

    // The first switch takes the methods whose arity is not one. Every other number falls through
    // to the second switch, which converts argument 0 once and applies the matching one-argument
    // function.
    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value, const Arguments& args) override {
        switch (method.number) {
            case kMax:
            case kMin:
                return Value::number(extreme(cx, args, method.number == kMax));
            case kRandom:
                return Value::number(random_.nextDouble());
            case kAtan2: {
                // The first argument is converted in its own statement so that it is converted
                // before the second. C++ leaves the order of function arguments unspecified, and a
                // conversion may run script.
                double y = numberArgument(cx, args, 0);
                return Value::number(std::atan2(y, numberArgument(cx, args, 1)));
            }
            case kPow: {
                // Same ordering as atan2: the base is converted before the exponent.
                double base = numberArgument(cx, args, 0);
                return Value::number(scriptPow(base, numberArgument(cx, args, 1)));
            }
            default:
                break;
        }
        double x = numberArgument(cx, args, 0);
        switch (method.number) {
            case kAbs:
                return Value::number(std::fabs(x));
            case kAcos:
                return Value::number(std::acos(x));
            case kAsin:
                return Value::number(std::asin(x));
            case kAtan:
                return Value::number(std::atan(x));
            case kCeil:
                return Value::number(std::ceil(x));
            case kCos:
                return Value::number(std::cos(x));
            case kExp:
                return Value::number(std::exp(x));
            case kFloor:
                return Value::number(std::floor(x));
            case kLog:
                return Value::number(std::log(x));
            case kRound:
                // This is not std::round, which rounds halves away from zero. Math.round(-2.5)
                // must give -2, not -3.
                return Value::number(roundHalfUp(x));
            case kSin:
                return Value::number(std::sin(x));
            case kSqrt:
                return Value::number(std::sqrt(x));
            case kTan:
                return Value::number(std::tan(x));
            default:
                cx.throwBadSignature();
        }
    }

private:
    // Every argument is converted (their valueOf may have effects) even
    // once the result is known to be NaN.
    static double extreme(ESContext& cx, const Arguments& args, bool largest) {
        // Starts from the identity of the fold, so Math.max() is -Infinity and Math.min() is
        // Infinity. Example: Math.max(1, NaN, 3) steps through -Infinity, 1, NaN, NaN, because
        // once NaN appears it stays.
        double result = largest ? -INFINITY : INFINITY;
        for (uint32_t i = 0; i < args.size(); ++i) {
            double x = numberArgument(cx, args, i);
            result = largest ? maxOfTwo(result, x) : minOfTwo(result, x);
        }
        return result;
    }

    // Seeded from the entropy source when the Math object is made; each call to random advances
    // it.
    RandomGenerator random_;
};

}  // namespace

void installMathBuiltins(ESContext& cx) {
    auto* math = cx.make<MathObject>(cx.objectPrototype());
    // Each entry gives a name, a length and a method number. The length becomes the function's
    // length property, e.g. 0 for max and 2 for atan2. The Math object serves as both holder and
    // owner.
    cx.defineMethods(math, math, "Math",
                     {{"abs", 1, kAbs},
                      {"acos", 1, kAcos},
                      {"asin", 1, kAsin},
                      {"atan", 1, kAtan},
                      {"atan2", 2, kAtan2},
                      {"ceil", 1, kCeil},
                      {"cos", 1, kCos},
                      {"exp", 1, kExp},
                      {"floor", 1, kFloor},
                      {"log", 1, kLog},
                      {"max", 0, kMax},
                      {"min", 0, kMin},
                      {"pow", 2, kPow},
                      {"random", 0, kRandom},
                      {"round", 1, kRound},
                      {"sin", 1, kSin},
                      {"sqrt", 1, kSqrt},
                      {"tan", 1, kTan}});
    // The constants cannot be overwritten, enumerated or deleted. After Math.PI = 3, Math.PI still
    // reads 3.141592653589793.
    constexpr uint32_t kConstant = kReadOnly | kDontEnum | kDontDelete;
    const struct {
        const char* name;
        double value;
    } constants[] = {
        {"E", M_E},           {"LN10", M_LN10}, {"LN2", M_LN2},         {"LOG2E", M_LOG2E},
        {"LOG10E", M_LOG10E}, {"PI", M_PI},     {"SQRT1_2", M_SQRT1_2}, {"SQRT2", M_SQRT2},
    };
    for (const auto& c : constants) math->defineOwn(cx.intern(c.name), Value::number(c.value), kConstant);
    cx.defineGlobal("Math", Value::object(math));
}

}  // namespace orrin::js
