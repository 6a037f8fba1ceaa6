// Opening an ELF file with a large symbol table: parse, build the three
// symbol collections, look every name up, and list them as text. The image is made in memory
// (about 200k Thumb, Arm and data symbols plus mapping symbols).
#include "objfile/ElfFile.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

orrin::testing::Bytes largeImage(bool cxxNames) {
    orrin::testing::ElfImageBuilder b;
    uint32_t text = b.addSection(".text", 1, orrin::testing::Bytes(4096, 0), 6);
    for (uint32_t i = 0; i < 200000; ++i) {
        std::string name = cxxNames
                               ? "_ZN6module" + std::to_string(i % 97) + "8functionEi" + std::to_string(i)
                               : "function_" + std::to_string(i * 7919 % 200000);
        b.addSymbol(name, 1, uint16_t(text), 0x08000000 + i * 4 + (i % 3 == 0), i % 3 == 2 ? 1 : 2);
        if (i % 8 == 0) b.addSymbol("$t", 0, uint16_t(text), 0x08000000 + i * 4);
    }
    return b.build();
}

void BM_ParseWithSymbols(benchmark::State& state) {
    const orrin::testing::Bytes image = largeImage(false);
    for (auto _ : state) {
        orrin::ElfFile elf;
        elf.parse(image, "large.elf");
        benchmark::DoNotOptimize(elf.addressedSymbols().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_ParseWithSymbols)->Unit(benchmark::kMillisecond);

void BM_ParseDemangling(benchmark::State& state) {
    const orrin::testing::Bytes image = largeImage(true);
    for (auto _ : state) {
        orrin::ElfFile elf;
        elf.setDemangleNames(true);
        elf.parse(image, "large.elf");
        benchmark::DoNotOptimize(elf.namedSymbols().size());
    }
}
BENCHMARK(BM_ParseDemangling)->Unit(benchmark::kMillisecond);

void BM_SymbolByName(benchmark::State& state) {
    orrin::ElfFile elf;
    elf.parse(largeImage(false), "large.elf");
    for (auto _ : state) {
        size_t found = 0;
        for (const orrin::ElfSymbol* s : elf.namedSymbols()) found += elf.symbolByName(s->name()) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elf.namedSymbols().size()));
}
BENCHMARK(BM_SymbolByName)->Unit(benchmark::kMillisecond);

// The text listing of the named symbols, formatted in blocks.
void BM_SymbolReport(benchmark::State& state) {
    orrin::ElfFile elf;
    elf.parse(largeImage(false), "large.elf");
    for (auto _ : state) {
        std::ostringstream out;
        elf.writeSymbolReport(out, false);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elf.namedSymbols().size()));
}
BENCHMARK(BM_SymbolReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
