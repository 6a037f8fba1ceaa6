// Cooperative parallel project builds: the build of one project is recorded
// into a BuildThread and replayed step by step against a real builder while
// its commands run, so that several projects progress on one thread.
#pragma once

#include "builder/Builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {

class BuildProcedure;
class ProjectElement;

struct BuildAction {
    enum Kind : int32_t {
        BeginStep = 0,
        EndStep = 1,
        StartCommand = 2,
        PollCommand = 3,
        BeginIdleStep = 4,
        EndIdleStep = 5,
        FinishIdle = 6,
        CheckStep = 7,
        // A message of the build procedure (flags: its severity), kept in
        // place so that it lands under its step when the job runs.
        Message = 8,
        // A generated file (output: its path, title: its text).
        WriteFile = 9,
    };
    enum Severity : uint32_t { Error = 0, Warning = 1, Note = 2, Verbose = 3, Info = 4 };
    int32_t kind = BeginStep;
    const ProjectElement* element = nullptr;
    std::string configuration;
    std::string title;  // step title (kinds 0, 4) or text (kind 7)
    uint32_t flags = 0;
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
    std::string output;  // the file the command writes (kind 2)
    std::string input;   // the source a compile reads (kind 2)
};

class BuildThread : public Builder, public Idler {
public:
    enum class Replay { Waiting, Progressed, Finished };

    BuildThread(const ProjectElement* element, std::string configuration, Builder& builder, Idler& idler,
                uint32_t flags, BuildState& state);

    // Recording.
    void beginStep(const ProjectElement* element, const std::string& title, const std::string& configuration,
                   uint32_t flags) override;
    void endStep(const ProjectElement* element, const std::string& configuration) override;
    bool runCommand(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) override;
    // Messages are recorded in place: a plan is made before its jobs run.
    // An error is the project's failure at that point of the replay.
    void error(const std::string& text) override { message(BuildAction::Error, text); }
    void warning(const std::string& text) override { message(BuildAction::Warning, text); }
    void note(const std::string& text) override { message(BuildAction::Note, text); }
    void verbose(const std::string& text) override {
        if (keepVerbose_) message(BuildAction::Verbose, text);
    }
    // Whether messages shown only with build information are kept (a plan
    // of thousands of up-to-date files need not hold a line for each).
    void setKeepVerbose(bool keep) { keepVerbose_ = keep; }
    void info(const std::string& text) override { message(BuildAction::Info, text); }
    bool writeFile(const std::string& path, const std::string& text) override;
    void flush() override { builder_.flush(); }
    DiagnosticParser* diagnosticParser() override { return builder_.diagnosticParser(); }
    bool checkStep(const std::string& text) override;
    void processEvents() override { idler_.processEvents(); }
    void beginIdleStep(const ProjectElement* element, const std::string& title,
                       const std::string& configuration, uint32_t flags) override;
    void endIdleStep(const ProjectElement* element, const std::string& configuration) override;
    void finishIdle(const ProjectElement* element, const std::string& configuration) override;

    // Replays from the saved position until a command is running or the
    // list has ended.
    Replay replay();
    // Adds actions recorded elsewhere (one job of a project's recording).
    void appendActions(std::vector<BuildAction>::const_iterator begin,
                       std::vector<BuildAction>::const_iterator end) {
        actions_.insert(actions_.end(), begin, end);
    }

    const ProjectElement* element() const { return element_; }
    const std::string& configuration() const { return configuration_; }
    uint32_t flags() const { return flags_; }
    Builder& builder() const { return builder_; }
    bool builtSomething() const { return builtSomething_; }
    const std::vector<BuildAction>& actions() const { return actions_; }
    std::vector<BuildAction> takeActions() { return std::move(actions_); }
    const std::string& failureText() const { return failureText_; }
    // The project's own build failed (a command, a check or its recording).
    bool failed() const { return failed_; }
    void setFailed() { failed_ = true; }

private:
    void replayMessage(const BuildAction& a);
    void message(uint32_t severity, const std::string& text) {
        record(BuildAction::Message, nullptr, {}, text, severity);
    }
    void record(int32_t kind, const ProjectElement* element, const std::string& configuration,
                const std::string& title, uint32_t flags);

    std::vector<BuildAction> actions_;
    size_t next_ = 0;
    const ProjectElement* element_;
    std::string configuration_;
    Builder& builder_;
    Idler& idler_;
    uint32_t flags_;
    BuildState& state_;
    bool builtSomething_ = false;
    bool failed_ = false;
    bool keepVerbose_ = true;
    // Steps opened on the real builder and not yet closed; closed when a
    // failure cuts the replay short.
    int openSteps_ = 0;
    std::string failureText_;
};

struct ScheduledEntry {
    ProjectElement* element = nullptr;
    std::string title;
    uint32_t flags = 0;
    // Projects (earlier entries) that must have finished before this one starts.
    std::vector<const ProjectElement*> after;
    // The project may not build in parallel: its jobs run one at a time.
    bool oneJobAtATime = false;
};

// A build decided before it runs: each scheduled entry, in schedule order,
// with its steps, messages, generated files and commands as they will be
// replayed. Deciding reads the project model once (through the build
// procedure's settings records); running reads it no more.
struct PlannedProject {
    ScheduledEntry entry;
    std::vector<BuildAction> actions;
    // Runs commands whose outputs the plan cannot see (a pre- or post-build
    // step, an externally built project's own build).
    bool opaque = false;
    int commands() const;
};

struct BuildPlan {
    std::string configuration;
    std::vector<PlannedProject> projects;
    int commands() const;
    // Whether the plan holds anything to do: a command, a generated file or
    // an error to report.
    bool hasWork() const;
};

// Hands every action of a plan to `builder` in order, without waiting for
// any command: for a builder that writes the build out (ExportBuilder).
void issuePlan(const BuildPlan& plan, Builder& builder);

// Runs a plan with up to `builderCount` jobs at a time (one builder per
// slot). Projects start in schedule order, each once the projects it
// depends on have finished; its actions are cut into jobs (one top-level
// step each, a file's pre-compile, compile and post-compile steps
// together). The jobs of the files between two project-wide steps (link,
// archive, ...) run side by side; a project-wide step waits for everything
// before it; a pre-build step runs alone. Each job writes under its own
// project's item whatever the order jobs finish in. A project that starts
// after a command the plan could not see into (a pre- or post-build step,
// an external build) is decided again first, since that command may have
// written its inputs. Returns whether anything was built.
bool runBuild(BuildProcedure& procedure, BuildPlan& plan, int builderCount, Builder* const* builders,
              Idler& idler);

}  // namespace orrin
