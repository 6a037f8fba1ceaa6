// Compile throughput of the JavaScript front end, in bytes of source per
// second, on a large generated script that mixes the constructs real
// scripts use (functions, loops, property access, strings, switch, try).
#include "script/javascript/Compiler.h"
#include "script/javascript/Disassembler.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Emits one block of the same shape per function, numbered by i so every function and call has a
// distinct name, such as work12 for i = 12; the reserve estimates 700 bytes per block.
std::string generatedScript(int functions) {
    std::string s;
    s.reserve(size_t(functions) * 700);
    for (int i = 0; i < functions; ++i) {
        std::string n = std::to_string(i);
        s += "// function number " + n + "\n";
        s += "function work" + n + "(a, b, list) {\n";
        s += "    var total = 0, i, name = \"item-" + n + "\", o = new Object();\n";
        s += "    for (i = 0; i < list.length; i++) {\n";
        // Appending ".5" to n forms a numeric literal in the script, 12.5 for i = 12.
        s += "        total += list[i] * " + n + ".5 - (a >>> 2) + (b & 0xff);\n";
        s += "        if (total > 1e6 || total < -1e6) break;\n";
        s += "    }\n";
        s += "    o.name = name; o.count = i; o['key' + i] = total;\n";
        s += "    switch (a % 3) {\n";
        s += "    case 0: o.kind = 'zero'; break;\n";
        // "\\n" in the C++ source puts the two characters \n into the script, so the JavaScript
        // string contains an escape.
        s += "    case 1: o.kind = \"one\\n\"; break;\n";
        s += "    default: o.kind = null;\n";
        s += "    }\n";
        s += "    try { if (!list) throw new Error(\"no list\"); } catch (e) { return e.message; }\n";
        s += "    for (var k in o) total += k.length;\n";
        s += "    return typeof b == \"string\" ? b.substring(0, 2) : total + Math.floor(a / 2);\n";
        s += "}\n";
        s += "WScript.Echo(work" + n + "(" + n + ", 7, new Array(1, 2, 3)));\n\n";
    }
    return s;
}

void BM_CompileLargeScript(benchmark::State& state) {
    // The source is built outside the timer; Arg gives the function count, 100 or 3000.
    std::string source = generatedScript(int(state.range(0)));
    for (auto _ : state) {
        auto script = orrin::js::Compiler::compileUtf8(source, "generated.js");
        benchmark::DoNotOptimize(script.main.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
    // source_bytes records the script size so runs with different arguments can be compared.
    state.counters["source_bytes"] = double(source.size());
}
BENCHMARK(BM_CompileLargeScript)->Arg(100)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_DisassembleLargeScript(benchmark::State& state) {
    std::string source = generatedScript(int(state.range(0)));
    // The script is compiled once before timing, and only the disassembler, built fresh on every
    // iteration from script.names, is timed.
    auto script = orrin::js::Compiler::compileUtf8(source, "generated.js");
    for (auto _ : state) {
        std::string text = orrin::js::Disassembler(*script.names).script(script);
        benchmark::DoNotOptimize(text.data());
    }
    // Throughput is measured in source bytes, not in the size of the disassembly text.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_DisassembleLargeScript)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
