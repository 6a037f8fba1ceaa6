/*
 * Script-level tests for the Number, Boolean and Math built-ins. Each ScriptCase pairs a script
 * with the text expected from it, either its value or the error it throws, and expectScripts
 * checks the array.
 */
#include "script/javascript/BuiltinTestSupport.h"

namespace orrin::js {
namespace {

TEST(BuiltinNumberTest, FixedAndRadixText) {
    // toFixed rounds a half away from zero: (-7.5).toFixed(0) is -8, where Math.round(-7.5) gives
    // -7. It switches to exponent form at 1e21, and toString with a radix keeps both the sign and
    // the fractional bits.
    const ScriptCase cases[] = {
        {"(1.5).toFixed(21)", "RangeError: fraction digits should 0 through 20"},
        {"(1.5).toFixed(-1)", "RangeError: fraction digits should 0 through 20"},
        {"(123.456).toFixed(2) + ' ' + (-7.5).toFixed(0) + ' ' + (1e21).toFixed(2) + ' ' + (0).toFixed()",
         "123.46 -8 1e+21 0"},
        {"(255).toString(16) + ' ' + (-255).toString(2) + ' ' + (0.5).toString(2) + ' ' + (35).toString(36)",
         "ff -11111111 0.1 z"},
        {"(255).toString(1)", "RangeError: radix should be 2 through 36"},
        {"(1e21).toString() + ' ' + (1e-7).toString() + ' ' + (-0).toString() + ' ' + (0.1).toString(10)",
         "1e+21 1e-7 0 0.1"},
        {"new Number(255).toString(16) + Number.prototype.toString.length", "ff1"},
    };
    expectScripts(cases);
}

TEST(BuiltinNumberTest, ConstructorConstantsAndChecks) {
    // Number parses hex text, and the constants stay read-only. toString and valueOf name the
    // method in their TypeError, while toFixed reports a bad signature.
    const ScriptCase cases[] = {
        {"Number('0x1F') + ':' + isNaN(Number('abc')) + ':' + Number() + ':' + typeof new Number(1)",
         "31:true:0:object"},
        {"new Number(5).valueOf() + 1", "6"},
        {"Number.MAX_VALUE + ' ' + Number.MIN_VALUE + ' ' + Number.NEGATIVE_INFINITY",
         "1.7976931348623157e+308 5e-324 -Infinity"},
        {"Number.NaN = 1; isNaN(Number.NaN)", "true"},
        {"var o = new Object(); o.f = Number.prototype.toString; o.f()",
         "TypeError: Number.prototype.toString called on non-Number object"},
        {"var o = new Object(); o.f = Number.prototype.valueOf; o.f()",
         "TypeError: Number.prototype.valueOf called on non-Number object"},
        {"var o = new Object(); o.f = Number.prototype.toFixed; o.f(2)",
         "TypeError: bad signature in builtin call"},
    };
    expectScripts(cases);
}

TEST(BuiltinBooleanTest, ConstructorAndChecks) {
    // Converting '' and 0 to Boolean gives false, yet a Boolean object wrapping false is truthy.
    // Here toString has a message of its own and valueOf does not.
    const ScriptCase cases[] = {
        {"Boolean('') + ':' + Boolean('x') + ':' + Boolean(0) + ':' + Boolean()", "false:true:false:false"},
        {"new Boolean(false).toString() + ':' + true.toString() + ':' + new Boolean(1).valueOf()",
         "false:true:true"},
        {"typeof new Boolean(false) + ':' + (new Boolean(false) ? 'truthy' : 'falsy')", "object:truthy"},
        {"var o = new Object(); o.f = Boolean.prototype.toString; o.f()",
         "TypeError: Boolean.prototype.toString called on non-Boolean object"},
        {"var o = new Object(); o.f = Boolean.prototype.valueOf; o.f()",
         "TypeError: bad signature in builtin call"},
    };
    expectScripts(cases);
}

TEST(BuiltinMathTest, FunctionsAndConstants) {
    // Math.round(-0.2) is -0, which shows up as 1 / -0 = -Infinity. The last case sums 0 + 1 + 1 +
    // 0, with the string '0' converted for sin.
    const ScriptCase cases[] = {
        {"Math.max() + ' ' + Math.min() + ' ' + Math.max(1, NaN, 3) + ' ' + Math.min(4, 2, 8)",
         "-Infinity Infinity NaN 2"},
        {"Math.round(-2.5) + ' ' + Math.round(2.5) + ' ' + 1 / Math.round(-0.2) + ' ' + "
         "Math.round(0.49999999999999994)",
         "-2 3 -Infinity 0"},
        {"Math.pow(2, 10) + ' ' + Math.pow(1, Infinity) + ' ' + Math.floor(-1.5) + ' ' + Math.ceil(-1.5) + ' "
         "' + "
         "Math.abs(-3) + ' ' + Math.sqrt(16) + ' ' + Math.atan2(0, -1)",
         "1024 NaN -2 -1 3 4 3.141592653589793"},
        {"Math.PI = 3; Math.PI + ' ' + Math.E + ' ' + Math.SQRT2",
         "3.141592653589793 2.718281828459045 1.4142135623730951"},
        {"Math.max.length + ':' + Math.atan2.length + ':' + Math.random.length + ':' + typeof Math",
         "0:2:0:object"},
        {"var ok = 0, i, r; for (i = 0; i < 1000; i++) { r = Math.random(); if (r >= 0 && r < 1) ok++; } ok",
         "1000"},
        {"Math.sin('0') + Math.cos(0) + Math.exp(0) + Math.log(1)", "2"},
    };
    expectScripts(cases);
}

}  // namespace
}  // namespace orrin::js
