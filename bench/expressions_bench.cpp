// Parsing and evaluating short expressions, as templates and watch windows
// do in bulk: each iteration handles one expression from a mixed set.
#include "debug/expressions/SimpleExpressionParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& shortExpressions() {
    // Fifteen short expressions mixing hex, binary and leading-zero literals, a suffixed literal,
    // floats, strings, shifts, comparisons and logical operators.
    static const std::vector<std::string> expressions = {
        "1 + 2 * 3",        "0x20000000 + 0x400", "(1 << 12) - 1", "010 | 0b101",    "100 / 7 % 3",
        "1.5 * 4",          "42 == 6 * 7",        "-5 >> 1",       "~0xFF & 0xFFFF", "3 < 4 && 5 > 4",
        "\"ab\" == \"ab\"", "(2 + 3) * (4 - 1)",  "7 != 8",        "0x10UL << 4",    "12345678 * 9",
    };
    return expressions;
}

void BM_ParseAndEvaluate(benchmark::State& state) {
    auto& parser = orrin::SimpleExpressionParser::shared();
    const auto& expressions = shortExpressions();
    // i steps through the set so consecutive iterations see different expressions; bytes adds up
    // the lengths actually evaluated.
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& text = expressions[i];
        benchmark::DoNotOptimize(parser.evaluate(text));
        bytes += text.size();
        if (++i == expressions.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // The byte total is taken from the lengths summed in the loop, because the expressions differ
    // in length and iterations times an average would not match.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseAndEvaluate);

void BM_ParseOnly(benchmark::State& state) {
    auto& parser = orrin::SimpleExpressionParser::shared();
    const auto& expressions = shortExpressions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.parse(expressions[i]));
        if (++i == expressions.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOnly);

// A kept tree evaluated again, as a watch is on every stop.
void BM_EvaluateKeptTree(benchmark::State& state) {
    auto& parser = orrin::SimpleExpressionParser::shared();
    std::vector<orrin::ExpressionPtr> trees;
    // All trees are parsed before the timer starts, so only evaluation of a kept tree is measured.
    for (const auto& text : shortExpressions()) trees.push_back(parser.parse(text));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.evaluate(*trees[i]));
        if (++i == trees.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateKeptTree);

// The whole 1M-expression job in one timed run.
void BM_OneMillionExpressions(benchmark::State& state) {
    auto& parser = orrin::SimpleExpressionParser::shared();
    const auto& expressions = shortExpressions();
    for (auto _ : state) {
        std::int64_t checksum = 0;
        // n % 15 cycles through the set; each result's data() is summed into checksum so none of
        // the evaluations can be dropped.
        for (int n = 0; n < 1'000'000; ++n)
            checksum +=
                static_cast<std::int64_t>(parser.evaluate(expressions[n % expressions.size()]).data());
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
// Iterations(1) makes the whole million-expression job a single timed run, reported as 1,000,000
// items.
BENCHMARK(BM_OneMillionExpressions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
