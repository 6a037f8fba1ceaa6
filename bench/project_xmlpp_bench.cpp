// Template expansion: a loop whose body is copied 100k times with its index
// macros, a memory map of 100k registers under a project's worth of macros,
// and a long run of directive siblings resolved in place.
#include "project/XMLPP2.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* kTemplate =
    "<device>"
    "<for index=\"i\" start=\"0\" end=\"$(Count)\" incr=\"1\" mul=\"4\" add=\"0x40000000\">"
    "<register name=\"R$(i)\" letter=\"$(i_alpha)\" offset=\"$(i_ap_hex)\">"
    "<if Kind=\"rw\"><access value=\"read-write\"/></if>"
    "</register>"
    "</for>"
    "</device>";

void BM_ExpandLoop100k(benchmark::State& state) {
    const orrin::MacroMap macros{{"Count", "100000"}, {"Kind", "rw"}};
    for (auto _ : state) {
        orrin::XMLPP2 processor;
        processor.parse(kTemplate, &processor);
        processor.processDocument(processor, "device.xml", macros, true);
        benchmark::DoNotOptimize(processor.root()->lastChild());
    }
    state.SetItemsProcessed(state.iterations() * 200000);  // elements produced
}
BENCHMARK(BM_ExpandLoop100k)->Unit(benchmark::kMillisecond);

// 100 peripherals of 1,000 registers each, expanded with the few hundred
// macros a real project passes in (build, project and device macros).
const char* kMemoryMap =
    "<memory_map>"
    "<for index=\"p\" end=\"100\">"
    "<define name=\"Base\" hex_expression=\"0x40000000 + $(p) * 0x1000\"/>"
    "<peripheral name=\"P$(p)\" base=\"$(Base)\">"
    "<for index=\"r\" end=\"1000\" mul=\"4\">"
    "<register name=\"P$(p)_R$(r)\" offset=\"$(r_ap_hex)\" device=\"$(Device)\">"
    "<ifdef name=\"HasAccess\"><access value=\"read-write\"/></ifdef>"
    "</register>"
    "</for>"
    "</peripheral>"
    "</for>"
    "</memory_map>";

void BM_MemoryMap100kRegisters(benchmark::State& state) {
    orrin::MacroMap macros{{"Device", "STM32F407VG"}, {"HasAccess", "1"}};
    for (int i = 0; i < 300; ++i)
        macros["ProjectMacro" + std::to_string(i)] = "/some/path/value" + std::to_string(i);
    for (auto _ : state) {
        orrin::XMLPP2 processor;
        processor.parse(kMemoryMap, &processor);
        processor.processDocument(processor, "memory_map.xml", macros, true);
        benchmark::DoNotOptimize(processor.root()->lastChild());
    }
    state.SetItemsProcessed(state.iterations() * 100000);  // registers produced
}
BENCHMARK(BM_MemoryMap100kRegisters)->Unit(benchmark::kMillisecond);

// 10,000 conditionals side by side: each is removed from among its siblings
// and replaced by its content.
std::string directiveSiblings(int count) {
    std::string text = "<memory_map>";
    for (int i = 0; i < count; ++i)
        text += i % 2 ? "<ifdef name=\"HasAccess\"><register name=\"R" + std::to_string(i) + "\"/></ifdef>"
                      : "<ifndef name=\"HasAccess\"><register name=\"X" + std::to_string(i) + "\"/></ifndef>";
    return text + "</memory_map>";
}

void BM_DirectiveSiblings10k(benchmark::State& state) {
    const orrin::MacroMap macros{{"HasAccess", "1"}};
    const std::string text = directiveSiblings(10000);
    for (auto _ : state) {
        orrin::XMLPP2 processor;
        processor.parse(text, &processor);
        processor.processDocument(processor, "memory_map.xml", macros, false);
        benchmark::DoNotOptimize(processor.root()->lastChild());
    }
    state.SetItemsProcessed(state.iterations() * 10000);  // directives resolved
}
BENCHMARK(BM_DirectiveSiblings10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
