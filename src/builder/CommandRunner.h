// How the engine starts tool runs. The decisions of a build never spawn
// anything themselves: they go through a CommandRunner, so that tests can
// replace the processes with a scripted fake.
#pragma once

#include "base/Process.h"
#include "project/MacroCommand.h"
#include "project/MacroTable.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class CommandRunner {
public:
    virtual ~CommandRunner();
    // Starts `argv` (program first) in `directory`; returns a handle. Throws
    // ProcessStartError when the program cannot be started.
    virtual int start(const std::vector<std::string>& argv, const std::string& directory) = 0;
    // Moves the output that has arrived (both channels, merged) into
    // `output`; true once the command has ended, with its exit status. The
    // handle is released then.
    virtual bool poll(int handle, std::string& output, int& exitStatus) = 0;
    // Blocks up to `timeoutMs` until output arrives or a command ends.
    virtual void wait(int timeoutMs) = 0;
    // Stops the command and everything it started; poll then reports its end.
    virtual void cancel(int handle) = 0;
};

// Real child processes, each in its own process group, all read in one poll.
class ProcessRunner : public CommandRunner {
public:
    // Output past this many bytes per read is dropped.
    explicit ProcessRunner(size_t outputLimit = 1 << 20) : outputLimit_(outputLimit) {}
    ~ProcessRunner() override;
    int start(const std::vector<std::string>& argv, const std::string& directory) override;
    bool poll(int handle, std::string& output, int& exitStatus) override;
    void wait(int timeoutMs) override;
    void cancel(int handle) override;
    size_t running() const { return children_.size(); }
    // "NAME=VALUE" entries added to the environment of every command (the
    // solution's environment variables).
    void setExtraEnvironment(std::vector<std::string> entries) { extraEnvironment_ = std::move(entries); }

private:
    struct Child {
        Process process;
        std::string output;
        bool ended = false;
        int status = -1;
    };
    void reap(Child& child);

    size_t outputLimit_;
    std::vector<std::string> extraEnvironment_;
    int next_ = 1;
    std::map<int, std::unique_ptr<Child>> children_;
};

// A command text from a property (pre/post-build, external tool chain,
// stage, combine) turned into an argument vector with macros expanded as
// data (see macroCommandWords): a text that needs a shell runs as
// "/bin/sh -c" with every value quoted for the place it takes.
std::vector<std::string> commandFromText(std::string_view text, const MacroTable& macros,
                                         const MacroMap& local);
// Splits at " && ", dropping empty parts.
std::vector<std::string> splitCommands(std::string_view text);

}  // namespace orrin
