// The collector and the run limits: scripts that allocate in loops stay in
// bounded memory, values held by natives survive collections, and runaway
// scripts end with the machine's fatal errors.
#include "script/javascript/ESContext.h"

#include <gtest/gtest.h>

namespace orrin::js {
namespace {

// A native that holds an object across a call back into script: the script
// allocates enough to force collections meanwhile.
class Keeper final : public ESClass {
public:
    explicit Keeper(ESClass* proto) : ESClass(proto, "Keeper", ObjectKind::Host) {}

    Value callMethod(ESContext& cx, const MethodDescriptor&, Value, const Arguments& args) override {
        ESArray* held = cx.newArray();
        Rooted root(cx, Value::object(held));
        held->push(cx, cx.newStringUtf8("kept"));
        for (int i = 0; i < 3; ++i) cx.call(args[0], Value(), {});
        cx.collectGarbage();
        return held->getIndex(cx, 0);
    }
};

TEST(Heap, LoopsThatAllocateRunInBoundedMemory) {
    ESContext cx;
    cx.evaluate(
        "var keep = [];"
        "for (var i = 0; i < 200000; i++) {"
        "  var o = {a: [i, i + 1], s: 'x' + i, f: function () { return i; }};"
        "  if (i % 50000 == 0) keep.push(o);"
        "}",
        "loop.js");
    cx.collectGarbage();
    EXPECT_LT(cx.heap().cellCount(), 20000u);
    EXPECT_EQ(cx.toStringUtf8(cx.evaluate("keep.length + ':' + keep[3].s + ':' + keep[3].a[1]", "check.js")),
              "4:x150000:150001");
}

TEST(Heap, ValuesHeldByNativesSurviveCollections) {
    ESContext cx;
    auto* keeper = cx.make<Keeper>(cx.objectPrototype());
    cx.defineMethods(keeper, keeper, "Keeper", {{"hold", 1, 0}});
    cx.defineGlobal("Keeper", Value::object(keeper));
    Value r = cx.evaluate(
        "Keeper.hold(function () { var junk = []; for (var i = 0; i < 100000; i++) junk[i % 100] = {n: i}; "
        "})",
        "keep.js");
    EXPECT_EQ(cx.toStringUtf8(r), "kept");

    Persistent held(cx, cx.evaluate("({name: 'persistent'})", "p.js"));
    cx.evaluate("for (var i = 0; i < 100000; i++) ({x: i});", "churn.js");
    cx.collectGarbage();
    EXPECT_EQ(cx.toStringUtf8(held.get().asObject()->get(cx, cx.intern("name"))), "persistent");
}

TEST(Heap, DeepStructuresAreMarkedWithoutRecursion) {
    ESContext cx;
    cx.evaluate("var head = null; for (var i = 0; i < 300000; i++) head = {next: head};", "list.js");
    cx.collectGarbage();
    EXPECT_EQ(cx.toStringUtf8(cx.evaluate("var n = 0; for (var p = head; p; p = p.next) n++; n", "count.js")),
              "300000");
}

TEST(Heap, RunLimits) {
    struct Limit {
        const char* script;
        uint64_t budget;
        size_t memory;
        const char* fatal;
    };
    const Limit limits[] = {
        {"for (;;) {}", 100000, 0, "instruction budget exhausted"},
        {"function f() { try { return f(); } catch (e) { return f(); } } f()", 100000, 0,
         "instruction budget exhausted"},
        {"var a = []; for (var i = 0; ; i++) a[i] = 'item ' + i;", 0, 32u << 20, "out of memory"},
        {"var s = 'x'; for (;;) s = s + s;", 0, 64u << 20, "out of memory"},
        // Natives spend the budget and respect the memory cap too (a string
        // object on the chain makes join read every index).
        {"function F() {} F.prototype = new String('ab'); var o = new F(); o.length = 100000000;"
         "Array.prototype.join.call(o, '');",
         100000, 0, "instruction budget exhausted"},
        {"new Array(20000000).join('x');", 0, 32u << 20, "out of memory"},
    };
    for (const Limit& l : limits) {
        ESContext cx;
        cx.setInstructionBudget(l.budget);
        cx.setMemoryLimit(l.memory);
        try {
            cx.evaluate(l.script, "limit.js");
            ADD_FAILURE() << l.script << ": no fatal error";
        } catch (const ESFatalError& e) {
            EXPECT_EQ(e.fatalMessage(), l.fatal) << l.script;
            EXPECT_EQ(e.line(), 1) << l.script;
        }
        // The context is usable afterwards.
        cx.setInstructionBudget(0);
        cx.setMemoryLimit(0);
        EXPECT_EQ(cx.toStringUtf8(cx.evaluate("1 + 1", "after.js")), "2");
    }
}

// One append after another costs amortised constant time: 1.6 million
// characters in 8-character steps (quadratic copying would take hours).
TEST(Heap, AppendingInALoopIsLinear) {
    ESContext cx;
    cx.setMemoryLimit(256u << 20);
    EXPECT_EQ(cx.toStringUtf8(cx.evaluate("var s = ''; for (var i = 0; i < 200000; i++) s += 'abcdefgh';"
                                          "s.length + ':' + s.slice(-9)",
                                          "append.js")),
              "1600000:habcdefgh");
}

TEST(Heap, ExceptionsCrossNativeFrames) {
    ESContext cx;
    EXPECT_EQ(cx.toStringUtf8(
                  cx.evaluate("var r; try { [3, 1, 2].sort(function (a, b) { throw 'from comparator'; }); }"
                              "catch (e) { r = e; } r",
                              "sort.js")),
              "from comparator");
    // An uncaught exception reports where it was raised.
    try {
        cx.evaluate("function f() {\n  throw new TypeError('deep');\n}\n[2, 1].sort(f);", "where.js");
        ADD_FAILURE();
    } catch (const ESException& e) {
        EXPECT_EQ(e.report(), "where.js:2: TypeError: deep");
    }
    EXPECT_EQ(cx.currentLine(), 0);
}

}  // namespace
}  // namespace orrin::js
