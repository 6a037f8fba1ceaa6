// Effective-property lookups over a 10,000-file solution (30 properties of
// every file in two configurations), and macro expansion of realistic
// command-line templates.
#include "project/MacroTable.h"
#include "project/ProjectSystem.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace orrin;

// The 30 property names looked up for every file. Each name is resolved once to a PropertyClass
// before timing starts. One iteration therefore does 30 × 10,000 files × 2 configurations =
// 600,000 lookups.
const char* const kProperties[] = {"c_preprocessor_definitions",
                                   "c_user_include_directories",
                                   "c_system_include_directories",
                                   "c_additional_options",
                                   "c_only_additional_options",
                                   "cpp_only_additional_options",
                                   "asm_additional_options",
                                   "build_intermediate_directory",
                                   "build_output_directory",
                                   "build_object_file_name",
                                   "build_toolchain_directory",
                                   "build_exclude_from_build",
                                   "build_treat_warnings_as_errors",
                                   "build_suppress_warnings",
                                   "build_quietly",
                                   "build_debug_information",
                                   "build_always_rebuild",
                                   "cpp_enable_exceptions",
                                   "cpp_enable_rtti",
                                   "c_enforce_ansi_checking",
                                   "double_is_float",
                                   "project_type",
                                   "project_directory",
                                   "file_codec",
                                   "file_type",
                                   "compile_pre_build_command",
                                   "compile_post_build_command",
                                   "build_dependency_file_name",
                                   "c_preprocessor_undefinitions",
                                   "macros"};

// solution / 20 projects / 10 folders / 50 files, with values at every level.
struct BigSolution {
    // The PropertyClass objects passed to propertyValue are fetched from this system, so it must
    // outlive them.
    ProjectSystem system{ProjectSystem::standardProjectTypes()};
    // Children are handed over as unique_ptr, so the tree under root owns every element. The
    // pointers in files stay valid only as long as root does.
    ProjectElement root{kSolutionElement};
    // Holds 20 × 10 × 50 = 10,000 file elements, in creation order.
    std::vector<ProjectElement*> files;
    BigSolution() {
        root.setPropertyInConfiguration("Common", "c_preprocessor_definitions", "SOLUTION");
        // Debug sets no build_debug_information itself. It lists Base in inherited_configurations,
        // and Base sets that property, while Release sets it directly.
        root.setPropertyInConfiguration("Debug", "inherited_configurations", "Base");
        root.setPropertyInConfiguration("Base", "build_debug_information", "Yes");
        root.setPropertyInConfiguration("Release", "build_debug_information", "No");
        for (int p = 0; p < 20; ++p) {
            auto* project = root.addChild(std::make_unique<ProjectElement>(kProjectElement));
            project->setProperty("Name", "project" + std::to_string(p));
            // This value contains a $(SolutionDir) reference.
            project->setPropertyInConfiguration("Common", "c_user_include_directories",
                                                "inc;$(SolutionDir)/inc");
            project->setPropertyInConfiguration("Debug", "c_preprocessor_definitions", "DEBUG");
            project->setPropertyInConfiguration("Common", "project_directory", "p" + std::to_string(p));
            for (int d = 0; d < 10; ++d) {
                auto* folder = project->addChild(std::make_unique<ProjectElement>(kFolderElement));
                folder->setProperty("Name", "folder" + std::to_string(d));
                // Only odd folders (1, 3, 5, 7, 9) get the option, so half the files have a
                // folder-level value and half do not.
                if (d % 2) folder->setPropertyInConfiguration("Common", "c_additional_options", "-Wall");
                for (int f = 0; f < 50; ++f) {
                    auto* file = folder->addChild(std::make_unique<ProjectElement>(kFileElement));
                    file->setProperty("file_name", "src/f" + std::to_string(f) + ".c");
                    // f = 0, 3, …, 48 gives 17 of every 50 files, which is 3,400 of the 10,000
                    // files with a file-level Debug value.
                    if (f % 3 == 0)
                        file->setPropertyInConfiguration("Debug", "c_preprocessor_definitions", "F");
                    files.push_back(file);
                }
            }
        }
    }
};

void BM_PropertyLookups(benchmark::State& state) {
    // Building the 10,000-file tree happens here, outside the timed loop.
    BigSolution solution;
    std::vector<const PropertyClass*> classes;
    // Names are resolved before timing, so the loop measures only propertyValue.
    for (const char* name : kProperties) classes.push_back(solution.system.propertyClass(name));
    size_t lookups = 0;
    for (auto _ : state) {
        for (const char* configuration : {"Debug", "Release"}) {
            for (ProjectElement* file : solution.files) {
                for (const PropertyClass* cls : classes) {
                    std::string value = solution.system.propertyValue(*file, *cls, configuration);
                    // Keeps the compiler from dropping the lookup whose result is otherwise
                    // unused.
                    benchmark::DoNotOptimize(value);
                    ++lookups;
                }
            }
        }
    }
    // lookups accumulates over all iterations, and kIsRate divides it by the elapsed time to give
    // lookups per second.
    state.counters["lookups_per_s"] = benchmark::Counter(double(lookups), benchmark::Counter::kIsRate);
    state.counters["files"] = double(solution.files.size());
}

void BM_MacroExpansion(benchmark::State& state) {
    MacroTable table;
    // $(StudioDir), used inside the Includes value and the fallback in the command, is defined
    // neither in local nor by setGlobalMacro here.
    table.defineHostSystemMacros("/opt/orrin");
    table.setGlobalMacro("ARMGCCDIR", "/usr/bin");
    // Passed to every expand call. The Includes value itself holds a macro reference, so expanding
    // it leads to a further expansion.
    MacroMap local{{"ToolChainDir", "/usr/bin"},
                   {"IntDir", "Output/App Debug/Obj"},
                   {"OutDir", "Output/Debug/Exe"},
                   {"InputPath", "/home/dev/app/src/main.c"},
                   {"InputName", "main"},
                   {"OBJ", ".o"},
                   {"Defines", "-DDEBUG -DSTM32F407xx -DUSE_HAL"},
                   {"Includes", "-Iinc -I/home/dev/app/include -I$(StudioDir)/include"},
                   {"DependencyPath", "Output/App Debug/Obj/main.d"},
                   {"COptions", "-mcpu=cortex-m4 -mthumb -O1"}};
    // The command mixes local macros, $(Date) (set neither locally nor globally here), a $(Name:…)
    // form whose text after the colon holds another reference, and $$HOME.
    const std::string command =
        "\"$(ToolChainDir)/arm-none-eabi-gcc\" -c $(COptions) $(Defines) $(Includes) -MD -MF "
        "\"$(DependencyPath)\" \"$(InputPath)\" -o \"$(IntDir)/$(InputName)$(OBJ)\" "
        "-DBUILD_DATE=\"$(Date)\" -L$(UnknownLibDir:$(StudioDir)/lib) $$HOME";
    size_t bytes = 0;
    for (auto _ : state) {
        std::string expanded = table.expand(command, &local);
        benchmark::DoNotOptimize(expanded);
        // Counts template bytes, not expanded bytes, so the reported rate is template bytes per
        // second.
        bytes += command.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}

}  // namespace

// Milliseconds suit an iteration of 600,000 lookups, whereas the macro benchmark keeps the default
// unit.
BENCHMARK(BM_PropertyLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacroExpansion);
BENCHMARK_MAIN();
