/*
 * Runs a GDB server as a child process in its own process group with its output captured, hands
 * that output on line by line, and records the exit status once the process ends. pump reads
 * whatever has arrived into out_ and err_ and passes on only complete lines. running and stop both
 * reap the process into status_, and stop also flushes any partial last line.
 */
#include "debug/gdb/GdbServerProcess.h"

#include "base/HException.h"
#include "debug/links/MonotonicClock.h"

#include <signal.h>
#include <unistd.h>

namespace orrin::gdb {

GdbServerProcess::~GdbServerProcess() {
    stop();
}

std::vector<std::string> GdbServerProcess::commandWords(const std::string& commandLine) {
    // Any shell metacharacter, quote, backslash or newline sends the whole line through "/bin/sh
    // -c"; "srv -p 3333 > log" becomes three words, while "srv -p 3333" goes to splitCommandWords.
    if (commandLine.find_first_of("|&;<>()$`\\*?~'\n") != std::string::npos)
        return {"/bin/sh", "-c", commandLine};
    return splitCommandWords(commandLine);
}

void GdbServerProcess::start(const std::string& commandLine, LineHandler lines) {
    std::vector<std::string> words = commandWords(commandLine);
    if (words.empty()) throw HException("no GDB server command line");
    program_ = words[0];
    lines_ = std::move(lines);
    ProcessOptions options;
    options.arguments = words;
    options.output = ProcessOptions::Output::Capture;
    // A server that prints without end must not fill the memory.
    options.outputLimit = 64u << 20;
    options.ownProcessGroup = true;
    try {
        process_.start(options);
    } catch (const HException&) {
        throw HException("Failed to start " + program_);
    }
}

// Strips the newline and one trailing carriage return from each line and keeps only the unfinished
// tail; for "a\r\nb" the handler gets "a" and buffer keeps "b", which flushAll then hands on.
void GdbServerProcess::passLines(std::string& buffer, bool flushAll) {
    size_t start = 0, nl;
    while ((nl = buffer.find('\n', start)) != std::string::npos) {
        std::string line = buffer.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lines_) lines_(line);
        start = nl + 1;
    }
    buffer.erase(0, start);
    if (flushAll && !buffer.empty()) {
        if (lines_) lines_(buffer);
        buffer.clear();
    }
}

void GdbServerProcess::pump(int waitMs) {
    if (!process_.hasOutput()) return;
    process_.readOutput(waitMs, out_, err_);
    passLines(out_, false);
    passLines(err_, false);
}

bool GdbServerProcess::running() {
    if (!process_.running()) return false;
    int status = 0;
    if (!process_.tryWait(status)) return true;
    status_ = status;
    return false;
}

void GdbServerProcess::stop() {
    if (process_.running()) {
        ::kill(-process_.pid(), SIGTERM);
        ::kill(process_.pid(), SIGTERM);
        // The process has two seconds after SIGTERM, with output read in 50 ms waits so its last
        // lines still reach the handler; after that it is killed and waited for.
        int64_t deadline = monotonicMilliseconds() + 2000;
        int status = 0;
        while (!process_.tryWait(status)) {
            if (monotonicMilliseconds() > deadline) {
                process_.kill();
                status = process_.wait();
                break;
            }
            pump(50);
        }
        status_ = status;
    }
    // Runs even when no process is running, so leftover partial lines are always delivered.
    passLines(out_, true);
    passLines(err_, true);
}

}  // namespace orrin::gdb
