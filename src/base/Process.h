// Child processes: started with posix_spawn (no shell), optionally with their
// output read through pipes, and waited for with their exit status.
#pragma once

#include "base/HException.h"

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct ProcessOptions {
    // The program (looked up in PATH when it has no "/") and its arguments.
    std::vector<std::string> arguments;
    // Empty: the caller's working directory.
    std::string workingDirectory;
    // "NAME=VALUE" entries added to (or replacing in) the caller's environment.
    std::vector<std::string> extraEnvironment;
    enum class Output { Inherit, Capture, CaptureMerged };
    Output output = Output::Inherit;
    // Captured output past this many bytes per stream is read and dropped,
    // so that a talkative program neither blocks nor fills the memory.
    size_t outputLimit = SIZE_MAX;
    // Starts the program as the leader of a new process group, so that kill()
    // stops it together with everything it started (a driver and its tools).
    bool ownProcessGroup = false;
};

// The program could not be started; `error()` is the errno value (ENOENT when
// the program does not exist).
class ProcessStartError : public HException {
public:
    ProcessStartError(const std::string& message, int error) : HException(message), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

class Process {
public:
    Process() = default;
    // A process still running is killed and reaped.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void start(const ProcessOptions& options);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits up to `timeoutMs` (-1: without limit) for output and appends what
    // arrived (each string up to the output limit). Returns false once every
    // output pipe is closed.
    bool readOutput(int timeoutMs, std::string& standardOutput, std::string& standardError);
    // Reads any remaining output (dropping it for a null string), then waits
    // for the exit. The status is the exit code, or 128 + the signal number
    // for a process killed by a signal.
    int wait(std::string* standardOutput = nullptr, std::string* standardError = nullptr);
    // SIGKILL to the process, or to its whole group when it leads one.
    void kill();
    // Reaps the process without blocking once it has ended: true with its
    // status (as wait() returns it), false while it still runs.
    bool tryWait(int& status);
    // True while an output pipe is still open.
    bool hasOutput() const { return outFd_ >= 0 || errFd_ >= 0; }

    // One poll over the output pipes of many processes: waits up to
    // `timeoutMs` for any of them and appends what arrived to each entry's
    // strings (each up to its process's output limit). A null string drops
    // that stream's bytes.
    struct OutputSink {
        Process* process;
        std::string* standardOutput;
        std::string* standardError;
    };
    static void readOutputs(std::vector<OutputSink>& sinks, int timeoutMs);

    // Runs a program to completion and returns its exit status.
    static int run(const ProcessOptions& options, std::string* output = nullptr);

private:
    void closePipes();

    pid_t pid_ = -1;
    bool groupLeader_ = false;
    size_t outputLimit_ = SIZE_MAX;
    int outFd_ = -1;
    int errFd_ = -1;
    int tracked_ = -1;  // its slot in the list a termination signal stops
};

// For a program's start-up: when SIGINT or SIGTERM ends the process, every
// child a Process started and has not reaped yet gets SIGTERM (its whole
// group when it leads one), the temporary files of unfinished atomic writes
// are removed, and the process then dies of the signal as it would have.
// A signal the process was started ignoring stays ignored; a command that
// installs its own handler for a while (a build's cancel) takes precedence.
void installTerminationCleanup();

// Splits a command line into words at blanks without a shell; double quotes
// group a word (and are removed).
std::vector<std::string> splitCommandWords(std::string_view commandLine);

}  // namespace orrin
