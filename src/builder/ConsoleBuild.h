// A build run for a console: real child processes on N builder slots,
// progress as it goes (one updating line on a terminal, plain lines in a
// pipe), diagnostics as "file:line:column: kind: message", then the log tree
// of the steps that hold problems and a summary line. `orrin build` and the
// scripts' `Build` object both build through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class BuildLog;
class ProjectElement;
class ProjectSystem;

struct ConsoleBuildOptions {
    // Builder slots; 0: the number of processors.
    int jobs = 0;
    bool verbose = false;
    // Progress on one updating line.
    bool terminal = false;
    // Diagnostics in colour (a bold location, the kind coloured as gcc does).
    bool colour = false;
    // Ctrl-C (and SIGTERM) cancel the build while it runs.
    bool catchInterrupts = true;
    // The closing summary line on the output stream; a caller that routes it
    // elsewhere prints summaryLine() itself.
    bool printSummary = true;
};

struct ConsoleBuildResult {
    bool failed = false;
    bool cancelled = false;
    int commands = 0;
    int errors = 0;
    int warnings = 0;
    double seconds = 0;
    // The whole log tree of the run: steps, diagnostics and tool output.
    std::shared_ptr<const BuildLog> log;
    bool ok() const { return !failed && !cancelled; }
};

// A memory-use line of the driver after a link, "FLASH: 21.6 KiB of 256 KiB
// (8.4%)": the region, the used and size texts as printed, the percentage.
struct MemoryUse {
    std::string region;
    std::string used;
    std::string size;
    double percent = 0;
};
std::optional<MemoryUse> parseMemoryUse(std::string_view line);

class ConsoleBuild {
public:
    ConsoleBuild(ProjectSystem& system, std::ostream& out, ConsoleBuildOptions options = {});

    // Builds `targets` (projects, folders, files or the solution) and the
    // projects they depend on in `configuration` with the request `flags`
    // (Rebuild, Clean, KeepGoing); prints progress, the log tree and the
    // summary line.
    ConsoleBuildResult run(const std::vector<ProjectElement*>& targets, const std::string& configuration,
                           uint32_t flags);

    // The closing line, "Build complete: " (or failed, cancelled) with the
    // counts and the time, without a line feed.
    static std::string summaryLine(const ConsoleBuildResult& result);

    // The solution's first configuration other than "Common".
    static std::string defaultConfiguration(const ProjectElement& root);
    // A "/"-separated path below the root, or a bare project, folder or file
    // name anywhere in the tree; null when there is none.
    static ProjectElement* findElement(ProjectElement& root, const std::string& name);

private:
    ProjectSystem& system_;
    std::ostream& out_;
    ConsoleBuildOptions options_;
};

}  // namespace orrin
