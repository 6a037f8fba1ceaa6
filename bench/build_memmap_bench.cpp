// Loading a large register map (200 groups x 50 registers x 8 fields, with
// enumerated values): read, preprocess, resolve. Also the same map written
// as a template whose "for" loops generate the registers and fields, and
// the conversion of a GNU ld script.
#include "base/FileUtil.h"
#include "builder/LinkerScriptConverter.h"
#include "builder/MemoryMap.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// kGroups, kRegisters and kFields size flatMap and the registers/s counters; templateMap repeats
// them as literal loop ends, so a change must be made in both places.
constexpr int kGroups = 200;
constexpr int kRegisters = 50;
constexpr int kFields = 8;

std::string flatMap() {
    std::string text = "<Root name=\"Device\">\n";
    // Reserves 24 MiB (25165824 bytes) up front so the string does not regrow repeatedly while the
    // map is built.
    text.reserve(24u << 20);
    for (int g = 0; g < kGroups; ++g) {
        char start[16];
        // Each group starts 0x400 above the previous one: g = 3 gives "0x40000C00", and the
        // 16-byte buffer holds "0x", eight digits and the terminator.
        std::snprintf(start, sizeof start, "0x%08X", 0x40000000u + unsigned(g) * 0x400u);
        text +=
            "  <RegisterGroup name=\"P" + std::to_string(g) + "\" start=\"" + start + "\" size=\"0x400\">\n";
        for (int r = 0; r < kRegisters; ++r) {
            text += "    <Register name=\"P" + std::to_string(g) + "_R" + std::to_string(r) +
                    "\" start=\"+0x" + std::to_string(r * 4) +
                    "\" size=\"4\" access=\"ReadWrite\" description=\"Register " + std::to_string(r) +
                    "\">\n";
            for (int f = 0; f < kFields; ++f) {
                // Eight 4-bit fields at bits 0, 4, ..., 28 fill the 4-byte register, and each
                // field carries the same two enumerated values.
                text += "      <BitField name=\"F" + std::to_string(f) + "\" start=\"" +
                        std::to_string(f * 4) +
                        "\" size=\"4\"><Enum name=\"Off\" start=\"0\"/><Enum name=\"On\" "
                        "start=\"1\"/></BitField>\n";
            }
            text += "    </Register>\n";
        }
        text += "  </RegisterGroup>\n";
    }
    return text + "</Root>\n";
}

// Describes the same 200 x 50 x 8 structure as flatMap, with three nested loops instead of
// repeated text.
std::string templateMap() {
    return R"xml(<Root name="Device">
  <for index="g" start="0" end="200" incr="1" mul="0x400" add="0x40000000">
    <RegisterGroup name="P$(g)" start="$(g_ap_hex)" size="0x400">
      <for index="r" start="0" end="50" incr="1" mul="4">
        <Register name="P$(g)_R$(r)" start="+$(r_ap_hex)" size="4" access="ReadWrite" description="Register $(r)">
          <for index="f" start="0" end="8" incr="1" mul="4">
            <BitField name="F$(f)" start="$(f_ap)" size="4"><Enum name="Off" start="0"/><Enum name="On" start="1"/></BitField>
          </for>
        </Register>
      </for>
    </RegisterGroup>
  </for>
</Root>)xml";
}

// The text is built outside the timer, so each iteration times only a complete load into a fresh
// MemoryMap.
void BM_LoadRegisterMap(benchmark::State& state) {
    const std::string text = flatMap();
    for (auto _ : state) {
        orrin::MemoryMap map;
        // A failed load marks the run as an error instead of reporting a time for it.
        if (!map.loadText(text)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(map.rootElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // Counts registers, not fields: 200 * 50 = 10000 per iteration.
    state.counters["registers/s"] = benchmark::Counter(
        double(kGroups * kRegisters) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadRegisterMap)->Unit(benchmark::kMillisecond);

void BM_LoadRegisterMapTemplate(benchmark::State& state) {
    const std::string text = templateMap();
    for (auto _ : state) {
        orrin::MemoryMap map;
        if (!map.loadText(text)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(map.rootElement());
    }
    // Only registers/s is reported, and it uses the same 10000 per iteration as the flat map, so
    // the two load rates can be compared directly.
    state.counters["registers/s"] = benchmark::Counter(
        double(kGroups * kRegisters) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadRegisterMapTemplate)->Unit(benchmark::kMillisecond);

// The map is loaded once before timing, and each iteration resolves addresses again on that same
// map.
void BM_ResolveRegisterMap(benchmark::State& state) {
    orrin::MemoryMap map;
    if (!map.loadText(flatMap())) state.SkipWithError("load failed");
    for (auto _ : state) map.resolveAddresses();
    state.counters["registers/s"] = benchmark::Counter(
        double(kGroups * kRegisters) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveRegisterMap)->Unit(benchmark::kMillisecond);

void BM_ConvertLinkerScript(benchmark::State& state) {
    // The script path is taken relative to this source file's directory through __FILE__, so the
    // source tree must still be at the compiled path.
    const std::string script =
        orrin::readFileText(orrin::directoryOf(__FILE__) + "/../src/builder/testdata/ld/stm32f407_flash.ld");
    // A new converter is constructed on every iteration, so its construction is timed along with
    // the conversion.
    for (auto _ : state) benchmark::DoNotOptimize(orrin::LinkerScriptConverter().convert(script));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_ConvertLinkerScript);

}  // namespace
BENCHMARK_MAIN();
