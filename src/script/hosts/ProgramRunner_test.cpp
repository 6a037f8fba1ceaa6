#include "script/hosts/ProgramRunner.h"

#include "script/hosts/HostTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <cerrno>
#include <chrono>

namespace orrin::hosts {
namespace {

using testing::errorOf;

TEST(ProgramRunner, RunsWithoutAShellAndCapturesBothStreams) {
    ProgramRunner runner;
    // The quotes group a word; the shell characters reach the program as they are.
    EXPECT_EQ(runner.run("printf \"%s|%s\" \"a  b\" $HOME;*"), 0);
    EXPECT_EQ(runner.lastStdout(), "a  b|$HOME;*");
    EXPECT_EQ(runner.run("sh -c \"echo out; echo err >&2; exit 3\""), 3);
    EXPECT_EQ(runner.lastStdout(), "out\n");
    EXPECT_EQ(runner.lastStderr(), "err\n");
    EXPECT_EQ(runner.run(std::vector<std::string>{"sh", "-c", "kill -9 $$"}), 128 + 9);
    EXPECT_EQ(errorOf([&] { runner.run("no-such-program-here --x"); }),
              "cannot run no-such-program-here: No such file or directory");
    EXPECT_EQ(errorOf([&] { runner.run("   "); }), "cannot run an empty command");
}

TEST(ProgramRunner, BackgroundProgramsAreReapedAndStoppedWithTheRunner) {
    int finished, lingering;
    {
        ProgramRunner runner;
        finished = runner.start("true");
        lingering = runner.start("sleep 30");
        EXPECT_GT(finished, 0);
        // A later run reaps what has finished.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runner.backgroundCount() > 1 && std::chrono::steady_clock::now() < deadline)
            runner.run("true");
        EXPECT_EQ(runner.backgroundCount(), 1u);
    }
    errno = 0;
    EXPECT_EQ(::kill(lingering, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace orrin::hosts
