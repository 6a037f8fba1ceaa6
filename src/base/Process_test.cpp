#include "base/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

using namespace orrin;

TEST(Process, RunsWithExitStatusDirectoryEnvironmentAndOutput) {
    std::string tmp = std::filesystem::temp_directory_path();
    ProcessSpec spec;
    spec.arguments = {"sh", "-c", "pwd; echo \"$ORRIN_TEST_VALUE\"; echo err >&2; exit 3"};
    spec.workingDirectory = tmp;
    spec.extraEnvironment = {"ORRIN_TEST_VALUE=a=b c"};
    std::string output;
    EXPECT_EQ(Process::run(spec, &output), 3);
    EXPECT_EQ(output, std::filesystem::canonical(tmp).string() + "\na=b c\nerr\n");

    spec.output = ProcessSpec::Output::Capture;
    Process p;
    p.start(spec);
    std::string out, err;
    EXPECT_EQ(p.wait(&out, &err), 3);
    EXPECT_EQ(err, "err\n");
}

TEST(Process, ReportsMissingProgramsAndSignals) {
    ProcessSpec spec;
    spec.arguments = {"orrin-no-such-program-xyz"};
    try {
        Process::run(spec);
        FAIL();
    } catch (const ProcessStartError& e) {
        EXPECT_EQ(e.error(), ENOENT);
    }
    spec.arguments = {"sh", "-c", "kill -TERM $$"};
    EXPECT_EQ(Process::run(spec), 128 + 15);
}

TEST(Process, KillsARunningChildWhenDestroyed) {
    ProcessSpec spec;
    spec.arguments = {"sleep", "30"};
    spec.output = ProcessSpec::Output::Capture;
    auto p = std::make_unique<Process>();
    p->start(spec);
    std::string out, err;
    EXPECT_TRUE(p->readOutput(10, out, err));  // nothing yet, still open
    p.reset();                                 // must not wait 30 s
}

TEST(Process, SplitsCommandWordsWithoutAShell) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"  make  -C dir ", {"make", "-C", "dir"}},
        {"cp \"a file\" b", {"cp", "a file", "b"}},
        {"echo \"\" x\"y z\"", {"echo", "", "xy z"}},
        {"echo $(HOME);rm", {"echo", "$(HOME);rm"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandWords(c.line), c.words) << c.line;
}
