/*
 * Starts child programs with posix_spawnp, reads their output through non-blocking pipes, and
 * collects their exit status. start records the pid and the pipes' read ends. readOutput and
 * readOutputs poll and drain those ends up to outputLimit_. wait and tryWait check for the child's
 * end without reaping, remove it from the tracked table, and only then reap. The fixed table of
 * atomic targets lets the SIGINT/SIGTERM handler send SIGTERM to live children, remove unfinished
 * temporary files and restore terminal modes before the signal ends the process.
 */
#include "base/Process.h"

#include "base/FileUtil.h"
#include "base/TerminalMode.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace orrin {
namespace {

// Copies the process environment and applies `extra` over it. An entry replaces the variable of
// the same name (the text before '='), otherwise it is appended. For example, "PATH=/x" replaces
// "PATH=/usr/bin". The size and '=' checks keep "PATH" from matching "PATHEXT=...".
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& entry : extra) {
        std::string_view name(entry.data(),
                              entry.find('=') == std::string::npos ? entry.size() : entry.find('='));
        bool replaced = false;
        for (auto& existing : env) {
            if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
                existing[name.size()] == '=') {
                existing = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) env.push_back(entry);
    }
    return env;
}

// The pointers point into `strings`, which must stay alive and unchanged until the spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The exit code, or 128 + the signal number for a process killed by a signal.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what `fd` has now into `out`, keeping at most `limit` bytes there.
bool drain(int& fd, std::string& out, size_t limit) {
    // The descriptor is non-blocking. EAGAIN means nothing more for now and returns true. End of
    // file or an error closes the descriptor and returns false. Bytes past `limit` are still read
    // and dropped, so a chatty child never blocks on a full pipe.
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < limit) out.append(buffer, std::min(size_t(n), limit - out.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        closeFd(fd);  // end of file or a hard error
        return false;
    }
}

// Children not yet reaped, as the target a termination signal's handler
// sends SIGTERM to (-group for a group leader); 0 marks a free slot. Fixed
// storage and atomics only, as the handler needs.
constexpr int kTrackedChildren = 256;
// compare_exchange claims a slot without a lock, so the handler may read the table at any moment.
std::atomic<pid_t> trackedChildren[kTrackedChildren];

int trackChild(pid_t target) {
    for (int i = 0; i < kTrackedChildren; ++i) {
        pid_t expected = 0;
        if (trackedChildren[i].compare_exchange_strong(expected, target)) return i;
    }
    return -1;  // more children than slots: that one is left to its owner
}

void untrackChild(int& slot) {
    if (slot >= 0) trackedChildren[slot].store(0);
    slot = -1;
}

void onTerminationSignal(int signalNumber) {
    int savedErrno = errno;
    for (auto& child : trackedChildren)
        if (pid_t target = child.load(); target != 0) ::kill(target, SIGTERM);
    removeUnfinishedTemporaries();
    restoreTerminalModes();
    errno = savedErrno;
    // The handler was reset on entry: the signal, raised again, ends the
    // process as it would have without us once this returns.
    ::raise(signalNumber);
}

}  // namespace

// A signal that is already ignored stays ignored. SA_RESETHAND puts back the default action on
// entry, so the handler's raise ends the process.
void installTerminationCleanup() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

Process::~Process() {
    // A child still running is killed and reaped so it leaves no zombie.
    if (running()) {
        kill();
        wait();
    }
    closePipes();
}

void Process::closePipes() {
    closeFd(outFd_);
    closeFd(errFd_);
}

void Process::start(const ProcessOptions& options) {
    if (running()) throw HException("process already running");
    if (options.arguments.empty() || options.arguments[0].empty())
        throw ProcessStartError("no program given", ENOENT);
    outputLimit_ = options.outputLimit;

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) closeFd(*fd);
    };
    SpawnActions file;
    // Capture gives stdout and stderr a pipe each. CaptureMerged sends both into the one out pipe.
    // The pipes are close-on-exec, but dup2 in the child makes fresh descriptors 1 and 2 without
    // that flag.
    if (options.output != ProcessOptions::Output::Inherit) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) throw ProcessStartError(std::strerror(errno), errno);
        posix_spawn_file_actions_adddup2(&file.actions, outPipe[1], STDOUT_FILENO);
        if (options.output == ProcessOptions::Output::Capture) {
            if (::pipe2(errPipe, O_CLOEXEC) != 0) {
                int err = errno;
                closeAll();
                throw ProcessStartError(std::strerror(err), err);
            }
            posix_spawn_file_actions_adddup2(&file.actions, errPipe[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_adddup2(&file.actions, outPipe[1], STDERR_FILENO);
        }
    }
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&file.actions, options.workingDirectory.c_str());

    // Local copies, because argv and envp point into them through posix_spawnp.
    std::vector<std::string> args = options.arguments;
    std::vector<std::string> env = mergedEnvironment(options.extraEnvironment);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    if (options.ownProcessGroup) {
        // Group 0 makes the child the leader of a new group whose id is its pid, so signalling
        // -pid reaches its descendants too.
        posix_spawnattr_setpgroup(&file.attributes, 0);
        posix_spawnattr_setflags(&file.attributes, POSIX_SPAWN_SETPGROUP);
    }
    int rc = ::posix_spawnp(&pid, argv[0], &file.actions, &file.attributes, argv.data(), envp.data());
    // The parent drops its write ends. Otherwise the read ends would never reach end of file after
    // the child exits.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeAll();
        throw ProcessStartError(options.arguments[0] + ": " + std::strerror(rc), rc);
    }
    pid_ = pid;
    groupLeader_ = options.ownProcessGroup;
    tracked_ = trackChild(groupLeader_ ? -pid : pid);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    for (int fd : {outFd_, errFd_})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool Process::readOutput(int timeoutMs, std::string& standardOutput, std::string& standardError) {
    if (outFd_ < 0 && errFd_ < 0) return false;
    pollfd fds[2];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    // EINTR counts as a timeout. Any other poll failure closes both pipes and ends the reading.
    int n = ::poll(fds, count, timeoutMs);
    if (n < 0 && errno != EINTR) {
        closePipes();
        return false;
    }
    if (n > 0) {
        if (outFd_ >= 0) drain(outFd_, standardOutput, outputLimit_);
        if (errFd_ >= 0) drain(errFd_, standardError, outputLimit_);
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

int Process::wait(std::string* standardOutput, std::string* standardError) {
    std::string ignoredOut, ignoredErr;
    // Both pipes are read to end of file before waiting, so a child writing more than a pipe holds
    // cannot block. Unwanted output is cleared every round.
    while (readOutput(-1, standardOutput ? *standardOutput : ignoredOut,
                      standardError ? *standardError : ignoredErr)) {
        ignoredOut.clear();
        ignoredErr.clear();
    }
    if (!running()) return -1;
    // Wait for the end without reaping, so that the id the handler may still
    // signal stays this child's until it is no longer listed.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    untrackChild(tracked_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    return exitStatusOf(status);
}

void Process::kill() {
    if (running()) ::kill(groupLeader_ ? -pid_ : pid_, SIGKILL);
    closePipes();
}

// Works like wait without blocking: it checks without reaping, untracks, then reaps. Pipes are not
// read here.
bool Process::tryWait(int& status) {
    if (!running()) {
        status = -1;
        return true;
    }
    siginfo_t info{};
    int checked;
    while ((checked = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    // With WNOHANG, waitid returns 0 and leaves si_pid zero while the child runs, which is why
    // info starts zeroed.
    if (checked == 0 && info.si_pid == 0) return false;  // still running
    untrackChild(tracked_);
    int raw = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    pid_ = -1;
    status = r < 0 ? -1 : exitStatusOf(raw);
    return true;
}

// Drains every open pipe into its sink, or into a scratch string when the sink has none. With
// nothing to poll, a positive timeout is still slept so a caller's loop does not spin.
void Process::readOutputs(std::vector<OutputSink>& sinks, int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& sink : sinks) {
        if (sink.process->outFd_ >= 0) fds.push_back({sink.process->outFd_, POLLIN, 0});
        if (sink.process->errFd_ >= 0) fds.push_back({sink.process->errFd_, POLLIN, 0});
    }
    if (fds.empty()) {
        if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
        return;
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    std::string dropped;
    for (auto& sink : sinks) {
        Process& p = *sink.process;
        if (p.outFd_ >= 0)
            drain(p.outFd_, sink.standardOutput ? *sink.standardOutput : dropped, p.outputLimit_);
        dropped.clear();
        if (p.errFd_ >= 0)
            drain(p.errFd_, sink.standardError ? *sink.standardError : dropped, p.outputLimit_);
        dropped.clear();
    }
}

int Process::run(const ProcessOptions& options, std::string* output) {
    ProcessOptions actual = options;
    // Both streams share one pipe and both wait arguments point at the same string, so the output
    // keeps the order the child wrote it in.
    if (output) actual.output = ProcessOptions::Output::CaptureMerged;
    Process process;
    process.start(actual);
    return process.wait(output, output);
}

// A double quote toggles quoting and is dropped, yet it marks a word, so "" gives an empty word.
// Example: a "b c"d gives [a, b cd]. Backslashes have no special meaning.
std::vector<std::string> splitCommandWords(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace orrin
