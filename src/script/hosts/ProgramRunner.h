// Runs programs for scripts. A command line is split into words without a
// shell (double quotes group a word); a script that wants pipes, redirection
// or globbing runs the shell itself: sh -c "ls *.hex | wc -l".
#pragma once

#include "base/Process.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orrin::hosts {

class ProgramRunner {
public:
    ProgramRunner() = default;
    // Programs still running in the background are asked to stop (SIGTERM to
    // their process groups), given a moment, then killed; every one is reaped.
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Runs to completion with standard output and error captured; returns the
    // exit status (128 + signal number when killed by a signal). Throws
    // HException "cannot run <program>: <reason>" when it cannot start.
    int run(const std::vector<std::string>& words);
    int run(const std::string& commandLine) { return run(splitCommandWords(commandLine)); }

    // Starts in the background as the leader of a process group of its own,
    // sharing the host's standard output and error, and returns the process
    // id. Finished background programs are reaped at
    // each later run() or start(), the rest when the runner goes.
    int start(const std::vector<std::string>& words);
    int start(const std::string& commandLine) { return start(splitCommandWords(commandLine)); }

    // Output of the last run(); each is kept up to kMaxCapturedOutput bytes,
    // the rest is read and dropped.
    const std::string& lastStdout() const { return stdout_; }
    const std::string& lastStderr() const { return stderr_; }

    size_t backgroundCount() const { return background_.size(); }

    static constexpr size_t kMaxCapturedOutput = size_t(16) << 20;

private:
    void reapFinished();
    void stopBackground();

    std::string stdout_, stderr_;
    std::vector<std::unique_ptr<Process>> background_;
};

}  // namespace orrin::hosts
