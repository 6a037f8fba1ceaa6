#include "base/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace orrin {
namespace {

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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what `fd` has now into `out`, keeping at most `limit` bytes there.
bool drain(int& fd, std::string& out, size_t limit) {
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

}  // namespace

Process::~Process() {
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

    std::vector<std::string> args = options.arguments;
    std::vector<std::string> env = mergedEnvironment(options.extraEnvironment);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &file.actions, nullptr, argv.data(), envp.data());
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeAll();
        throw ProcessStartError(options.arguments[0] + ": " + std::strerror(rc), rc);
    }
    pid_ = pid;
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
    while (readOutput(-1, standardOutput ? *standardOutput : ignoredOut,
                      standardError ? *standardError : ignoredErr)) {
        ignoredOut.clear();
        ignoredErr.clear();
    }
    if (!running()) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Process::kill() {
    if (running()) ::kill(pid_, SIGKILL);
    closePipes();
}

int Process::run(const ProcessOptions& options, std::string* output) {
    ProcessOptions actual = options;
    if (output) actual.output = ProcessOptions::Output::CaptureMerged;
    Process process;
    process.start(actual);
    return process.wait(output, output);
}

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
