// Records per second of the standard diagnostic parser over a large,
// realistic build log (compiler commands, warnings with carets, notes,
// errors and linker lines), generated in memory.
#include "builder/DiagnosticParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace orrin;

namespace {

// Appends lines by cycling through the ten templates in order until the running total, which
// counts each line plus one newline byte, reaches targetBytes, so the last line can carry it past
// the target.
std::vector<std::string> makeLog(size_t targetBytes) {
    const char* templates[] = {
        "arm-none-eabi-gcc -c -mcpu=cortex-m4 -mthumb -O2 -g -Wall -Isrc -Iinc src/module%u.c -o "
        "obj/module%u.o",
        "src/module%u.c:%u:5: warning: unused variable 'tmp' [-Wunused-variable]",
        "  %u |     int tmp;",
        "      |         ^~~",
        "src/module%u.c: In function 'handler%u':",
        "src/module%u.c:%u:12: error: 'undeclared' undeclared (first use in this function)",
        "src/module%u.c:%u:12: note: each undeclared identifier is reported only once",
        "In file included from src/module%u.c:3,",
        "arm-none-eabi-ld: obj/module%u.o: in function `main':",
        "collect2: error: ld returned 1 exit status",
    };
    std::vector<std::string> lines;
    size_t bytes = 0;
    char buffer[256];
    for (unsigned i = 0; bytes < targetBytes; ++i) {
        // Every template gets the same two numbers, i % 997 and then i % 1500 + 1, and templates
        // with fewer %u use only the leading ones; for i = 12, template 2 gives "  12 |     int
        // tmp;".
        std::snprintf(buffer, sizeof buffer, templates[i % 10], i % 997, i % 1500 + 1);
        lines.emplace_back(buffer);
        bytes += lines.back().size() + 1;
    }
    return lines;
}

void BM_StandardDiagnosticParser(benchmark::State& state) {
    // Static, so the log is built once per process from the first run's argument; Arg(100) gives
    // 100 << 20 = 104857600 bytes.
    static const auto lines = makeLog(size_t(state.range(0)) << 20);
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size() + 1;
    StandardDiagnosticParser parser("/tmp");
    size_t records = 0;
    for (auto _ : state) {
        Diagnostic d;
        // One Diagnostic is reused for every line; records sums successful parses over all
        // iterations, and kIsRate divides that by elapsed time.
        for (const auto& line : lines) records += parser.parse(line, d) ? 1 : 0;
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
// UseRealTime reports wall-clock time.
BENCHMARK(BM_StandardDiagnosticParser)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
