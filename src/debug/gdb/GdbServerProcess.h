// A GDB server started by the environment: its command line split into
// program and arguments (through a shell only when the command needs one),
// its output passed on line by line, and stopped when the target disconnects.
#pragma once

#include "base/Process.h"

#include <functional>
#include <string>

namespace orrin::gdb {

class GdbServerProcess {
public:
    // Receives one line of the server's output (standard output or error).
    using LineHandler = std::function<void(const std::string& line)>;
    // How long the server may take to accept connections.
    static constexpr int kStartTimeoutMs = 30000;

    GdbServerProcess() = default;
    ~GdbServerProcess();
    GdbServerProcess(const GdbServerProcess&) = delete;
    GdbServerProcess& operator=(const GdbServerProcess&) = delete;

    // Throws HException "Failed to start " + program.
    void start(const std::string& commandLine, LineHandler lines);
    // Passes on whatever output has arrived, waiting up to `waitMs` for it.
    void pump(int waitMs = 0);
    // True while the process runs (it is reaped once it has ended).
    bool running();
    int exitStatus() const { return status_; }
    const std::string& program() const { return program_; }
    pid_t pid() const { return process_.pid(); }
    // Asks the server to end (SIGTERM), then kills it after a grace period.
    void stop();

    // The words of a command line; a command that needs a shell (pipes,
    // redirection, variables, ...) becomes "/bin/sh -c COMMAND".
    static std::vector<std::string> commandWords(const std::string& commandLine);

private:
    void passLines(std::string& buffer, bool flushAll);

    Process process_;
    LineHandler lines_;
    std::string program_;
    std::string out_, err_;
    int status_ = -1;
};

}  // namespace orrin::gdb
