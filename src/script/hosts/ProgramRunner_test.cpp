/*
 * Tests ProgramRunner against real programs. One test checks that run() splits words without a
 * shell, captures both streams, turns a signal death into 128 + signal and reports start failures.
 * The other starts background programs, waits for a run() to reap the finished one, and then
 * checks that destroying the runner ends both the lingering sleep and a grandchild that a
 * background shell started.
 */
#include "script/hosts/ProgramRunner.h"

#include "script/hosts/HostTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

namespace orrin::hosts {
namespace {

using testing::errorOf;
using testing::ScratchDirectory;

TEST(ProgramRunner, RunsWithoutAShellAndCapturesBothStreams) {
    ProgramRunner runner;
    // The quotes group a word; the shell characters reach the program as they are.
    EXPECT_EQ(runner.run("printf \"%s|%s\" \"a  b\" $HOME;*"), 0);
    EXPECT_EQ(runner.lastStdout(), "a  b|$HOME;*");
    EXPECT_EQ(runner.run("sh -c \"echo out; echo err >&2; exit 3\""), 3);
    EXPECT_EQ(runner.lastStdout(), "out\n");
    EXPECT_EQ(runner.lastStderr(), "err\n");
    // The shell kills itself with signal 9, so the expected status is 128 + 9.
    EXPECT_EQ(runner.run(std::vector<std::string>{"sh", "-c", "kill -9 $$"}), 128 + 9);
    EXPECT_EQ(errorOf([&] { runner.run("no-such-program-here --x"); }),
              "cannot run no-such-program-here: No such file or directory");
    EXPECT_EQ(errorOf([&] { runner.run("   "); }), "cannot run an empty command");
}

// Gone, or a zombie its new parent has yet to reap.
bool hasEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // In /proc/<pid>/stat the state letter follows ") ", and the command name before it may itself
    // hold parentheses, hence rfind.
    size_t close = text.rfind(')');
    return !stat || close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

TEST(ProgramRunner, BackgroundProgramsAreReapedAndStoppedWithTheRunner) {
    ScratchDirectory dir;
    const std::string pidFile = dir.file("grandchild.pid");
    int finished, lingering;
    std::string grandchild;
    {
        ProgramRunner runner;
        finished = runner.start("true");
        lingering = runner.start("sleep 30");
        // What a background program starts in turn stops with it.
        runner.start(std::vector<std::string>{"sh", "-c", "sleep 30 & echo $! > " + pidFile + "; wait"});
        EXPECT_GT(finished, 0);
        // A later run reaps what has finished.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Loops until "true" has been reaped, leaving the two sleepers, and the shell has written
        // the grandchild's pid, or until five seconds pass.
        while ((runner.backgroundCount() > 2 || grandchild.empty()) &&
               std::chrono::steady_clock::now() < deadline) {
            runner.run("true");
            std::ifstream(pidFile) >> grandchild;
        }
        EXPECT_EQ(runner.backgroundCount(), 2u);
    }
    errno = 0;
    // Signal 0 only checks existence; ESRCH means the lingering sleep was stopped and reaped.
    EXPECT_EQ(::kill(lingering, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    ASSERT_FALSE(grandchild.empty());
    bool ended = false;
    // The grandchild's parent is the shell, not the runner, so it may stay a zombie for a while;
    // this polls up to 500 × 10 ms.
    for (int i = 0; i < 500 && !(ended = hasEnded(grandchild)); ++i) ::usleep(10000);
    EXPECT_TRUE(ended) << "sleep " << grandchild << " outlived the runner";
}

}  // namespace
}  // namespace orrin::hosts
