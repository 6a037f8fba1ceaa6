// Loading and saving a large generated solution (2,000 projects of 200 files,
// each file with a configuration child: about 50 MB), against pugixml parsing
// the same bytes. Counters: MB/s, and the heap the loaded tree holds per byte
// of file.
#include "base/FileUtil.h"
#include "project/ProjectSystem.h"
#include "xml/XMLDocument.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <unistd.h>
#include <cstdio>
#include <string>

namespace {

using namespace orrin;

std::string generateSolution(int projects, int files) {
    std::string s = "<!DOCTYPE Orrin_Project_File>\n<solution Name=\"Big\" version=\"2\">\n";
    s += "  <configuration Name=\"Common\" c_preprocessor_definitions=\"SOLUTION_WIDE\" />\n";
    s += "  <configuration Name=\"Debug\" inherited_configurations=\"Base\" />\n";
    for (int p = 0; p < projects; ++p) {
        std::string name = "project_" + std::to_string(p);
        s += "  <project Name=\"" + name + "\">\n";
        s += "    <configuration\n      Name=\"Common\"\n      project_directory=\"" + name +
             "\"\n      c_user_include_directories=\"include;$(SolutionDir)/common/include\" />\n";
        s += "    <folder Name=\"Source Files\" file_name=\"\">\n";
        for (int f = 0; f < files; ++f) {
            std::string file = "src/module_" + std::to_string(f / 20) + "/file_" + std::to_string(f) + ".c";
            s += "      <file file_name=\"" + file + "\">\n";
            s += "        <configuration Name=\"Debug\" c_preprocessor_definitions=\"FILE_" +
                 std::to_string(f) + "=1\" build_exclude_from_build=\"No\" />\n";
            s += "      </file>\n";
        }
        s += "    </folder>\n  </project>\n";
    }
    return s + "</solution>\n";
}

const std::string& solutionPath() {
    static const std::string path = [] {
        std::string p = "/tmp/orrin-xml-bench-" + std::to_string(::getpid()) + ".xml";
        writeFileAtomic(p, generateSolution(2000, 200));
        return p;
    }();
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() { std::remove(solutionPath().c_str()); }
} removeAtExit;

// Memory the process holds: resident pages, after malloc has handed back
// what it holds free (large buffers are mapped outside malloc, so its own
// statistics would miss them).
size_t residentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

void setRate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

void BM_SolutionLoad(benchmark::State& state) {
    const std::string& path = solutionPath();
    size_t bytes = readFileBytes(path).size();
    {
        // Memory is measured once, outside the timed loop: handing free
        // memory back to the system first would slow the loads after it.
        orrin::ProjectSystem system({});
        size_t before = residentBytes();
        benchmark::DoNotOptimize(system.loadSolution(path));
        state.counters["memory_per_file_byte"] = double(residentBytes() - before) / double(bytes);
    }
    for (auto _ : state) {
        orrin::ProjectSystem system({});
        benchmark::DoNotOptimize(system.loadSolution(path));
    }
    setRate(state, bytes);
}

// The same load, with the tree's destruction left out of the timing.
void BM_SolutionLoadWithoutTeardown(benchmark::State& state) {
    const std::string& path = solutionPath();
    size_t bytes = readFileBytes(path).size();
    for (auto _ : state) {
        auto system = std::make_unique<orrin::ProjectSystem>(std::vector<std::string>{});
        benchmark::DoNotOptimize(system->loadSolution(path));
        state.PauseTiming();
        system.reset();
        state.ResumeTiming();
    }
    setRate(state, bytes);
}

void BM_XMLDocumentParse(benchmark::State& state) {
    std::string text = readFileText(solutionPath());
    for (auto _ : state) {
        orrin::XMLDocument document;
        document.parse(text);
        benchmark::DoNotOptimize(document.root());
    }
    setRate(state, text.size());
}

void BM_PugixmlParse(benchmark::State& state) {
    std::string text = readFileText(solutionPath());
    {
        // The same measure as the solution load's: what the parsed document
        // holds (its copy of the text included).
        pugi::xml_document document;
        size_t before = residentBytes();
        if (!document.load_buffer(text.data(), text.size())) state.SkipWithError("pugixml failed");
        state.counters["memory_per_file_byte"] = double(residentBytes() - before) / double(text.size());
    }
    for (auto _ : state) {
        pugi::xml_document document;
        auto result = document.load_buffer(text.data(), text.size());
        if (!result) state.SkipWithError("pugixml failed");
        benchmark::DoNotOptimize(document.first_child());
    }
    setRate(state, text.size());
}

void BM_PugixmlLoadFile(benchmark::State& state) {
    size_t bytes = readFileBytes(solutionPath()).size();
    for (auto _ : state) {
        pugi::xml_document document;
        auto result = document.load_file(solutionPath().c_str());
        if (!result) state.SkipWithError("pugixml failed");
        benchmark::DoNotOptimize(document.first_child());
    }
    setRate(state, bytes);
}

void BM_SolutionSave(benchmark::State& state) {
    orrin::ProjectSystem system({});
    orrin::ProjectElement* root = system.loadSolution(solutionPath());
    std::string out = "/tmp/orrin-xml-bench-save-" + std::to_string(::getpid()) + ".xml";
    for (auto _ : state) system.saveSolution(*root, out);
    setRate(state, readFileBytes(out).size());
    std::remove(out.c_str());
}

}  // namespace

BENCHMARK(BM_SolutionLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolutionLoadWithoutTeardown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLDocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolutionSave)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
