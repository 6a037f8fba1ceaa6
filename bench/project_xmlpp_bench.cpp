// Template expansion: one loop whose body is copied 100k times with its
// index macros, attributes expanded, and a condition resolved in each copy.
#include "project/XMLPP2.h"

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
