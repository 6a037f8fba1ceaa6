// The environment's script context: the language's built-ins plus the host
// objects (`HBSys`, `WScript`, `BinaryFile`, `ElfFile`). Further host classes
// (builds, targets) join through installers, so the context knows nothing of
// the modules that provide them.
#pragma once

#include "script/hosts/ProgramRunner.h"
#include "script/javascript/ESContext.h"

#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace orrin::hosts {

class MyESContext;

// Adds host classes or objects to a new context's global object.
using HostInstaller = std::function<void(MyESContext&)>;

struct HostSettings {
    // Where WScript.Echo prints and where HBSys.popup shows its messages.
    std::ostream* output = &std::cout;
    std::ostream* messages = &std::cerr;
    // WScript.Arguments.
    std::vector<std::string> arguments;
};

class MyESContext : public js::ESContext {
public:
    // Runs the installers in order; by default the standard host objects.
    explicit MyESContext(HostSettings settings = {},
                         const std::vector<HostInstaller>& installers = standardHosts());
    // Background programs still running are stopped here.
    ~MyESContext() override;

    // HBSys, WScript, BinaryFile and ElfFile. A host that has more classes
    // appends its installers to this list.
    static std::vector<HostInstaller> standardHosts();

    const HostSettings& settings() const { return settings_; }
    ProgramRunner& programRunner() { return runner_; }

private:
    HostSettings settings_;
    ProgramRunner runner_;
};

void installHBSys(MyESContext& cx);
void installWScript(MyESContext& cx);
void installBinaryFile(MyESContext& cx);
void installElfFile(MyESContext& cx);

}  // namespace orrin::hosts
