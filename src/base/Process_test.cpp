#include "base/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

using namespace orrin;

TEST(Process, RunsWithExitStatusDirectoryEnvironmentAndOutput) {
    std::string tmp = std::filesystem::temp_directory_path();
    ProcessOptions options;
    options.arguments = {"sh", "-c", "pwd; echo \"$ORRIN_TEST_VALUE\"; echo err >&2; exit 3"};
    options.workingDirectory = tmp;
    options.extraEnvironment = {"ORRIN_TEST_VALUE=a=b c"};
    std::string output;
    EXPECT_EQ(Process::run(options, &output), 3);
    EXPECT_EQ(output, std::filesystem::canonical(tmp).string() + "\na=b c\nerr\n");

    options.output = ProcessOptions::Output::Capture;
    Process p;
    p.start(options);
    std::string out, err;
    EXPECT_EQ(p.wait(&out, &err), 3);
    EXPECT_EQ(err, "err\n");
}

TEST(Process, ReportsMissingProgramsAndSignals) {
    ProcessOptions options;
    options.arguments = {"orrin-no-such-program-xyz"};
    try {
        Process::run(options);
        FAIL();
    } catch (const ProcessStartError& e) {
        EXPECT_EQ(e.error(), ENOENT);
    }
    options.arguments = {"sh", "-c", "kill -TERM $$"};
    EXPECT_EQ(Process::run(options), 128 + 15);
}

TEST(Process, KeepsCapturedOutputWithinTheLimitAndStillReadsItAll) {
    // 8 MB on each stream against a limit of 1000 bytes: the child must not
    // block on a full pipe, and only the first 1000 bytes are kept.
    ProcessOptions options;
    options.arguments = {"sh", "-c",
                         "head -c 8000000 /dev/zero | tr '\\0' o; head -c 8000000 /dev/zero >&2; exit 4"};
    options.output = ProcessOptions::Output::Capture;
    options.outputLimit = 1000;
    Process p;
    p.start(options);
    std::string out, err;
    EXPECT_EQ(p.wait(&out, &err), 4);
    EXPECT_EQ(out, std::string(1000, 'o'));
    EXPECT_EQ(err, std::string(1000, '\0'));
}

TEST(Process, KillsARunningChildWhenDestroyed) {
    ProcessOptions options;
    options.arguments = {"sleep", "30"};
    options.output = ProcessOptions::Output::Capture;
    auto p = std::make_unique<Process>();
    p->start(options);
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
