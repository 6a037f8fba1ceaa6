#include "script/hosts/ProgramRunner.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <signal.h>
#include <chrono>
#include <cstring>
#include <thread>

namespace orrin::hosts {

namespace {

void startOrThrow(Process& process, const std::vector<std::string>& words, ProcessOptions::Output output,
                  bool ownProcessGroup = false) {
    if (words.empty() || words[0].empty()) throw HException("cannot run an empty command");
    ProcessOptions options;
    options.arguments = words;
    options.output = output;
    options.outputLimit = ProgramRunner::kMaxCapturedOutput;
    options.ownProcessGroup = ownProcessGroup;
    try {
        process.start(options);
    } catch (const ProcessStartError& e) {
        throw HException("cannot run " + words[0] + ": " + std::strerror(e.error()));
    }
}

// A child that has exited but is not yet reaped shows state 'Z'.
bool hasExited(pid_t pid) {
    std::vector<uint8_t> stat;
    if (!tryReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
    std::string text(stat.begin(), stat.end());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

ProgramRunner::~ProgramRunner() {
    stopBackground();
}

int ProgramRunner::run(const std::vector<std::string>& words) {
    reapFinished();
    Process process;
    startOrThrow(process, words, ProcessOptions::Output::Capture);
    stdout_.clear();
    stderr_.clear();
    while (process.readOutput(-1, stdout_, stderr_)) {
    }
    return process.wait();
}

int ProgramRunner::start(const std::vector<std::string>& words) {
    reapFinished();
    auto process = std::make_unique<Process>();
    // A group of its own, so that stopping it (at the end, or when a signal
    // ends the host) also stops whatever it started in turn.
    startOrThrow(*process, words, ProcessOptions::Output::Inherit, true);
    int pid = process->pid();
    background_.push_back(std::move(process));
    return pid;
}

void ProgramRunner::reapFinished() {
    // Reaped, not killed: what a finished program left running in its group
    // is its own business until the runner goes.
    std::erase_if(background_, [](const std::unique_ptr<Process>& p) {
        int status = 0;
        return p->tryWait(status);
    });
}

void ProgramRunner::stopBackground() {
    // Unreaped children keep their process ids, and so their groups, so
    // signalling them is safe; a group may outlive its leader.
    for (auto& process : background_)
        if (process->running()) ::kill(-process->pid(), SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (auto& process : background_) {
        while (process->running() && !hasExited(process->pid()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Kills what is left and reaps.
        process.reset();
    }
    background_.clear();
}

}  // namespace orrin::hosts
