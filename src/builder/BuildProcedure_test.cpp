/*
 * Tests the build procedure, its scheduler, its build plan and its dependency log against a
 * solution written into a temporary directory, with processes replaced by `FakeRunner`. `Fixture`
 * writes and loads the solution. `Fixture::run` plans the build, gives each slot a `StudioBuilder`
 * sharing one runner, log and `BuildState`, and hands them to `runBuild`. The fake records a
 * "start"/"end" event per command, keyed by the output's file name, so tests can check order and
 * concurrency. Other tests call `BuildProcedure` members directly (`buildTitle`,
 * `driverArguments`, `isUpToDate`, `readDependencyFile`, `plan`, `build`) and check their results.
 */
#include "builder/BuildProcedure.h"

#include "base/FileUtil.h"
#include "builder/CommandRunner.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

using namespace orrin;

namespace {

// Commands without processes: each ends after a few polls; a command whose
// line contains a key of `failures` exits with that status. On success the
// file after "-o" is written, as a compiler would.
class FakeRunner : public CommandRunner {
public:
    // Joins `argv` with single spaces into the line that failure keys are matched against; for
    // example {"cc","-c","b1.c"} gives "cc -c b1.c". The poll count comes from `pollsFor` for the
    // command's label, else `pollsPerCommand`. A program name containing "missing-tool" throws
    // instead, and no event or handle is created.
    int start(const std::vector<std::string>& argv, const std::string& directory) override {
        if (argv[0].find("missing-tool") != std::string::npos) throw ProcessStartError("no such file", 2);
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        // Handles start at 1 and only increase, so a handle is never reused within one runner.
        int handle = next++;
        auto polls = pollsFor.find(label(argv));
        running[handle] = {line, argv, directory, polls == pollsFor.end() ? pollsPerCommand : polls->second};
        events.push_back("start " + label(argv));
        ++active;
        // `maxActive` is the peak number of commands running at once; slot tests compare it to the
        // slot count and reset it between runs.
        maxActive = std::max(maxActive, active);
        return handle;
    }
    // Returns false until `pollsLeft` reaches zero; with 3 polls the first two calls return false
    // and the third ends the command. On the final poll it sets the exit status, writes the
    // outputs, records "end", forgets the handle and returns true.
    bool poll(int handle, std::string& output, int& exitStatus) override {
        auto& c = running.at(handle);
        if (--c.pollsLeft > 0) return false;
        exitStatus = 0;
        // Every key is checked and a later match overwrites an earlier one, so with several
        // matching keys the one last in map order decides the status.
        for (const auto& [key, status] : failures)
            if (c.line.find(key) != std::string::npos) exitStatus = status;
        // A compiler-style "file:line:col: error: text" line; the failure test expects only its
        // message part, "expected ';'", as the text of an item under the compile step.
        if (exitStatus != 0) output += "bad.c:3:7: error: expected ';'\n";
        const auto& words = c.argv;
        // A dependency file naming the source (the last argument), written
        // before the object as a compiler does.
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "-depend" && exitStatus == 0)
                writeFileAtomic(joinPath(c.directory, words[i + 1]), "obj.o: " + words.back() + "\n");
        // The object is written on success, and on failure too when `writePartialOutput` is set,
        // so a test can check that the build deletes a failed command's partial output.
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "-o" && (exitStatus == 0 || writePartialOutput))
                writeFileAtomic(joinPath(c.directory, words[i + 1]), "x");
        // The event is recorded after the files are written, so an "end" event means the command's
        // outputs exist.
        events.push_back("end " + label(c.argv));
        // Erased so that a later poll or cancel of the same handle throws from `at`.
        running.erase(handle);
        --active;
        return true;
    }
    // Commands advance only through `poll`, so waiting does nothing here.
    void wait(int) override {}
    // The next poll then ends the command, with its exit status taken from `failures` as usual.
    void cancel(int handle) override { running.at(handle).pollsLeft = 1; }

    // The name of the file after "-o", else the program.
    static std::string label(const std::vector<std::string>& words) {
        // For {"cc","-o","Output/a Debug/Obj/a1.o","a1.c"} this gives "a1.o". For "touch posted",
        // which has no "-o", it gives "touch". A "-o" in the last position is ignored by the bound
        // `i + 1 < size`.
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "-o") return fileNameOf(words[i + 1]);
        return fileNameOf(words[0]);
    }

    // One running command: `line` is matched against `failures`, `argv` is scanned for "-o" and
    // "-depend", `directory` resolves those relative outputs, and `pollsLeft` counts down in
    // `poll`.
    struct Command {
        std::string line;
        std::vector<std::string> argv;
        std::string directory;
        int pollsLeft;
    };
    std::map<int, Command> running;
    // Maps a substring of the command line to the non-zero exit status it produces.
    std::map<std::string, int> failures;
    // Polls before the command of a label ends: forces an order of completion.
    std::map<std::string, int> pollsFor;
    // "start <label>" and "end <label>" in the order `start` and the final `poll` happened.
    std::vector<std::string> events;
    int pollsPerCommand = 3;
    int next = 1, active = 0, maxActive = 0;
    // When true, a failing command still writes its "-o" output.
    bool writePartialOutput = false;
};

// Adds the process id so concurrent test processes get separate directories, and clears anything
// left from an earlier run before creating the directory.
std::string tempDirectory(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("orrin-build-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Sets both access and modification time, the two entries of `times`, to the same instant. The
// ASSERT only leaves this helper on failure, not the calling test.
void setTime(const std::string& path, int64_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A solution of library projects a, b, c and an executable app using them.
struct Fixture {
    // Each library lives in its own directory with two one-line C sources. The app project is an
    // Executable that links the projects it depends on; `appDependencies` is its
    // semicolon-separated dependency list and `extraProjects` is raw XML placed before the closing
    // tag. `root` is the loaded solution element.
    explicit Fixture(const std::string& name, const std::string& extraProjects = {},
                     const std::string& appDependencies = "a;b;c") {
        dir = tempDirectory(name);
        std::string xml =
            "<!DOCTYPE Orrin_Project_File>\n<solution Name=\"s\" version=\"2\">\n"
            "  <configuration Name=\"Debug\" />\n";
        // Gives objects labelled a1.o, a2.o, b1.o and so on, and archives a.a, b.a and c.a, which
        // are the event labels the scheduler tests look for.
        for (const char* lib : {"a", "b", "c"}) {
            xml += std::string("  <project Name=\"") + lib +
                   "\"><configuration Name=\"Common\" project_type=\"Library\" "
                   "project_directory=\"" +
                   lib +
                   "\" build_quietly=\"Yes\" />"
                   "<file file_name=\"" +
                   lib + "1.c\" /><file file_name=\"" + lib + "2.c\" /></project>\n";
            std::filesystem::create_directories(dir + "/" + lib);
            writeFileAtomic(dir + "/" + lib + "/" + lib + "1.c", "int x;\n");
            writeFileAtomic(dir + "/" + lib + "/" + lib + "2.c", "int y;\n");
        }
        xml +=
            "  <project Name=\"app\"><configuration Name=\"Common\" project_type=\"Executable\" "
            "project_directory=\"app\" build_quietly=\"Yes\" link_dependent_projects=\"Yes\" "
            "project_dependencies=\"" +
            appDependencies + "\" /><file file_name=\"main.c\" /></project>\n";
        xml += extraProjects + "</solution>\n";
        std::filesystem::create_directories(dir + "/app");
        writeFileAtomic(dir + "/app/main.c", "int main;\n");
        writeFileAtomic(dir + "/s.xml", xml);
        root = system.loadSolution(dir + "/s.xml");
    }
    // Removes the whole temporary tree, including every output the builds wrote.
    ~Fixture() { std::filesystem::remove_all(dir); }

    // Builds the whole solution (or `targets`) through the scheduler;
    // returns what ran.
    bool run(int slots, uint32_t flags = 0, std::vector<ProjectElement*> targets = {}) {
        // The shared state is reset so that failures from an earlier run do not affect this one.
        // Planning uses a `NullBuilder`, so any messages it produces are not logged.
        procedure.state() = BuildState{};
        NullBuilder null;
        Idler plain;
        // No targets means the whole solution.
        if (targets.empty()) targets.push_back(root);
        BuildPlan plan = procedure.plan(targets, "Debug", flags, null, plain);
        // `builders` owns one `StudioBuilder` per slot and must outlive `runBuild`, which gets
        // only the raw pointers in `pointers`, an array of `slots` entries.
        std::vector<std::unique_ptr<StudioBuilder>> builders;
        std::vector<Builder*> pointers;
        for (int i = 0; i < slots; ++i) {
            builders.push_back(
                std::make_unique<StudioBuilder>(log, runner, procedure.state(), "/nonexistent"));
            pointers.push_back(builders.back().get());
        }
        StudioIdler idler(runner);
        return runBuild(procedure, plan, slots, pointers.data(), idler);
    }
    // Counts events equal to `event` exactly, so "start b.a" does not match "start b.a.o".
    size_t count(const std::string& event) const {
        return size_t(std::count(runner.events.begin(), runner.events.end(), event));
    }
    // The log as lines indented by depth.
    std::vector<std::string> tree() const {
        std::vector<std::string> lines;
        // A `std::function` lets the lambda call itself. A project item is at depth 0, its steps
        // at depth 1, and a tool's message under a step at depth 2.
        std::function<void(const LogItem&, int)> walk = [&](const LogItem& item, int depth) {
            lines.push_back(std::string(size_t(depth), ' ') + item.text);
            for (const auto& c : item.children) walk(*c, depth + 1);
        };
        for (const auto& r : log.roots()) walk(*r, 0);
        return lines;
    }
    // When the event is missing, the test records a failure and gets `events.size()`, so the
    // comparisons that follow still run.
    size_t indexOf(const std::string& event) const {
        auto it = std::find(runner.events.begin(), runner.events.end(), event);
        EXPECT_NE(it, runner.events.end()) << event;
        return size_t(it - runner.events.begin());
    }

    std::string dir;
    StandardProjectSystem system;
    ProjectElement* root = nullptr;
    // Declared after `system` because members are initialised in declaration order and the
    // procedure is constructed from the project system.
    BuildProcedure procedure{system};
    FakeRunner runner;
    BuildLog log;
};

// Collects messages for up-to-date checks.
struct RecordingBuilder : NullBuilder {
    void info(const std::string& text) override { infos.push_back(text); }
    std::vector<std::string> infos;
};

}  // namespace

// The verb follows the flags: Rebuild gives "Rebuilding", adding Clean gives "Cleaning", and
// adding CheckOnly as well gives "Checking". A file element adds "from project". NoTitle gives an
// empty title.
TEST(BuildProcedure, TitlesFollowTheRequestFlags) {
    Fixture f("title");
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    ProjectElement* main = ProjectSystem::findNode(*f.root, "app/main.c");
    struct Case {
        uint32_t flags;
        const ProjectElement* element;
        const char* title;
    } cases[] = {
        {0, app, "Building 'app' from solution 's' in configuration 'Debug'"},
        {BuildFlags::Rebuild, app, "Rebuilding 'app' from solution 's' in configuration 'Debug'"},
        {BuildFlags::Rebuild | BuildFlags::Clean, app,
         "Cleaning 'app' from solution 's' in configuration 'Debug'"},
        {BuildFlags::Rebuild | BuildFlags::Clean | BuildFlags::CheckOnly, app,
         "Checking 'app' from solution 's' in configuration 'Debug'"},
        {0, main, "Building 'main.c' from project 'app' from solution 's' in configuration 'Debug'"},
        {BuildFlags::NoTitle, app, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(f.procedure.buildTitle(*c.element, "Debug", c.flags), c.title);
    // The punctuation setting stays on the procedure, so it is switched on only after the cases
    // that expect straight quotes.
    f.procedure.punctuation().typographic = true;
    EXPECT_EQ(f.procedure.buildTitle(*app, "Debug", 0),
              "Building \u2018app\u2019 from solution \u2018s\u2019 in configuration \u2018Debug\u2019");
}

// Each row of printf properties must yield the listed "-printf=" argument somewhere in the link
// line. For example, "Double", "int", "No", "No" gives "-printf=d", and turning on wide characters
// appends "w".
TEST(BuildProcedure, DriverArgumentsForLinkOptions) {
    Fixture f("printf");
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    struct Case {
        const char* fp;
        const char* level;
        const char* width;
        const char* wchar;
        const char* expected;
    } cases[] = {
        {"No", "long long", "Yes", "No", "-printf=llp"},   {"No", "long long", "Yes", "Yes", "-printf=llpw"},
        {"Double", "int", "No", "No", "-printf=d"},        {"Double", "int", "No", "Yes", "-printf=dw"},
        {"Float", "long long", "No", "No", "-printf=fll"},
    };
    NullBuilder null;
    for (const auto& c : cases) {
        app->setPropertyInConfiguration("Common", "linker_printf_fp_enabled", c.fp);
        app->setPropertyInConfiguration("Common", "linker_printf_fmt_level", c.level);
        app->setPropertyInConfiguration("Common", "linker_printf_width_precision_supported", c.width);
        app->setPropertyInConfiguration("Common", "linker_printf_wchar_enabled", c.wchar);
        // Settings are dropped after every property change so that the next `driverArguments` call
        // reads the new values.
        f.procedure.forgetSettings();
        f.procedure.forgetSettings();
        auto args = f.procedure.driverArguments(*app, "Debug", BuildProcedure::DriverStep::LinkExecutable,
                                                {"x.o"}, "out.elf", null);
        ASSERT_TRUE(args);
        EXPECT_NE(std::find(args->begin(), args->end(), c.expected), args->end()) << c.expected;
    }
    // The input list file, the memory map and the output.
    app->setPropertyInConfiguration("Common", "linker_memory_map_file", "map.xml");
    app->setPropertyInConfiguration("Common", "linker_memory_map_macros", "FLASH=1");
    f.procedure.forgetSettings();
    auto args = f.procedure.driverArguments(*app, "Debug", BuildProcedure::DriverStep::LinkExecutable,
                                            {"x.o", "y.o"}, "Output/Debug/Exe/app.elf", null);
    ASSERT_TRUE(args);
    // The link line begins with the input list file in the project's Obj folder, then the memory
    // map file and its macros. The output is the last argument.
    std::vector<std::string> head(args->begin(), args->begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"-inputfiles", "Output/app Debug/Obj/app.ind", "-memorymap",
                                              "map.xml", "-memorymapmacros", "FLASH=1"}));
    EXPECT_EQ(args->back(), "Output/Debug/Exe/app.elf");

    // An options file that cannot be read stops the step.
    app->setPropertyInConfiguration("Common", "linker_additional_options_from_file", "missing.opts");
    // Created and never passed to `driverArguments`.
    RecordingBuilder recorder;
    struct ErrorBuilder : NullBuilder {
        void error(const std::string& text) override { errors.push_back(text); }
        std::vector<std::string> errors;
    } errors;
    f.procedure.forgetSettings();
    EXPECT_FALSE(f.procedure.driverArguments(*app, "Debug", BuildProcedure::DriverStep::LinkExecutable,
                                             {"x.o"}, "o.elf", errors));
    EXPECT_EQ(errors.errors, std::vector<std::string>{"Cannot load options file: missing.opts"});
    EXPECT_TRUE(f.procedure.state().buildFailed);
}

// The whole compile line, in order. "-v" appears because build_quietly is "No". "-xc" follows from
// the .c extension. The Debug definitions "DEBUG;LEVEL=2" become one "-D" each. The dependency
// file goes into the Obj folder. Each additional C option is wrapped as "-Wc,". The default
// toolchain options come next, and the line ends with the output and then the input.
TEST(BuildProcedure, CompileArgumentsFollowTheFileType) {
    Fixture f("compile");
    ProjectElement* main = ProjectSystem::findNode(*f.root, "app/main.c");
    main->setPropertyInConfiguration("Debug", "c_preprocessor_definitions", "DEBUG;LEVEL=2");
    main->setPropertyInConfiguration("Common", "build_debug_information", "Yes");
    main->setPropertyInConfiguration("Common", "c_additional_options", "-O2 -Wall");
    main->setPropertyInConfiguration("Common", "build_quietly", "No");
    NullBuilder null;
    f.procedure.forgetSettings();
    auto args = f.procedure.driverArguments(*main, "Debug", BuildProcedure::DriverStep::Compile, {"main.c"},
                                            "m.o", null);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args,
              (std::vector<std::string>{"-v", "-c", "-xc", "-g", "-DDEBUG", "-DLEVEL=2", "-depend",
                                        "Output/app Debug/Obj/main.d", "-Wc,-O2", "-Wc,-Wall",
                                        "-toolchain-prefix=arm-none-eabi-",
                                        "-toolchain-directory=" + f.procedure.installDirectory(),
                                        "-target-options=-mcpu=cortex-m3 -mthumb", "-o", "m.o", "main.c"}));
}

TEST(BuildProcedure, ToolchainOptionsReachEveryDriverLine) {
    Fixture f("toolchain");
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    ProjectElement* main = ProjectSystem::findNode(*f.root, "app/main.c");
    ProjectElement* lib = ProjectSystem::findNode(*f.root, "a");
    for (ProjectElement* project : {app, lib}) {
        project->setPropertyInConfiguration("Common", "build_toolchain_prefix", "riscv-none-elf-");
        // `$(SolutionDir)` is expanded to the fixture directory, as the expected `directory`
        // argument shows.
        project->setPropertyInConfiguration("Common", "build_toolchain_directory", "$(SolutionDir)/tools");
        project->setPropertyInConfiguration("Common", "build_target_options",
                                            "-march=rv32imac -mabi=ilp32 --specs=rdimon.specs");
    }
    // The options come as one argument each, just before the output; an
    // archive needs no target options.
    const std::string prefix = "-toolchain-prefix=riscv-none-elf-";
    const std::string directory = "-toolchain-directory=" + f.dir + "/tools";
    // The target options stay one argument with their spaces rather than being split into words.
    const std::string target = "-target-options=-march=rv32imac -mabi=ilp32 --specs=rdimon.specs";
    using Step = BuildProcedure::DriverStep;
    // Each case gives the element, step and inputs, and the tail the driver line must end with. An
    // archive begins its tail with "-ar", has no "-target-options", and lists its inputs after the
    // output.
    struct Case {
        ProjectElement* element;
        Step step;
        std::vector<std::string> inputs;
        std::vector<std::string> expectedTail;
    } cases[] = {
        {main, Step::Compile, {"main.c"}, {prefix, directory, target, "-o", "m.o", "main.c"}},
        {app, Step::LinkExecutable, {"m.o"}, {prefix, directory, target, "-o", "m.o"}},
        {app, Step::LinkObject, {"m.o"}, {prefix, directory, target, "-o", "m.o"}},
        {lib, Step::Archive, {"x.o", "y.o"}, {"-ar", prefix, directory, "-o", "m.o", "x.o", "y.o"}},
    };
    NullBuilder null;
    for (const auto& c : cases) {
        f.procedure.forgetSettings();
        f.procedure.forgetSettings();
        auto args = f.procedure.driverArguments(*c.element, "Debug", c.step, c.inputs, "m.o", null);
        ASSERT_TRUE(args);
        ASSERT_GE(args->size(), c.expectedTail.size());
        // Only the tail is compared, so earlier arguments such as definitions or the input list
        // file may vary between steps.
        std::vector<std::string> tail(args->end() - c.expectedTail.size(), args->end());
        EXPECT_EQ(tail, c.expectedTail) << static_cast<int>(c.step);
    }
    // Empty values are left out rather than passed empty.
    app->setPropertyInConfiguration("Common", "build_toolchain_prefix", "");
    app->setPropertyInConfiguration("Common", "build_target_options", "");
    f.procedure.forgetSettings();
    auto args = f.procedure.driverArguments(*main, "Debug", Step::Compile, {"main.c"}, "m.o", null);
    ASSERT_TRUE(args);
    std::vector<std::string> tail(args->end() - 4, args->end());
    EXPECT_EQ(tail, (std::vector<std::string>{directory, "-o", "m.o", "main.c"}));
}

// The clock is fixed, and the target is dated 10 seconds before it. A source at the target's exact
// instant counts as up to date. A source 500 ns later within the same second does not, so the
// comparison uses nanoseconds. A source an hour in the future counts as up to date, with a clock
// skew message.
TEST(BuildProcedure, UpToDateDecisions) {
    std::string dir = tempDirectory("uptodate");
    writeFileAtomic(dir + "/main.c", "");
    writeFileAtomic(dir + "/util.h", "");
    writeFileAtomic(dir + "/main.o", "");
    StandardProjectSystem system;
    BuildProcedure procedure(system);
    const int64_t now = 2000000000;
    // The clock reports nanoseconds: `now` seconds times 1e9.
    procedure.setClock([&] { return now * 1000000000; });
    struct Case {
        const char* name;
        int64_t sourceSeconds;
        long sourceNanoseconds;
        bool upToDate;
        const char* message;  // the start of the one message, or empty
    } cases[] = {
        {"older source", now - 100, 0, true, ""},
        {"same instant", now - 10, 0, true, ""},
        {"one second newer", now - 9, 0, false, "/main.c ("},
        {"same second, later nanoseconds", now - 10, 500, false, "/main.c ("},
        {"future time", now + 3600, 0, true, "clock skew detected on "},
    };
    for (const auto& c : cases) {
        // All three times are set again in every case, so each case starts from the same target
        // and header times.
        setTime(dir + "/main.o", now - 10);
        setTime(dir + "/main.c", c.sourceSeconds, c.sourceNanoseconds);
        setTime(dir + "/util.h", now - 100);
        RecordingBuilder b;
        int64_t targetTime = fileModificationTime(dir + "/main.o");
        EXPECT_EQ(procedure.isUpToDate(dir, "main.o", targetTime, {"main.c", "util.h"}, b, false), c.upToDate)
            << c.name;
        if (*c.message) {
            ASSERT_EQ(b.infos.size(), 1u) << c.name;
            EXPECT_NE(b.infos[0].find(c.message), std::string::npos) << b.infos[0];
        } else {
            EXPECT_TRUE(b.infos.empty()) << c.name;
        }
    }
    // The texts: whole-second times, and a missing file.
    setTime(dir + "/main.c", now - 9);
    RecordingBuilder b;
    // Here the target is an absolute path and its time is given directly: `now` seconds minus 10
    // s, in nanoseconds. The first message names the newer source with both times in whole
    // seconds.
    procedure.isUpToDate(dir, dir + "/main.o", now * 1000000000 - 10000000000, {"main.c", "gone.h"}, b,
                         false);
    EXPECT_EQ(b.infos.at(0), dir + "/main.c (" + BuildProcedure::formatTime((now - 9) * 1000000000) +
                                 ") is newer than " + dir + "/main.o (" +
                                 BuildProcedure::formatTime((now - 10) * 1000000000) + ").");
    // `formatTime` gives a fixed-width text as long as "dd.MM.yyyy hh:mm:ss", that is 19
    // characters, even for time zero.
    EXPECT_EQ(BuildProcedure::formatTime(0).size(), std::string("dd.MM.yyyy hh:mm:ss").size());
    RecordingBuilder quiet;
    // A missing input makes the target out of date even with target time 0. Passing true as the
    // last argument suppresses the messages.
    EXPECT_FALSE(procedure.isUpToDate(dir, "main.o", 0, {"gone.h"}, quiet, true));
    EXPECT_TRUE(quiet.infos.empty());
    RecordingBuilder missing;
    // With messages on, the missing input is reported by its full path.
    EXPECT_FALSE(procedure.isUpToDate(dir, "main.o", 0, {"gone.h"}, missing, false));
    EXPECT_EQ(missing.infos, std::vector<std::string>{dir + "/gone.h does not exist."});
    std::filesystem::remove_all(dir);
}

TEST(BuildProcedure, ReadsMakeStyleDependencyFiles) {
    std::string dir = tempDirectory("depfile");
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> dependencies;
    } cases[] = {
        {"obj/main.o: main.c util.h \\\n  sub/a\\ b.h\n\nutil.h:\n", true, {"main.c", "util.h", "sub/a b.h"}},
        {"C:/x.o: c.c\n", true, {"c.c"}},
        {"obj.o:\n", true, {}},
        {"no rule here\n", false, {}},
        {"", false, {}},
        {": a.c\n", false, {}},
    };
    for (const auto& c : cases) {
        writeFileAtomic(dir + "/x.d", c.text);
        std::vector<std::string> deps;
        EXPECT_EQ(BuildProcedure::readDependencyFile(dir + "/x.d", deps), c.ok) << c.text;
        // The prerequisites are compared only when reading succeeds.
        if (c.ok) EXPECT_EQ(deps, c.dependencies) << c.text;
    }
    std::vector<std::string> deps;
    // A dependency file that does not exist reads as failure.
    EXPECT_FALSE(BuildProcedure::readDependencyFile(dir + "/missing.d", deps));
    std::filesystem::remove_all(dir);
}

// Macros come from the local map. Quotes group words and are removed. A quoted macro value stays
// one word, while an unquoted value is split, so "-O2 -g" gives two arguments. Quotes inside a
// value also group, as in "-DB=x y". A quote joined to other text forms one word with it.
// Redirection, pipes, wildcards, a leading assignment or backquotes send the whole expanded text
// to "/bin/sh -c".
TEST(BuildProcedure, CommandTextsBecomeArgumentVectors) {
    MacroTable macros;
    MacroMap local{{"InputPath", "/src/my file.c"}, {"Defines", "-DA \"-DB=x y\""}, {"Opt", "-O2 -g"}};
    struct Case {
        const char* text;
        std::vector<std::string> argv;
    } cases[] = {
        {"gcc -c \"$(InputPath)\" $(Defines)", {"gcc", "-c", "/src/my file.c", "-DA", "-DB=x y"}},
        {"gcc $(Opt) -o out", {"gcc", "-O2", "-g", "-o", "out"}},
        {"tool -I\"$(InputPath)\"", {"tool", "-I/src/my file.c"}},
        {"echo a > b.txt", {"/bin/sh", "-c", "echo a > b.txt"}},
        {"cat $(InputPath) | wc", {"/bin/sh", "-c", "cat /src/my file.c | wc"}},
        {"ls *.c", {"/bin/sh", "-c", "ls *.c"}},
        {"X=1 make", {"/bin/sh", "-c", "X=1 make"}},
        {"echo `date`", {"/bin/sh", "-c", "echo `date`"}},
    };
    for (const auto& c : cases) EXPECT_EQ(commandFromText(c.text, macros, local), c.argv) << c.text;
    // Splits on "&&", trims the pieces and drops empty ones; empty text gives no commands.
    EXPECT_EQ(splitCommands("a &&  && b && c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(splitCommands("").empty());
}

TEST(BuildScheduler, SlotsBuildProjectsSideBySideAfterTheirDependencies) {
    for (int slots : {1, 3}) {
        Fixture f("slots" + std::to_string(slots));
        EXPECT_TRUE(f.run(slots));
        EXPECT_EQ(f.log.errors(), 0);
        // The peak concurrency must equal the slot count exactly: fewer would mean a slot stayed
        // idle, and more would mean a slot was overcommitted.
        EXPECT_EQ(f.runner.maxActive, slots) << slots;
        // Each library compiles before it archives; the program links last,
        // after every library it uses.
        for (const char* lib : {"a", "b", "c"}) {
            EXPECT_LT(f.indexOf(std::string("end ") + lib + "2.o"),
                      f.indexOf(std::string("start ") + lib + ".a"));
            EXPECT_LT(f.indexOf(std::string("end ") + lib + ".a"), f.indexOf("start main.o"));
        }
        EXPECT_EQ(f.runner.events.back(), "end app.elf");
        // With one slot, each command ends before the next starts, beginning with a1.
        if (slots == 1) {
            EXPECT_EQ(f.runner.events[0], "start a1.o");
            EXPECT_EQ(f.runner.events[1], "end a1.o");
        } else {
            // The files of a project compile side by side; the next project
            // fills the slot its archive cannot use yet.
            EXPECT_EQ(std::vector<std::string>(f.runner.events.begin(), f.runner.events.begin() + 3),
                      (std::vector<std::string>{"start a1.o", "start a2.o", "start b1.o"}));
        }
        // Nothing changed: the second build runs nothing.
        f.runner.events.clear();
        // With nothing changed, the second build returns false and starts no command.
        EXPECT_FALSE(f.run(slots));
        EXPECT_TRUE(f.runner.events.empty()) << f.runner.events.front();
    }
}

// The labels of the commands a plan holds, in order.
std::vector<std::string> plannedCommands(const BuildPlan& plan) {
    std::vector<std::string> labels;
    for (const auto& planned : plan.projects)
        for (const auto& a : planned.actions)
            if (a.kind == BuildAction::StartCommand) {
                std::vector<std::string> words{a.program};
                words.insert(words.end(), a.arguments.begin(), a.arguments.end());
                labels.push_back(FakeRunner::label(words));
            }
    return labels;
}

// After a full build, a1.o is dated 100 s back, older than its source. The plan must then hold
// exactly a1.o, a.a and app.elf: not a2.o and not main.o.
TEST(BuildPlan, WhatThePlanRebuildsMakesItsReadersOutOfDateBeforeAnythingRuns) {
    Fixture f("plan");
    ASSERT_TRUE(f.run(2));
    // a1.c changed: its object, the library and the program that links the
    // library are all decided now, though none of them has run.
    std::string obj = f.dir + "/a/Output/a Debug/Obj/a1.o";
    setTime(obj, std::time(nullptr) - 100);
    std::string list = f.dir + "/app/Output/app Debug/Obj/app.ind";
    ASSERT_TRUE(fileExists(list));
    // Removing the input list shows that planning does not write it; it appears again only when
    // the link runs.
    std::filesystem::remove(list);
    NullBuilder null;
    Idler plain;
    BuildPlan plan = f.procedure.plan({f.root}, "Debug", 0, null, plain);
    EXPECT_EQ(plannedCommands(plan), (std::vector<std::string>{"a1.o", "a.a", "app.elf"}));
    // Deciding writes nothing: the input list is written when the link runs.
    EXPECT_FALSE(fileExists(list));
    EXPECT_TRUE(f.procedure.outOfDate({f.root}, "Debug"));
    f.runner.events.clear();
    EXPECT_TRUE(f.run(2));
    EXPECT_EQ(f.count("start app.elf"), 1u);
    EXPECT_TRUE(fileExists(list));
    // After the run has relinked and rewritten the list, nothing is out of date.
    EXPECT_FALSE(f.procedure.outOfDate({f.root}, "Debug"));
}

// The pre-build command "gen -o main.c" makes the fake write main.c at the current time, newer
// than main.o and main.d, which are dated 100 s back. The compile must start after that command
// ends, and the link after the compile.
TEST(BuildPlan, AProjectIsDecidedAgainAfterItsPreBuildStep) {
    Fixture f("prebuild");
    ASSERT_TRUE(f.run(2));
    // The pre-build step regenerates main.c; main.o must then be compiled
    // again, though it was up to date when the build was decided.
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    app->setPropertyInConfiguration("Common", "pre_build_command", "gen -o main.c");
    app->setPropertyInConfiguration("Common", "pre_build_command_control", "Always Run");
    int64_t now = std::time(nullptr);
    setTime(f.dir + "/app/main.c", now - 200);
    for (const char* name : {"main.o", "main.d"})
        setTime(f.dir + "/app/Output/app Debug/Obj/" + name, now - 100);
    f.runner.events.clear();
    EXPECT_TRUE(f.run(2));
    // The pre-build command is labelled "main.c" because its "-o" names that file.
    EXPECT_LT(f.indexOf("end main.c"), f.indexOf("start main.o"))
        << testing::PrintToString(f.runner.events) << testing::PrintToString(f.tree());
    EXPECT_LT(f.indexOf("end main.o"), f.indexOf("start app.elf"));
}

// One slot, with b1.c failing and writing a partial object, run without and then with keep-going.
// In both runs the partial object is deleted, b2 never compiles and app never links. Only with
// keep-going is c archived and the "continuing" note logged.
TEST(BuildScheduler, FailureStopsTheBuildUnlessKeepGoing) {
    for (bool keepGoing : {false, true}) {
        Fixture f(keepGoing ? "keep" : "stop");
        f.runner.failures["b1.c"] = 1;
        f.runner.writePartialOutput = true;
        f.run(1, keepGoing ? BuildFlags::KeepGoing : 0);
        // The failed compile's partial object is gone; b2 never compiled.
        EXPECT_FALSE(fileExists(f.dir + "/b/Output/b Debug/Obj/b1.o"));
        EXPECT_EQ(std::count(f.runner.events.begin(), f.runner.events.end(), "start b2.o"), 0);
        EXPECT_GT(f.log.errors(), 0);
        EXPECT_GT(f.procedure.state().failures, 0);
        // Exactly one "end c.a" is expected with keep-going, and none without it.
        bool builtC = std::count(f.runner.events.begin(), f.runner.events.end(), "end c.a") == 1;
        EXPECT_EQ(builtC, keepGoing);
        // The program depends on the failed library: never linked.
        EXPECT_EQ(std::count(f.runner.events.begin(), f.runner.events.end(), "start app.elf"), 0);
        bool noted = false;
        std::function<void(const LogItem&)> walk = [&](const LogItem& item) {
            if (item.text == "Build failed - continuing because 'keep going on error' has been enabled")
                noted = true;
            for (const auto& c : item.children) walk(*c);
        };
        for (const auto& r : f.log.roots()) walk(*r);
        EXPECT_EQ(noted, keepGoing);
    }
}

// A library project "m" of `files` C files.
std::string manyFiles(int files) {
    // Only project XML is produced; no source file or directory for m is written.
    std::string xml =
        "  <project Name=\"m\"><configuration Name=\"Common\" project_type=\"Library\" "
        "project_directory=\"m\" build_quietly=\"Yes\" />";
    for (int i = 1; i <= files; ++i) xml += "<file file_name=\"m" + std::to_string(i) + ".c\" />";
    return xml + "</project>\n";
}

// A Rebuild of m alone, with 1, 2 and 4 slots and three completion orders forced through
// `pollsFor`. In the second order, for example, m6 needs one poll and ends first while m1 needs
// nine. The peak concurrency is min(slots, 6), the archive waits for all six objects, and the log
// keeps the file order.
TEST(BuildScheduler, FilesOfOneProjectCompileSideBySideUpToTheSlots) {
    for (int slots : {1, 2, 4}) {
        Fixture f("files" + std::to_string(slots), manyFiles(6));
        ProjectElement* m = ProjectSystem::findNode(*f.root, "m");
        // Completion orders the fake forces: in order, reversed, mixed.
        const std::vector<std::vector<int>> orders = {
            {3, 3, 3, 3, 3, 3}, {9, 7, 5, 3, 2, 1}, {2, 8, 1, 6, 3, 5}};
        for (const auto& polls : orders) {
            for (int i = 0; i < 6; ++i)
                f.runner.pollsFor["m" + std::to_string(i + 1) + ".o"] = polls[size_t(i)];
            f.runner.events.clear();
            f.runner.maxActive = 0;
            // A fresh log, so that the eight-line tree counts only this run.
            f.log = BuildLog{};
            EXPECT_TRUE(f.run(slots, BuildFlags::Rebuild, {m}));
            EXPECT_EQ(f.runner.maxActive, std::min(slots, 6)) << slots;
            // The archive waits for every object.
            for (int i = 1; i <= 6; ++i)
                EXPECT_LT(f.indexOf("end m" + std::to_string(i) + ".o"), f.indexOf("start m.a"));
            // Each step under the project's item, whatever order they ended in.
            std::vector<std::string> tree = f.tree();
            // One project item, six compile items and one archive item.
            ASSERT_EQ(tree.size(), 8u) << slots;
            EXPECT_EQ(tree[0], "Rebuilding 'm' from solution 's' in configuration 'Debug'");
            for (int i = 1; i <= 6; ++i)
                EXPECT_EQ(tree[size_t(i)], " Compiling 'm" + std::to_string(i) + ".c'") << slots;
            EXPECT_EQ(tree[7], " Archiving 'm.a'");
        }
    }
}

TEST(BuildScheduler, FailureStopsItsProjectAndDependentsAndStaysUnderItsStep) {
    for (int slots : {1, 2, 4}) {
        Fixture f("fail" + std::to_string(slots));
        f.runner.failures["b1.c"] = 1;
        // b1 fails last of the running commands.
        f.runner.pollsFor["b1.o"] = 6;
        f.run(slots, BuildFlags::KeepGoing);
        EXPECT_EQ(f.count("start b.a"), 0u);
        EXPECT_EQ(f.count("start app.elf"), 0u);
        // With keep-going, a and c still archive. b, which failed, and app, which needs b, never
        // start.
        EXPECT_EQ(f.count("end a.a") + f.count("end c.a"), 2u) << slots;
        // No file of b starts after the failure.
        if (f.count("start b2.o")) EXPECT_LT(f.indexOf("start b2.o"), f.indexOf("end b1.o"));
        std::vector<std::string> tree = f.tree();
        auto at = std::find(tree.begin(), tree.end(), " Compiling 'b1.c'");
        ASSERT_NE(at, tree.end());
        // The compile item sits directly under b's project item.
        EXPECT_EQ(at[-1], "Building 'b' from solution 's' in configuration 'Debug'");
        // The message of the fake's diagnostic alone becomes a child item, followed by an item
        // that gives the exit status.
        EXPECT_EQ(at[1], "  expected ';'");
        EXPECT_EQ(at[2].rfind("  ", 0), 0u);
        EXPECT_NE(at[2].find("failed with exit status 1"), std::string::npos) << at[2];
        // The program's item holds the reason it was not built, nothing of b's compile.
        auto app =
            std::find(tree.begin(), tree.end(), "Building 'app' from solution 's' in configuration 'Debug'");
        ASSERT_NE(app, tree.end());
        EXPECT_EQ(app[1], " Project 'app' not built because project 'b' failed");
        // The errors counted are the tool's one diagnostic and the program's
        // reason: the failed command whose error was counted adds none.
        EXPECT_EQ(f.log.errors(), 2);
    }
}

// With 1 and 3 slots, the post-build command, labelled "touch" because it has no "-o", starts only
// after the link ends. Its item is the last child of app's project item.
TEST(BuildScheduler, PostBuildRunsAfterTheLinkUnderItsProject) {
    for (int slots : {1, 3}) {
        Fixture f("post" + std::to_string(slots));
        ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
        app->setPropertyInConfiguration("Common", "post_build_command", "touch posted");
        EXPECT_TRUE(f.run(slots));
        EXPECT_LT(f.indexOf("end app.elf"), f.indexOf("start touch"));
        std::vector<std::string> tree = f.tree();
        ASSERT_GE(tree.size(), 2u);
        EXPECT_EQ(tree[tree.size() - 2], " Linking 'app.elf'");
        EXPECT_EQ(tree.back(), " Post-build command 'app'");
    }
}

// With four slots and b marked as unable to build in parallel, b's compiles and its archive run
// one after another with no other event between them. The event just before b's first compile is
// a's archive ending.
TEST(BuildScheduler, AProjectThatMayNotBuildInParallelRunsAlone) {
    Fixture f("serial");
    ProjectElement* b = ProjectSystem::findNode(*f.root, "b");
    b->setPropertyInConfiguration("Common", "project_can_build_in_parallel", "No");
    f.run(4);
    // Nothing runs beside b's jobs, which run one at a time.
    size_t first = f.indexOf("start b1.o");
    EXPECT_EQ(f.runner.events[first + 1], "end b1.o");
    EXPECT_EQ(f.runner.events[first + 2], "start b2.o");
    EXPECT_EQ(f.runner.events[first + 3], "end b2.o");
    EXPECT_EQ(f.runner.events[first + 4], "start b.a");
    EXPECT_EQ(f.runner.events[first + 5], "end b.a");
    EXPECT_EQ(f.runner.events[first - 1], "end a.a");
}

// App names two projects that do not exist, and x and y depend on each other. `schedule` is called
// once with one builder. Each missing name gets one line, and the cycle is reported once, under y,
// not again under x.
TEST(BuildScheduler, DependencyProblemsAreWarningsOnce) {
    Fixture f("deps",
              "  <project Name=\"x\"><configuration Name=\"Common\" project_type=\"Library\" "
              "project_directory=\"x\" "
              "project_dependencies=\"y\" /></project>\n"
              "  <project Name=\"y\"><configuration Name=\"Common\" project_type=\"Library\" "
              "project_directory=\"y\" "
              "project_dependencies=\"x\" /></project>\n",
              "a;nosuch;b;c;alsomissing");
    StudioBuilder builder(f.log, f.runner, f.procedure.state(), "/");
    Idler plain;
    f.procedure.schedule({f.root}, "Debug", 0, builder, plain);
    std::vector<std::string> lines;
    std::function<void(const LogItem&, int)> walk = [&](const LogItem& item, int depth) {
        lines.push_back(std::string(size_t(depth), ' ') + item.text);
        for (const auto& c : item.children) walk(*c, depth + 1);
    };
    for (const auto& r : f.log.roots()) walk(*r, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Dependency error detected in 'app'",
                         " Can't find project 'nosuch'",
                         " Can't find project 'alsomissing'",
                         "Dependency error detected in 'y'",
                         " Dependency cycle: project 'y' depends on 'x', which depends on it",
                     }));
    // The program still builds, after the libraries that exist.
    f.log.reset();
    EXPECT_TRUE(f.run(2));
    EXPECT_EQ(f.runner.events.back(), "end app.elf");
}

// Listing app's own main.o again as an additional link file is reported as a duplicate, and the
// link never starts.
TEST(BuildScheduler, DuplicateObjectsAndStartFailures) {
    Fixture f("dup");
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    app->setPropertyInConfiguration("Common", "linker_additional_files", "Output/app Debug/Obj/main.o");
    f.run(1);
    bool found = false;
    std::function<void(const LogItem&)> walk = [&](const LogItem& item) {
        if (item.text == "The object file Output/app Debug/Obj/main.o has been supplied more than once")
            found = true;
        for (const auto& c : item.children) walk(*c);
    };
    for (const auto& r : f.log.roots()) walk(*r);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::count(f.runner.events.begin(), f.runner.events.end(), "start app.elf"), 0);

    Fixture g("start");
    ProjectElement* a = ProjectSystem::findNode(*g.root, "a");
    // The program name contains "missing-tool", so the fake's `start` throws; the build counts a
    // failure and logs the start error two levels below the first log root.
    a->setPropertyInConfiguration("Common", "external_c_compile_command", "missing-tool -o $(RelTargetPath)");
    g.run(2);
    EXPECT_GT(g.procedure.state().failures, 0);
    EXPECT_EQ(g.log.roots().at(0)->children.at(0)->children.at(0)->text,
              "Error starting process missing-tool");
}

// A and B refer to each other, so expanding the compile command fails. The command never starts,
// the reason is logged under the compile step, and a failure is counted.
TEST(BuildScheduler, AMacroThatCannotBeExpandedStopsItsStep) {
    Fixture f("recursive");
    ProjectElement* a = ProjectSystem::findNode(*f.root, "a");
    a->setPropertyInConfiguration("Common", "macros", "A=$(B)x;B=$(A)y");
    a->setPropertyInConfiguration("Common", "external_c_compile_command", "gcc -c $(A) -o $(RelTargetPath)");
    f.run(1);
    EXPECT_EQ(f.count("start a1.o"), 0u);
    std::vector<std::string> tree = f.tree();
    EXPECT_NE(std::find(tree.begin(), tree.end(),
                        "  Cannot expand property 'external_c_compile_command': macro $(A) expands to $(B), "
                        "which is not expanded again (a macro that refers to itself?)"),
              tree.end())
        << testing::PrintToString(tree);
    EXPECT_GT(f.procedure.state().failures, 0);
}

// `ExportBuilder` collects script lines instead of running commands: twelve lines for a's
// compiles, its archive and its post-build command.
TEST(BuildScheduler, ExportWritesTheCommandScript) {
    Fixture f("export");
    ProjectElement* a = ProjectSystem::findNode(*f.root, "a");
    a->setPropertyInConfiguration("Common", "post_build_command",
                                  "cp \"$(OutDir)/a.a\" /tmp/x && echo \"$$HOME\"");
    ExportBuilder exporter("/opt/orrin");
    Idler plain;
    f.procedure.build(*a, "Debug", exporter, plain, 0);
    f.procedure.runPostBuild(*a, "Debug", exporter, true);
    const auto& lines = exporter.lines();
    ASSERT_EQ(lines.size(), 12u);
    // Each output folder is made before its first use; the export itself
    // makes none.
    EXPECT_EQ(lines[0], "mkdir -p \"" + f.dir + "/a/Output/a Debug/Obj\"");
    EXPECT_EQ(lines[1], "cd \"" + f.dir + "/a\"");
    // The compiler path begins with the procedure's install directory followed by "/bin/cc".
    EXPECT_EQ(lines[2].substr(0, lines[2].find(' ')), f.procedure.installDirectory() + "/bin/cc");
    EXPECT_NE(lines[2].find("-o \"Output/a Debug/Obj/a1.o\" a1.c"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[5], "mkdir -p " + f.dir + "/a/Output/Debug/Exe");
    EXPECT_NE(lines[7].find(" -ar "), std::string::npos) << lines[7];
    EXPECT_NE(lines[7].find("-o Output/Debug/Exe/a.a"), std::string::npos) << lines[7];
    // The post-build text is split at "&&". `$(OutDir)` is expanded to a relative path, and quotes
    // that only grouped words are dropped.
    EXPECT_EQ(lines[9], "cp Output/Debug/Exe/a.a /tmp/x");
    // "$$" becomes a literal "$". Because the text has quotes, it runs through "/bin/sh -c", with
    // the inner quotes and the dollar backslash-escaped.
    EXPECT_EQ(lines[11], "/bin/sh -c \"echo \\\"\\$HOME\\\"\"");
    // Exporting creates no output folders itself; the script's own "mkdir" lines do.
    EXPECT_FALSE(isDirectory(f.dir + "/a/Output"));
}

// Before each case, the source, the header and main.d are dated t-10 and the object t. `build`
// with CheckOnly returns true when something is out of date. A dependency file exactly as old as
// the object is fine, but one 1000 ns later in the same second, a malformed one or a missing one
// makes the object out of date.
TEST(BuildProcedure, CompileDecisionsFollowSourcesHeadersAndDependencyFiles) {
    Fixture f("decide");
    ASSERT_TRUE(f.run(1));
    std::string obj = f.dir + "/app/Output/app Debug/Obj/main.o";
    std::string dep = f.dir + "/app/Output/app Debug/Obj/main.d";
    std::string src = f.dir + "/app/main.c";
    std::string header = f.dir + "/app/main.h";
    writeFileAtomic(header, "");
    ProjectElement* main = ProjectSystem::findNode(*f.root, "app/main.c");
    const int64_t t = 1700000000;
    struct Case {
        const char* name;
        std::function<void()> change;
        bool outOfDate;
    } cases[] = {
        {"unchanged", [] {}, false},
        {"source touched", [&] { setTime(src, t + 1); }, true},
        {"header named in the dependency file", [&] { setTime(header, t + 1); }, true},
        {"dependency file one second newer", [&] { setTime(dep, t + 1); }, true},
        {"dependency file as old as the object", [&] { setTime(dep, t); }, false},
        {"dependency file later in the same second", [&] { setTime(dep, t, 1000); }, true},
        {"source later in the same second", [&] { setTime(src, t, 1); }, true},
        {"dependency file missing", [&] { std::filesystem::remove(dep); }, true},
        {"dependency file malformed",
         [&] {
             writeFileAtomic(dep, "garbage without rule\n");
             setTime(dep, t - 5);
         },
         true},
        {"object missing", [&] { std::filesystem::remove(obj); }, true},
    };
    // Each case also with the dependency log of an earlier build: what it
    // remembers of the dependency file must never hide a change.
    for (bool logged : {false, true}) {
        for (const auto& c : cases) {
            // The log is deleted before each case, so only a logged run with this case's
            // timestamps can leave one behind.
            std::filesystem::remove(directoryOf(dep) + "/" + std::string(DependencyLog::kFileName));
            // The dependency file names main.h, so changing the header's time counts.
            writeFileAtomic(dep, "main.o: main.c main.h\n");
            writeFileAtomic(obj, "x");
            for (const auto& p : {src, header, dep}) setTime(p, t - 10);
            setTime(obj, t);
            NullBuilder null;
            Idler plain;
            if (logged) {
                // A separate procedure with the cache on checks the unchanged state, expecting
                // nothing out of date, and saves its dependency log before the change is made.
                BuildProcedure earlier(f.system);
                earlier.setCacheFileTimes(true);
                ASSERT_FALSE(earlier.build(*main, "Debug", null, plain, BuildFlags::CheckOnly)) << c.name;
                earlier.saveDependencyLog();
            }
            c.change();
            BuildProcedure procedure(f.system);
            // A fresh procedure, so none of its cached times come from before the change.
            procedure.setCacheFileTimes(logged);
            EXPECT_EQ(procedure.build(*main, "Debug", null, plain, BuildFlags::CheckOnly), c.outOfDate)
                << c.name << (logged ? " (logged)" : "");
        }
    }
}

// The dependency files of a build's compiles are logged when it ends, so
// that the first check after it reads none of them.
TEST(DependencyLog, HoldsWhatTheCompilesOfABuildWrote) {
    Fixture f("deplogbuild");
    f.procedure.setCacheFileTimes(true);
    ASSERT_TRUE(f.run(1));
    f.procedure.saveDependencyLog();
    std::string dep = f.dir + "/app/Output/app Debug/Obj/main.d";
    struct stat status {};
    ASSERT_EQ(::stat(dep.c_str(), &status), 0);
    std::vector<std::string> named;
    EXPECT_TRUE(DependencyLog().find(dep, status, named));
    EXPECT_EQ(named, std::vector<std::string>{"main.c"});
}

// The log takes a dependency file's prerequisites only while the file is
// unchanged, and a damaged or foreign log is read as empty.
TEST(DependencyLog, AnswersOnlyForUnchangedFilesAndSurvivesDamage) {
    std::string dir = tempDirectory("deplog");
    std::string dep = dir + "/x.d";
    std::string logPath = dir + "/" + std::string(DependencyLog::kFileName);
    writeFileAtomic(dep, "x.o: x.c x.h\n");
    struct stat status {};
    ASSERT_EQ(::stat(dep.c_str(), &status), 0);
    std::vector<std::string> named{"x.c", "x.h"};
    {
        DependencyLog log;
        log.record(dep, status, named.data(), named.data() + named.size());
        log.save();
    }
    std::vector<std::string> found;
    EXPECT_TRUE(DependencyLog().find(dep, status, found));
    EXPECT_EQ(found, named);
    struct stat rewritten = status;
    ++rewritten.st_ctim.tv_nsec;
    EXPECT_FALSE(DependencyLog().find(dep, rewritten, found));

    std::string whole = readFileText(logPath);
    // Cuts at 0 bytes, 5 bytes, half and all but the last byte all read as no entry.
    for (size_t cut : {size_t(0), size_t(5), whole.size() / 2, whole.size() - 1}) {
        writeFileAtomic(logPath, whole.substr(0, cut));
        EXPECT_FALSE(DependencyLog().find(dep, status, found)) << cut;
    }
    // A link in the log's place is neither read nor written through.
    std::filesystem::remove(logPath);
    writeFileAtomic(dir + "/user.txt", whole);
    // A symbolic link pointing at a copy of a valid log is not read: `find` fails. Saving through
    // it leaves the link in place and the target's contents unchanged.
    std::filesystem::create_symlink("user.txt", logPath);
    DependencyLog linked;
    EXPECT_FALSE(linked.find(dep, status, found));
    linked.record(dep, status, named.data(), named.data() + 1);
    linked.save();
    EXPECT_TRUE(std::filesystem::is_symlink(logPath));
    EXPECT_EQ(readFileText(dir + "/user.txt"), whole);
    std::filesystem::remove_all(dir);
}

// With the file-time cache on, times read before a command ran are not
// trusted after it: a library rebuilt in the run is newer than the program
// that links it, although a pass before the run saw the old library.
TEST(BuildProcedure, CachedFileTimesAreForgottenWhenCommandsRun) {
    Fixture f("cache");
    f.procedure.setCacheFileTimes(true);
    ASSERT_TRUE(f.run(1));
    ASSERT_FALSE(f.run(1));
    // Everything built so far is dated in the past, so that the rebuilt
    // library is newer than the program even where the file system keeps
    // coarse times and the whole test runs within one tick.
    const int64_t past = int64_t(::time(nullptr)) - 100;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir))
        if (entry.is_regular_file()) setTime(entry.path().string(), past);
    writeFileAtomic(f.dir + "/a/a1.c", "int z;\n");
    // Cached times are dropped so that none read before the redating and the rewrite remain.
    f.procedure.forgetFileTimes();
    NullBuilder null;
    Idler plain;
    // The state is reset because `build` is called directly here, outside `Fixture::run`.
    f.procedure.state() = BuildState{};
    // A pass that makes no command run: app is up to date on its own, with
    // the library's old time.
    ProjectElement* app = ProjectSystem::findNode(*f.root, "app");
    ASSERT_FALSE(f.procedure.build(*app, "Debug", null, plain, BuildFlags::CheckOnly));
    f.runner.events.clear();
    ASSERT_TRUE(f.run(1));
    EXPECT_LT(f.indexOf("end a.a"), f.indexOf("start app.elf"));
    // Three commands: the changed file's object, the archive and the link.
    EXPECT_EQ(std::count_if(f.runner.events.begin(), f.runner.events.end(),
                            [](const std::string& e) { return e.starts_with("start"); }),
              3);
}
