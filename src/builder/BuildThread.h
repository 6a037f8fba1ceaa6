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
    };
    int32_t kind = BeginStep;
    const ProjectElement* element = nullptr;
    std::string configuration;
    std::string title;  // step title (kinds 0, 4) or text (kind 7)
    uint32_t flags = 0;
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
    std::string output;  // the file the command writes (kind 2)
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
    void error(const std::string& text) override { builder_.error(text); }
    void warning(const std::string& text) override { builder_.warning(text); }
    void note(const std::string& text) override { builder_.note(text); }
    void verbose(const std::string& text) override { builder_.verbose(text); }
    void info(const std::string& text) override { builder_.info(text); }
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
    const std::string& failureText() const { return failureText_; }
    // The project's own build failed (a command, a check or its recording).
    bool failed() const { return failed_; }
    void setFailed() { failed_ = true; }

private:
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

// Builds the entries with up to `builderCount` jobs at a time (one builder
// per slot). Each project is recorded once its dependencies have finished;
// its recording is cut into jobs (one top-level step each, a file's
// pre-compile, compile and post-compile steps together). The jobs of the
// files between two project-wide steps (link, archive, ...) run side by
// side; a project-wide step waits for everything before it. Each job writes
// under its own project's item whatever the order jobs finish in. Returns
// whether anything was built.
bool runBuild(BuildProcedure& procedure, const std::string& configuration,
              const std::vector<ScheduledEntry>& entries, int builderCount, Builder* const* builders,
              Idler& idler);

}  // namespace orrin
