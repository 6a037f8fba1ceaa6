/*
 * Runs real programs through sh, sleep, head and similar tools to check Process end to end. The
 * tests cover run() with its merged output and exit status, start() with wait(), the output limit,
 * killing on destruction, process groups, polling many processes at once, and the cleanup after a
 * termination signal, plus splitCommandWords on its own. Every child is either waited for or left
 * to the destructor, so no test leaves a process behind in the test binary.
 */
#include "base/Process.h"

#include "base/FileUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace orrin;

TEST(Process, RunsWithExitStatusDirectoryEnvironmentAndOutput) {
    std::string tmp = std::filesystem::temp_directory_path();
    ProcessOptions options;
    // The one script checks four things: the working directory, an extra variable whose value
    // holds "=" and a blank, a line on stderr and exit code 3.
    options.arguments = {"sh", "-c", "pwd; echo \"$ORRIN_TEST_VALUE\"; echo err >&2; exit 3"};
    options.workingDirectory = tmp;
    options.extraEnvironment = {"ORRIN_TEST_VALUE=a=b c"};
    std::string output;
    EXPECT_EQ(Process::run(options, &output), 3);
    // run() captures stdout and stderr into one string, so "err" follows the stdout lines. The
    // directory is compared in canonical form because pwd is expected to print it with symlinks
    // resolved.
    EXPECT_EQ(output, std::filesystem::canonical(tmp).string() + "\na=b c\nerr\n");

    // Same options again, but with Capture, so stderr reaches its own string instead of being
    // merged.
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
        // posix_spawn fails for the missing program, and run() passes the ProcessStartError from
        // start() through to the caller.
        EXPECT_EQ(e.error(), ENOENT);
    }
    // The shell sends SIGTERM (15) to itself, so the status is 128 + 15 = 143.
    options.arguments = {"sh", "-c", "kill -TERM $$"};
    EXPECT_EQ(Process::run(options), 128 + 15);
}

TEST(Process, KeepsCapturedOutputWithinTheLimitAndStillReadsItAll) {
    // 8 MB on each stream against a limit of 1000 bytes: the child must not
    // block on a full pipe, and only the first 1000 bytes are kept.
    ProcessOptions options;
    // tr turns the zero bytes on stdout into 'o', so the two streams carry different bytes and a
    // mix-up would show.
    options.arguments = {"sh", "-c",
                         "head -c 8000000 /dev/zero | tr '\\0' o; head -c 8000000 /dev/zero >&2; exit 4"};
    options.output = ProcessOptions::Output::Capture;
    options.outputLimit = 1000;
    Process p;
    p.start(options);
    std::string out, err;
    // wait() keeps reading past the limit. Without that, the child would block on a full pipe and
    // never reach exit 4.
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
    // Returns true after the 10 ms timeout because the pipes are still open, even though nothing
    // arrived.
    EXPECT_TRUE(p->readOutput(10, out, err));  // nothing yet, still open
    // The destructor kills and reaps the child; a destructor that only waited would take 30
    // seconds here.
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
    // The cases show how the split works: runs of blanks collapse, quotes are removed and join
    // with adjacent text, "" gives an empty word, shell characters stay literal, and an empty line
    // gives no words.
    for (const auto& c : cases) EXPECT_EQ(splitCommandWords(c.line), c.words) << c.line;
}

TEST(Process, KillStopsTheWholeProcessGroup) {
    // The shell starts a grandchild that would outlive a plain kill.
    std::string marker =
        std::filesystem::temp_directory_path() / ("orrin-pgroup-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    ProcessOptions options;
    // The background subshell creates the marker after 1 s unless it dies with the group.
    // "started" is printed only once that subshell has been forked.
    options.arguments = {"sh", "-c", "(sleep 1; touch '" + marker + "') & echo started; wait"};
    options.output = ProcessOptions::Output::CaptureMerged;
    options.ownProcessGroup = true;
    Process p;
    p.start(options);
    std::string out, err;
    // Reads until "started" appears (or the pipes close), so the kill comes only after the
    // grandchild exists.
    while (out.find("started") == std::string::npos && p.readOutput(1000, out, err)) {
    }
    p.kill();
    // Status 128 + 9.
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
    ::sleep(2);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, ReadsManyProcessesInOnePoll) {
    ProcessOptions a, b;
    a.arguments = {"sh", "-c", "echo one; sleep 0.1; echo two"};
    // b writes 100000 bytes against a limit of 1000, while a writes two lines with a pause between
    // them.
    b.arguments = {"sh", "-c", "yes | head -c 100000"};
    a.output = b.output = ProcessOptions::Output::Capture;
    b.outputLimit = 1000;
    Process pa, pb;
    pa.start(a);
    pb.start(b);
    std::string outA, outB;
    // The null stderr pointers make readOutputs drop those bytes.
    std::vector<Process::OutputSink> sinks{{&pa, &outA, nullptr}, {&pb, &outB, nullptr}};
    while (pa.hasOutput() || pb.hasOutput()) Process::readOutputs(sinks, 1000);
    EXPECT_EQ(outA, "one\ntwo\n");
    EXPECT_EQ(outB.size(), 1000u);
    int status = -1;
    while (!pa.tryWait(status)) ::usleep(1000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pb.wait(), 0);
}

// SIGTERM (or Ctrl-C) while a child runs and a file is half written: the
// child is stopped, the temporary file removed, and the process still dies
// of the signal.
TEST(Process, TerminationSignalStopsChildrenAndRemovesTemporaries) {
    namespace fs = std::filesystem;
    // A per-pid directory keeps concurrent test runs apart.
    fs::path dir = fs::temp_directory_path() / ("orrin-term-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directory(dir);
    const std::string pidFile = dir / "child.pid";
    // The lambda runs in the death-test child that EXPECT_EXIT creates, so the cleanup handler and
    // the SIGTERM never touch the test process itself.
    auto terminatedMidway = [&] {
        installTerminationCleanup();
        ProcessOptions sleeper;
        sleeper.arguments = {"sleep", "60"};
        Process child;
        child.start(sleeper);
        // The pid goes to a committed file so the parent can check afterwards that the orphaned
        // sleep ended.
        writeFileAtomic(pidFile, std::to_string(child.pid()));
        // The writer is never finished, so only the termination cleanup can remove its temporary
        // file.
        AtomicFileWriter writer((dir / "out.bin").string());
        writer.write(std::string(1 << 16, 'x'));
        std::raise(SIGTERM);
        // Reaching this line would exit with status 0 and fail the KilledBySignal expectation.
        std::_Exit(0);  // not reached
    };
    EXPECT_EXIT(terminatedMidway(), ::testing::KilledBySignal(SIGTERM), "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Only child.pid may remain: out.bin was never committed and its temporary file is gone.
    EXPECT_EQ(names, std::vector<std::string>{"child.pid"});
    // The orphaned sleep ends (it may linger as a zombie of its new parent).
    std::string pid;
    std::ifstream(pidFile) >> pid;
    ASSERT_FALSE(pid.empty());
    bool ended = false;
    // Up to 500 tries of 10 ms each, so the child gets 5 s to end.
    for (int i = 0; i < 500 && !ended; ++i) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        // The state letter follows ") " after the command name; rfind copes with a name that
        // contains ')'. An unreadable stat file means the process is already gone.
        ended = !stat || close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
        if (!ended) ::usleep(10000);
    }
    EXPECT_TRUE(ended) << "sleep " << pid << " still runs";
    fs::remove_all(dir);
}
