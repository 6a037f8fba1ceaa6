// The sink of a build: steps, commands and messages go to a Builder, the
// scheduler's own progress goes to an Idler. Implementations run the
// commands (StudioBuilder), record them for later replay (BuildThread),
// write them out as a script (ExportBuilder) or drop them (NullBuilder).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class DiagnosticParser;
class ProjectElement;
struct LogCursor;

// Request flags: one word travels with a build request and each scheduled entry.
struct BuildFlags {
    static constexpr uint32_t Rebuild = 0x0001;
    static constexpr uint32_t ForcePreBuild = 0x0002;
    static constexpr uint32_t Clean = 0x0004;
    static constexpr uint32_t CheckOnly = 0x0040;
    static constexpr uint32_t KeepGoing = 0x0080;
    static constexpr uint32_t NoTitle = 0x0100;
    static constexpr uint32_t SerialStep = 0x2000;
    static constexpr uint32_t RunPostBuild = 0x4000;
};

// The two bytes every part of a build run reads and sets.
struct BuildState {
    bool cancelRequested = false;
    // Set by any failing step; stops the remaining steps unless keep-going applies.
    bool buildFailed = false;
    // Projects that failed during the run; unlike buildFailed this is not
    // cleared by keep-going, so the caller can still tell the run failed.
    int failures = 0;
    // Commands started or finished so far: file times read before the
    // latest of these may be stale.
    uint64_t commandEvents = 0;
};

// Quotes names in titles and messages: typographic single and double quotes
// and dash when enabled, plain ASCII otherwise.
struct PunctuationProvider {
    bool typographic = false;
    std::string quoted(std::string_view name) const;
    std::string doubleQuoted(std::string_view name) const;
    const char* dash() const { return typographic ? "\u2014" : "--"; }
};

class Builder {
public:
    virtual ~Builder();
    // Clears the stack of open steps.
    virtual void reset() {}
    virtual void beginStep(const ProjectElement* element, const std::string& title,
                           const std::string& configuration, uint32_t flags) = 0;
    virtual void endStep(const ProjectElement* element, const std::string& configuration) = 0;
    // Runs a program and waits for it; false when it could not be started or failed.
    virtual bool runCommand(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory) = 0;
    // Starts a program without waiting; pollCommand reports its end.
    virtual void startCommand(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& directory) {}
    virtual bool pollCommand(const ProjectElement* element, const std::string& configuration) {
        return false;
    }
    virtual void error(const std::string& text) = 0;
    virtual void warning(const std::string& text) {}
    virtual void note(const std::string& text) {}
    // Shown only when build information is enabled.
    virtual void verbose(const std::string& text) {}
    virtual void info(const std::string& text) {}
    // Called on every builder when a run ends with a failure.
    virtual void flush() {}
    virtual DiagnosticParser* diagnosticParser() { return nullptr; }
    // False when the step fails.
    virtual bool checkStep(const std::string& text) { return true; }
    // Opens the top-level item of one scheduled build.
    virtual void beginItem(const ProjectElement* element, const std::string& title) {}
    // Writes a file the build generates (an input list, a unity source);
    // false when it could not be written. A builder that runs nothing
    // writes nothing.
    virtual bool writeFile(const std::string& path, const std::string& text) { return true; }

    // The file the next command writes. A builder that runs commands removes
    // it when the command fails, so that a half-written output never looks
    // current; it is cleared when the command is started.
    std::string commandOutput;
    // The source the next command compiles, relative to its directory ("":
    // not a compile); cleared when the command is started.
    std::string commandInput;
    // Whether the last command this builder ran (or started and polled to
    // its end) failed.
    bool commandFailed = false;
    // Where a builder that keeps a log writes its steps and messages; null:
    // its own place. The scheduler points it at the job the builder runs.
    LogCursor* logCursor = nullptr;
};

// Drops everything; used to ask whether a build would be needed.
class NullBuilder : public Builder {
public:
    void beginStep(const ProjectElement*, const std::string&, const std::string&, uint32_t) override {}
    void endStep(const ProjectElement*, const std::string&) override {}
    bool runCommand(const std::string&, const std::vector<std::string>&, const std::string&) override {
        return true;
    }
    void error(const std::string&) override {}
};

// The scheduler's own progress items, separate from the per-project builders.
class Idler {
public:
    virtual ~Idler();
    virtual void processEvents() {}
    virtual void beginIdleStep(const ProjectElement* element, const std::string& title,
                               const std::string& configuration, uint32_t flags) {}
    virtual void endIdleStep(const ProjectElement* element, const std::string& configuration) {}
    virtual void finishIdle(const ProjectElement* element, const std::string& configuration) {}
    virtual void done() {}
    virtual void activeBuilders(int count, Builder* const* builders) { processEvents(); }
    // Called by the scheduler when a whole round over the slots changed
    // nothing: blocks up to `timeoutMs` until a running command makes
    // progress, so that waiting costs no processor time.
    virtual void waitForActivity(int timeoutMs) {}
};

// The names of the helper tools that live in the installation's bin directory.
bool isInstalledToolName(std::string_view program);
// The installed helper below `installDirectory` when it exists there, else
// the name itself (found through PATH).
std::string installedToolPath(const std::string& installDirectory, const std::string& program);
// The program and arguments joined by blanks, each argument that needs it
// in double quotes (with ", \, $ and ` escaped) so that the line can be
// pasted into a shell.
std::string commandLineText(const std::string& program, const std::vector<std::string>& arguments);
std::string shellQuoted(std::string_view word);

// Writes the build as a shell script instead of running it.
class ExportBuilder : public Builder {
public:
    explicit ExportBuilder(std::string installDirectory) : installDirectory_(std::move(installDirectory)) {}
    void beginStep(const ProjectElement*, const std::string&, const std::string&, uint32_t) override {}
    void endStep(const ProjectElement*, const std::string&) override {}
    bool runCommand(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) override;
    void startCommand(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory) override {
        runCommand(program, arguments, directory);
    }
    bool pollCommand(const ProjectElement*, const std::string&) override { return true; }
    void error(const std::string& text) override { lines_.push_back("ERROR occurred " + text); }
    // A file the build generates (an input list, a unity source): written by
    // the script, not now.
    bool writeFile(const std::string& path, const std::string& text) override;

    const std::vector<std::string>& lines() const { return lines_; }

private:
    // "mkdir -p" of a folder before its first use in the script.
    void makeDirectory(const std::string& directory);

    std::string installDirectory_;
    std::vector<std::string> lines_;
    std::set<std::string> directories_;
};

}  // namespace orrin
