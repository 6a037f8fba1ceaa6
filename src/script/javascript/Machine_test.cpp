// The machine and the built-ins it owns, driven through whole scripts: each
// case is a script and the string form of its completion value (or of the
// exception that left it).
#include "script/javascript/ESContext.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

namespace orrin::js {
namespace {

// Evaluates `source` in the given context and turns every outcome into one string, so a table row
// can compare completion values and failures alike. A normal completion is converted with the
// context's string conversion. Each of the three error kinds gets its own prefix ("uncaught ",
// "fatal ", "syntax "), so a row tells a thrown value apart from a completion value with the same
// text.
std::string runScript(ESContext& cx, const std::string& source) {
    try {
        return cx.toStringUtf8(cx.evaluate(source, "test.js"));
    } catch (const ESException& e) {
        return "uncaught " + e.description();
    } catch (const ESFatalError& e) {
        return "fatal " + e.fatalMessage();
    } catch (const ESSyntaxError& e) {
        return "syntax " + e.syntaxMessage();
    }
}

// A fresh context per case keeps globals made by one row (e.g. `madeByEval`, or assigning `NaN =
// 5`) from affecting the next.
std::string runScript(const std::string& source) {
    ESContext cx;
    return runScript(cx, source);
}

// One table row: a complete script and the exact string runScript must return for it.
struct Case {
    const char* script;
    const char* expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and streaming the script into the
// failure message identifies which row failed.
void runTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(runScript(c.script), c.expected) << c.script;
}

// Operator semantics and number-to-string formatting. The remainder takes the dividend's sign: 7 %
// 3 + -7 % 3 + 5.5 % 2 = 1 + (-1) + 1.5 = 1.5. Evaluation is left to right: `i++ + ++i` with i = 5
// gives 5 + 7 = 12. `+` concatenates as soon as one operand is a string, so 'a' + 1 + 2 is "a12"
// while 1 + 2 + 'a' is "3a".
TEST(Machine, Expressions) {
    runTable({
        {"1 + 2 * 3", "7"},
        {"'a' + 1 + 2", "a12"},
        {"1 + 2 + 'a'", "3a"},
        {"7 % 3 + -7 % 3 + 5.5 % 2", "1.5"},
        {"1 / 0", "Infinity"},
        {"-1 / 0", "-Infinity"},
        {"0 / 0", "NaN"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1e21", "1e+21"},
        {"123456789012345680000", "123456789012345680000"},
        {"1.5e-7", "1.5e-7"},
        {"0.000001", "0.000001"},
        {"-0", "0"},
        {"1 / (-0 % 1) + ',' + 1 / (-0 % 7) + ',' + 1 / (0 % 1)", "-Infinity,-Infinity,Infinity"},
        {"5..toString() + 5 .toString() + 1.5.toFixed(2) + .5.toString()", "551.500.5"},
        {"(-1) >>> 0", "4294967295"},
        {"1 << 31", "-2147483648"},
        {"-16 >> 2", "-4"},
        {"5 & 3 | 8 ^ 1", "9"},
        {"~5", "-6"},
        {"'10' - '4'", "6"},
        {"'3' * '4'", "12"},
        {"+'0x1F'", "31"},
        {"+'abc'", "NaN"},
        {"+'  12  '", "12"},
        {"+''", "0"},
        {"'b' < 'a'", "false"},
        {"'abc' < 'abd'", "true"},
        {"2 < '10'", "true"},
        {"'2' < '10'", "false"},
        {"NaN < 1 || NaN >= 1", "false"},
        {"3 >= 3 && 2 <= 1", "false"},
        {"!0 && !''", "true"},
        {"null || 'x'", "x"},
        {"0 && 1", "0"},
        {"true ? 'y' : 'n'", "y"},
        {"var i = 5; i++ + ++i", "12"},
        {"var o = {a: 1}; o.a += 2; o['a'] *= 3; o.a", "9"},
        {"var o = {n: 1}; o.n++; ++o['n']; o.n--; o.n", "2"},
        {"void 1", "undefined"},
        {"(1, 2, 3)", "3"},
    });
}

// `typeof` on an undeclared name yields "undefined" instead of a ReferenceError, unlike a plain
// read of that name. `==` converts an object through valueOf (giving 7 here), while `===` never
// converts.
TEST(Machine, TypeofAndEquality) {
    runTable({
        {"typeof null", "object"},
        {"typeof undefined", "undefined"},
        {"typeof notDeclaredAnywhere", "undefined"},
        {"typeof 1 + typeof 'a' + typeof true", "numberstringboolean"},
        {"typeof {}", "object"},
        {"typeof function () {}", "function"},
        {"typeof Math.floor", "function"},
        {"typeof new Object()", "object"},
        {"null == undefined", "true"},
        {"null === undefined", "false"},
        {"null == 0", "false"},
        {"'1' == 1", "true"},
        {"'1' === 1", "false"},
        {"true == 1", "true"},
        {"NaN == NaN", "false"},
        {"var o = {}; o == o && o !== {}", "true"},
        {"var o = {valueOf: function () { return 7; }}; o == 7", "true"},
        {"'ab' === 'a' + 'b'", "true"},
        {"'x' !== 'x'", "false"},
    });
}

// for-in visits own keys in insertion order ("bac"), then inherited ones. A key deleted before it
// is reached is skipped ("ac"), and null is walked zero times. In the labelled loop, `continue
// outer` at j == 1 leaves only j == 0 for i = 0 and 1, and `break outer` fires at i == 2, giving
// "00 10 ".
TEST(Machine, Statements) {
    runTable({
        {"var s = 0; for (var i = 0; i < 10; i++) s += i; s", "45"},
        {"var s = 0, i = 0; while (i < 5) { s += i; i++; } s", "10"},
        {"var n = 0; do { n++; } while (n < 3); n", "3"},
        {"var n = 0; do { n++; } while (false); n", "1"},
        {"var r = ''; if (1) r = 'a'; else r = 'b'; r", "a"},
        {"function f(x) { switch (x) { case 1: return 'one'; case 'a': return 'A'; default: return 'other'; "
         "} }"
         "f(1) + f('a') + f(2)",
         "oneAother"},
        {"var r = ''; switch (2) { case 1: r += '1'; case 2: r += '2'; case 3: r += '3'; break; case 4: r += "
         "'4'; } r",
         "23"},
        {"var r = ''; switch ('z') { default: r += 'd'; case 'y': r += 'y'; } r", "dy"},
        {"var r = ''; outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j == 1) "
         "continue outer;"
         " if (i == 2) break outer; r += i + '' + j + ' '; } } r",
         "00 10 "},
        {"var n = 0; a: { n = 1; break a; n = 2; } n", "1"},
        {"var r = ''; var o = {b: 1, a: 2, c: 3}; for (var k in o) r += k; r", "bac"},
        {"function P() { this.own = 1; } P.prototype.inherited = 2; var r = ''; for (var k in new P()) r += "
         "k + ' '; r",
         "own inherited "},
        {"var r = ''; var o = {a: 1, b: 2, c: 3}; for (var k in o) { if (k == 'a') delete o.b; r += k; } r",
         "ac"},
        {"var r = ''; for (var k in [5, 6, 7]) r += k; r", "012"},
        {"var r = 0; for (var k in null) r++; r", "0"},
        {"var o = {x: 1}; with (o) { x = 5; } o.x", "5"},
        {"var x = 'global'; var o = {y: 1}; var r; with (o) { r = x + y; } r", "global1"},
    });
}

// Each call of `counter` makes its own activation, so `c` reaches 3 while the new `d` starts at 1.
// The immediately called wrapper captures each loop value separately: 0 + 1 + 2 = 3. A named
// function expression can call itself by its name (fact(5) = 120). Function declarations are
// hoisted, so `f.length` works before its declaration.
TEST(Machine, FunctionsAndClosures) {
    runTable({
        {"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(15)", "610"},
        {"function f(a, b) { return b; } f(1) === undefined", "true"},
        {"function f() { return arguments.length + ':' + arguments[1]; } f(1, 2, 3)", "3:2"},
        {"function f() { return arguments.callee === f; } f()", "true"},
        {"function counter() { var n = 0; return function () { return ++n; }; }"
         "var c = counter(); c(); c(); var d = counter(); c() + ',' + d()",
         "3,1"},
        {"function outer(a) { function mid() { return function () { return a; }; } return mid()(); } "
         "outer(42)",
         "42"},
        {"function f(n) { var g = function fact(k) { return k <= 1 ? 1 : k * fact(k - 1); }; return g(n); } "
         "f(5)",
         "120"},
        {"function f() { return g(); function g() { return 'hoisted'; } } f()", "hoisted"},
        {"f.length; function f(a, b, c) {} f.length", "3"},
        {"function P(x) { this.x = x; } P.prototype.get = function () { return this.x; }; new P(9).get()",
         "9"},
        {"function P() {} var p = new P(); p.constructor === P", "true"},
        {"function P() {} P.prototype = new Object(); var p = new P(); p.constructor === P", "true"},
        {"function P() { return {v: 1}; } new P().v", "1"},
        {"function P() { return 3; } typeof new P()", "object"},
        {"var fs = []; for (var i = 0; i < 3; i++) fs[i] = (function (k) { return function () { return k; }; "
         "})(i);"
         "fs[0]() + fs[1]() + fs[2]()",
         "3"},
        {"var add = new Function('a', 'b', 'return a + b'); add(2, 3) + add.length", "7"},
        {"(function () { return this; })() === this", "true"},
        {"var o = {m: function () { return this.v; }, v: 'me'}; o.m()", "me"},
        {"'abc'.charAt === String.prototype.charAt", "true"},
    });
}

// The elements of `arguments` below the number of named parameters (and of
// arguments passed) are those parameters; `var arguments` keeps the object.
TEST(Machine, ArgumentsShareTheParameters) {
    // Only `arguments` elements below both the parameter count and the number of arguments passed
    // alias parameters. For f(1) with two parameters, writing arguments[1] leaves b undefined and
    // length at 1. Deleting arguments[0] breaks the link for later writes. `var arguments` without
    // an initializer keeps the object: 4 + 1 = 5.
    runTable({
        {"function f(a) { arguments[0] = 5; return a; } f(1)", "5"},
        {"function f(a) { a = 7; return arguments[0]; } f(1)", "7"},
        {"function f(a, b) { arguments[1] = 2; return b + ',' + arguments.length; } f(1)", "undefined,1"},
        {"function f(a) { var x = arguments; return function () { a = 9; return x[0]; }; } f(1)()", "9"},
        {"function f(a) { return arguments; } var g = f(3); g[0] = 4; g[0] + g.length", "5"},
        {"function f(a) { delete arguments[0]; arguments[0] = 2; return a; } f(1)", "1"},
        {"function f(a) { var arguments; return arguments[0] + arguments.length; } f(4)", "5"},
        {"function f(a) { var arguments = 3; return arguments; } f(1)", "3"},
        {"function f(arguments) { return arguments; } f(8)", "8"},
        {"function f(a) { var s = ''; for (var k in arguments) s += k; return s; } f(1, 2)", "01"},
    });
}

// finally blocks run when break or continue leaves a try. In the nested case, i=0 adds "0ab", i=1
// continues through both finally blocks ("ab"), and i=2 adds "2ab", giving "0abab2ab". Errors the
// machine raises, such as reading a property of null, unwind through frames, finally blocks and a
// native sort's callback exactly as `throw` does. Unbounded recursion surfaces as a catchable
// RangeError.
TEST(Machine, Exceptions) {
    runTable({
        {"try { throw 'x'; } catch (e) { 'caught ' + e }", "caught x"},
        {"var r = ''; try { r += 'a'; } finally { r += 'f'; } r", "af"},
        {"var r = ''; try { try { throw 1; } finally { r += 'inner'; } } catch (e) { r += ' outer' + e; } r",
         "inner outer1"},
        {"function f() { try { return 'try'; } finally { g = 'ran'; } } var g; f() + g", "tryran"},
        {"var r = ''; for (var i = 0; i < 3; i++) { try { if (i == 1) break; r += i; } finally { r += 'f'; } "
         "} r",
         "0ff"},
        {"var r = ''; for (var i = 0; i < 3; i++) { try { try { if (i == 1) continue; r += i; } finally { r "
         "+= 'a'; } }"
         " finally { r += 'b'; } } r",
         "0abab2ab"},
        {"function a() { b(); } function b() { c(); } function c() { throw new RangeError('deep'); }"
         "try { a(); } catch (e) { e.name + ': ' + e.message }",
         "RangeError: deep"},
        {"try { undefined(); } catch (e) { e.name + ': ' + e.message }",
         "TypeError: can only call function objects"},
        {"try { var o = {}; o.f(); } catch (e) { e.message }", "can only call function objects"},
        {"try { var o = {f: {}}; o.f(); } catch (e) { e.message }", "not a function object"},
        {"try { var o = {f: 1}; o.f(); } catch (e) { e.message }", "can only call function objects"},
        {"try { new 5; } catch (e) { e.message }", "new must be given a constructor object"},
        {"try { var u; u.x; } catch (e) { e.message }", "can't convert undefined to an object"},
        {"try { null[0] = 1; } catch (e) { e.message }", "can't convert null to an object"},
        // Errors the machine raises unwind through frames and finally blocks,
        // and through a native's call back into the script, as thrown values do.
        {"var r = ''; function a() { try { b(); } finally { r += 'f'; } } function b() { var n = null; n.x = "
         "1; }"
         "try { a(); } catch (e) { r += ' ' + e.message } r",
         "f can't convert null to an object"},
        {"try { [2, 1].sort(function (x, y) { return x.y.z; }); } catch (e) { e.message }",
         "can't convert undefined to an object"},
        {"var u; u.x = 1", "uncaught TypeError: can't convert undefined to an object"},
        {"({}).f()", "uncaught TypeError: can only call function objects"},
        {"try { missing + 1; } catch (e) { e.name }", "ReferenceError"},
        {"try { throw {code: 7}; } catch (e) { e.code }", "7"},
        {"var e = new Error('m'); e.name + '|' + e.message + '|' + e", "Error|m|Error: m"},
        {"Error.prototype.isPrototypeOf(new TypeError('t'))", "true"},
        {"String(new SyntaxError('s'))", "SyntaxError: s"},
        {"throw new TypeError('boom')", "uncaught TypeError: boom"},
        {"throw 42", "uncaught 42"},
        // A value that is no Error object is shown by its toString().
        {"throw {toString: function () { return 'custom'; }}", "uncaught custom"},
        {"throw {name: 'N', message: 'm'}", "uncaught [object Object]"},
        {"function E() {} E.prototype = new Error('base'); throw new E()", "uncaught Error: base"},
        {"function f() { f(); } f()", "uncaught RangeError: too much recursion"},
        {"var x = 1; try { eval('x +'); } catch (e) { e.name }", "SyntaxError"},
    });
}

// An array index may reach 4000000000, still below 2^32 - 1, so length becomes 4000000001.
// Deleting an element or leaving a hole keeps the length. Assigning to NaN is silently ignored,
// and NaN, undefined and Infinity are not enumerated on the global object, so `r` stays empty.
TEST(Machine, ObjectsAndArrays) {
    runTable({
        {"var a = [1, 2, 3]; a.length", "3"},
        {"var a = []; a[5] = 1; a.length + ':' + a[2]", "6:undefined"},
        {"var a = [1, 2, 3, 4]; a.length = 2; a[3] + ':' + a.length", "undefined:2"},
        {"var a = []; a[4000000000] = 1; a.length", "4000000001"},
        {"var a = [1,2,3]; delete a[1]; (1 in a) + ':' + (2 in a) + ':' + a.length", "false:true:3"},
        {"var a = new Array(); a['2'] = 'x'; a.length", "3"},
        {"var o = {}; o[1] = 'n'; o['1']", "n"},
        {"var o = new Object(); o.a = 1; o.hasOwnProperty('a') + ':' + o.hasOwnProperty('toString')",
         "true:false"},
        {"({}).toString()", "[object Object]"},
        {"Object.prototype.toString.call([])", "[object Array]"},
        {"var a = [1, , 3]; (1 in a) + ':' + a.length + ':' + a[1]", "false:3:undefined"},
        {"function f(a, b) { return this.k + a + b; } f.call({k: 1}, 2, 3) + f.apply({k: 4}, [5, 6])", "21"},
        {"var o = {a: 1}; delete o.a; o.a", "undefined"},
        {"'a' in {a: 1}", "true"},
        {"Object(1) + 1", "2"},
        {"typeof Object('s')", "object"},
        {"var o = {}; Object.prototype.isPrototypeOf(o)", "true"},
        {"NaN = 5; NaN", "NaN"},
        {"var r = ''; for (var k in this) if (k == 'NaN' || k == 'undefined' || k == 'Infinity') r += k; r",
         ""},
        {"Math.PI === undefined || Math.PI > 3", "true"},
        {"var s = 'abc'; s.length + s[1]", "3b"},
        {"'abc'.length = 5; 'abc'.length", "3"},
    });
}

// eval inside a function reads and writes that function's locals (3 * 2 = 6, then local becomes
// 10). A top-level `var` inside eval creates a global. A non-string argument is returned
// unchanged. parseInt with radix 1, or with no digits at all ("", "0x"), gives NaN.
TEST(Machine, GlobalFunctions) {
    runTable({
        {"parseInt('42px')", "42"},
        {"parseInt('  -0x1f')", "-31"},
        {"parseInt('z', 36)", "35"},
        {"parseInt('12', 1)", "NaN"},
        {"parseInt('')", "NaN"},
        {"parseInt('0x')", "NaN"},
        {"parseFloat('3.25e2xyz')", "325"},
        {"parseFloat('.5')", "0.5"},
        {"parseFloat('-Infinityx')", "-Infinity"},
        {"parseFloat('e5')", "NaN"},
        {"isNaN('abc') + ':' + isNaN('12')", "true:false"},
        {"isFinite(1/0) + ':' + isFinite('7')", "false:true"},
        {"eval('1 + 2')", "3"},
        {"eval(5)", "5"},
        {"function f() { var local = 3; return eval('local * 2'); } f()", "6"},
        {"function f() { var local = 3; eval('local = 10'); return local; } f()", "10"},
        {"eval('var madeByEval = 4'); madeByEval", "4"},
    });
}

// Fixes the exact text of messages the machine and built-ins produce, since scripts can read
// e.message. The deep recursion f(100000) must end in a RangeError rather than a native crash.
TEST(Machine, MachineMessages) {
    runTable({
        {"try { 'a' in 5; } catch (e) { e.name + ': ' + e.message }",
         "TypeError: tos isn't a property object"},
        {"var o = {valueOf: function () { return {}; }, toString: function () { return {}; }};"
         "try { o + 1; } catch (e) { e.message }",
         "type error: no default value"},
        {"try { Function.prototype.toString.call(5); } catch (e) { e.message }",
         "bad signature in builtin call"},
        {"try { new Math.floor(1); } catch (e) { e.message }", "new must be given a constructor object"},
        {"try { undefinedName; } catch (e) { e.name + ': ' + e.message }",
         "ReferenceError: undefinedName is not defined"},
        {"function f(n) { return n ? f(n - 1) : 0; } try { f(100000); } catch (e) { e.name + ': ' + "
         "e.message }",
         "RangeError: too much recursion"},
        {"var u; try { u.x; } catch (e) { e.message }", "can't convert undefined to an object"},
    });
    // With the call-depth limit raised to 1000000, that limit is no longer what stops the
    // recursion. Frames that each declare 200 variables fill the fixed value stack first, which
    // ends the script with a fatal error instead of a catchable RangeError.
    ESContext cx;
    cx.setMaxCallDepth(1000000);
    // Builds "var v0, v1, ..., v199", 200 declarations in all.
    std::string locals = "var v0";
    for (int i = 1; i < 200; ++i) locals += ", v" + std::to_string(i);
    EXPECT_EQ(runScript(cx, "function f() { " + locals + "; f(); } f()"),
              "fatal virtual machine stack too small");
    // The same context must still run a new script after a fatal error ended the previous one.
    EXPECT_EQ(runScript(cx, "'still usable'"), "still usable");
}

// A host class whose constructor descriptor has number 0 while its only method has number 1. `new
// Plain()` must fail with "bad signature in builtin construct", while the prototype method still
// works from script and from the host.
TEST(Machine, NativeClassWithoutConstructor) {
    class Plain final : public ESClass {
    public:
        explicit Plain(ESClass* proto) : ESClass(proto, "Plain", ObjectKind::Host) {}
        // Registers the global constructor "Plain" and one method "twice" on the prototype,
        // carrying a qualified name prefix and a help string that are checked below.
        void initClass(ESContext& cx, ESClass* prototype) override {
            cx.defineConstructor(this, {"Plain", 0, 0}, prototype);
            cx.defineMethods(prototype, this, "Plain.prototype", {{"twice", 1, 1, 0, "<b>twice</b>(n)"}});
        }
        Value callMethod(ESContext& cx, const MethodDescriptor& m, Value, const Arguments& args) override {
            // Any method number other than 1 raises the bad-signature error.
            if (m.number != 1) cx.throwBadSignature();
            // Doubles the first argument after numeric conversion: twice(21) gives 42, twice(4)
            // gives 8.
            return Value::number(cx.toNumber(args[0]) * 2);
        }
    };
    ESContext cx;
    // The object returned by defineClass is where "twice" is looked up below, i.e. the prototype
    // given to initClass.
    ESClass* proto = cx.defineClass(cx.make<Plain>(cx.objectPrototype()), "Plain");
    EXPECT_EQ(runScript(cx, "try { new Plain(); } catch (e) { e.message }"),
              "bad signature in builtin construct");
    EXPECT_EQ(runScript(cx, "Plain.prototype.twice(21) + ':' + Plain.prototype.twice.length"), "42:1");
    // The property holds the native function object, which keeps the descriptor it was made from.
    auto* fn = static_cast<ESNativeFunction*>(proto->get(cx, cx.intern("twice")).asObject());
    // The qualified name joins the prefix passed to defineMethods with the method name.
    EXPECT_EQ(fn->descriptor().qualifiedName, "Plain.prototype.twice");
    EXPECT_EQ(fn->descriptor().help, "<b>twice</b>(n)");
    Value twice = Value::object(fn);
    // A host-side call with an undefined `this` reaches callMethod just as the script call does: 4
    // * 2 = 8.
    EXPECT_EQ(cx.toNumber(cx.call(twice, Value(), {Value::number(4)})), 8);
}

// Assigning to a read-only global is ignored without an exception, so `fixed` stays 1.
// toUint32(-1) wraps modulo 2^32 to 4294967295, toInt32(4294967297) = toInt32(2^32 + 1) gives 1,
// and toInteger(-2.7) truncates toward zero to -2. Only the empty string is false; "0" is true.
TEST(Machine, ReadOnlyAndConversions) {
    ESContext cx;
    cx.global()->defineOwn(cx.intern("fixed"), Value::number(1), kReadOnly);
    EXPECT_EQ(runScript(cx, "fixed = 2; fixed"), "1");
    EXPECT_EQ(cx.toNumber(cx.newStringUtf8("0x1F")), 31);
    EXPECT_TRUE(std::isnan(cx.toNumber(cx.newStringUtf8("abc"))));
    EXPECT_EQ(cx.toUint32(Value::number(-1)), 4294967295u);
    EXPECT_EQ(cx.toInt32(Value::number(4294967297.0)), 1);
    EXPECT_EQ(cx.toInteger(Value::number(-2.7)), -2);
    EXPECT_FALSE(ESContext::toBoolean(cx.newStringUtf8("")));
    EXPECT_TRUE(ESContext::toBoolean(cx.newStringUtf8("0")));
    EXPECT_EQ(cx.toStringUtf8(Value::null()), "null");
}

}  // namespace
}  // namespace orrin::js
