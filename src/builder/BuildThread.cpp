#include "builder/BuildThread.h"

#include "builder/BuildProcedure.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectElement.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace orrin {

BuildThread::BuildThread(const ProjectElement* element, std::string configuration, Builder& builder,
                         Idler& idler, uint32_t flags, BuildState& state)
    : element_(element),
      configuration_(std::move(configuration)),
      builder_(builder),
      idler_(idler),
      flags_(flags),
      state_(state) {}

void BuildThread::record(int32_t kind, const ProjectElement* element, const std::string& configuration,
                         const std::string& title, uint32_t flags) {
    BuildAction a;
    a.kind = kind;
    a.element = element;
    a.configuration = configuration;
    a.title = title;
    a.flags = flags;
    actions_.push_back(std::move(a));
}

void BuildThread::beginStep(const ProjectElement* element, const std::string& title,
                            const std::string& configuration, uint32_t flags) {
    record(BuildAction::BeginStep, element, configuration, title, flags);
}

void BuildThread::endStep(const ProjectElement* element, const std::string& configuration) {
    record(BuildAction::EndStep, element, configuration, {}, 0);
}

bool BuildThread::runCommand(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory) {
    BuildAction start;
    start.kind = BuildAction::StartCommand;
    start.program = program;
    start.arguments = arguments;
    start.directory = directory;
    start.output = std::move(commandOutput);
    commandOutput.clear();
    actions_.push_back(std::move(start));
    BuildAction poll;
    poll.kind = BuildAction::PollCommand;
    poll.element = element_;
    poll.configuration = configuration_;
    poll.directory = directory;
    actions_.push_back(std::move(poll));
    return true;
}

bool BuildThread::checkStep(const std::string& text) {
    record(BuildAction::CheckStep, nullptr, {}, text, 0);
    return true;
}

void BuildThread::beginIdleStep(const ProjectElement* element, const std::string& title,
                                const std::string& configuration, uint32_t flags) {
    record(BuildAction::BeginIdleStep, element, configuration, title, flags);
}

void BuildThread::endIdleStep(const ProjectElement* element, const std::string& configuration) {
    record(BuildAction::EndIdleStep, element, configuration, {}, 0);
}

void BuildThread::finishIdle(const ProjectElement* element, const std::string& configuration) {
    record(BuildAction::FinishIdle, element, configuration, {}, 0);
}

BuildThread::Replay BuildThread::replay() {
    bool progressed = false;
    // A failure of this project, a cancel, or (without keep-going) any
    // failure of the run ends the replay; the steps still open are closed.
    auto stopped = [&] {
        return failed_ || state_.cancelRequested || (!(flags_ & BuildFlags::KeepGoing) && state_.buildFailed);
    };
    auto cutShort = [&] {
        idler_.finishIdle(element_, configuration_);
        for (; openSteps_ > 0; --openSteps_) builder_.endStep(element_, configuration_);
        next_ = actions_.size();
        return Replay::Finished;
    };
    while (next_ < actions_.size()) {
        const BuildAction& a = actions_[next_];
        switch (a.kind) {
            case BuildAction::BeginStep:
                builder_.beginStep(a.element, a.title, a.configuration, a.flags);
                ++openSteps_;
                break;
            case BuildAction::EndStep:
                builder_.endStep(a.element, a.configuration);
                if (openSteps_ > 0) --openSteps_;
                break;
            case BuildAction::BeginIdleStep:
                idler_.beginIdleStep(a.element, a.title, a.configuration, a.flags);
                break;
            case BuildAction::EndIdleStep:
                idler_.endIdleStep(a.element, a.configuration);
                break;
            case BuildAction::FinishIdle:
                idler_.finishIdle(a.element, a.configuration);
                break;
            case BuildAction::StartCommand:
                if (stopped()) return cutShort();
                builder_.commandOutput = a.output;
                builder_.startCommand(a.program, a.arguments, a.directory);
                builtSomething_ = true;
                ++next_;
                return Replay::Progressed;
            case BuildAction::PollCommand:
                if (!builder_.pollCommand(a.element, a.configuration))
                    return progressed ? Replay::Progressed : Replay::Waiting;
                if (builder_.commandFailed) failed_ = true;
                if (stopped()) return cutShort();
                break;
            case BuildAction::CheckStep:
                if (!builder_.checkStep(a.title)) {
                    failureText_ = a.title;
                    failed_ = true;
                    state_.buildFailed = true;
                }
                break;
        }
        ++next_;
        progressed = true;
    }
    return Replay::Finished;
}

namespace {

// One job of a project: a range of its recorded actions.
struct Job {
    size_t begin = 0, end = 0;
    // The steps of one file or folder: may run beside the project's other
    // such jobs. Anything else (link, archive, project steps) waits for all
    // jobs before it, and the jobs after it wait for it.
    bool perFile = false;
    bool done = false;
};

// A scheduled project from its recording to its end.
struct ProjectRun {
    const ScheduledEntry* entry = nullptr;
    std::vector<BuildAction> actions;
    std::vector<Job> jobs;
    size_t nextJob = 0;   // jobs before it have been started
    size_t doneUpTo = 0;  // jobs before it have all ended
    int running = 0;
    bool failed = false;
    bool postBuildDone = false;
    bool finished = false;
    LogCursor cursor;  // the project's item
};

// A job running on a builder slot.
struct RunningJob {
    ProjectRun* run = nullptr;
    size_t job = 0;
    std::unique_ptr<BuildThread> thread;
    LogCursor cursor;
};

const ProjectElement* jobElement(const BuildAction& a) {
    return a.kind == BuildAction::BeginStep ? a.element : nullptr;
}

bool isPerFile(const ProjectElement* element) {
    return element && (element->type() == kFileElement || element->type() == kFolderElement);
}

// Cuts a recording into jobs: each top-level step (or command outside a
// step) is one; consecutive steps of the same file are one job, in order.
void addJobs(ProjectRun& run, size_t from) {
    int depth = 0;
    size_t begin = from;
    auto close = [&](size_t end) {
        const ProjectElement* element = jobElement(run.actions[begin]);
        bool perFile = isPerFile(element);
        if (perFile && !run.jobs.empty() && run.jobs.back().perFile && run.jobs.back().end == begin &&
            jobElement(run.actions[run.jobs.back().begin]) == element) {
            run.jobs.back().end = end;
        } else {
            Job job;
            job.begin = begin;
            job.end = end;
            job.perFile = perFile;
            run.jobs.push_back(job);
        }
        begin = end;
    };
    for (size_t i = from; i < run.actions.size(); ++i) {
        const BuildAction& a = run.actions[i];
        if (a.kind == BuildAction::BeginStep) ++depth;
        if (a.kind == BuildAction::EndStep && depth > 0) --depth;
        bool boundary = depth == 0 && (a.kind == BuildAction::EndStep || a.kind == BuildAction::PollCommand);
        if (boundary) close(i + 1);
    }
    if (begin < run.actions.size()) close(run.actions.size());
}

// Whether the next job of `run` may start now.
bool nextJobReady(const ProjectRun& run) {
    if (run.failed || run.nextJob >= run.jobs.size()) return false;
    if (run.entry->oneJobAtATime && run.running > 0) return false;
    const Job& job = run.jobs[run.nextJob];
    if (!job.perFile) return run.doneUpTo == run.nextJob;
    // Everything up to the last project-wide job before it has ended.
    for (size_t j = run.nextJob; j-- > run.doneUpTo;)
        if (!run.jobs[j].perFile) return false;
    return true;
}

// Runs `f` with `builder` writing through `cursor`.
template <typename F>
void withCursor(Builder& builder, LogCursor& cursor, F&& f) {
    LogCursor* saved = builder.logCursor;
    builder.logCursor = &cursor;
    f();
    builder.logCursor = saved;
}

}  // namespace

bool runBuild(BuildProcedure& procedure, const std::string& configuration,
              const std::vector<ScheduledEntry>& entries, int builderCount, Builder* const* builders,
              Idler& idler) {
    BuildState& state = procedure.state();
    const PunctuationProvider& punctuation = procedure.punctuation();
    builderCount = std::max(builderCount, 1);
    if (state.buildFailed || state.cancelRequested) return false;

    bool built = false;
    std::set<const ProjectElement*> started, finished, failedProjects;
    std::vector<std::unique_ptr<ProjectRun>> runs;
    std::vector<std::unique_ptr<RunningJob>> slots(static_cast<size_t>(builderCount));
    Builder& recorder = *builders[0];  // record-time messages go under the project's item
    size_t nextEntry = 0;

    auto stopping = [&] { return state.cancelRequested || state.buildFailed; };
    auto recordProject = [&](ProjectRun& run, uint32_t flags, const std::function<void(BuildThread&)>& what) {
        BuildThread thread(run.entry->element, configuration, recorder, idler, flags, state);
        bool failedBefore = state.buildFailed;
        withCursor(recorder, run.cursor, [&] { what(thread); });
        if (state.buildFailed && !failedBefore) {
            run.failed = true;
            if (flags & BuildFlags::KeepGoing) state.buildFailed = false;
        }
        size_t from = run.actions.size();
        run.actions.insert(run.actions.end(), thread.actions().begin(), thread.actions().end());
        addJobs(run, from);
    };
    auto startEntry = [&](const ScheduledEntry& entry) {
        auto run = std::make_unique<ProjectRun>();
        run->entry = &entry;
        started.insert(entry.element);
        ProjectElement& element = *entry.element;
        withCursor(recorder, run->cursor, [&] { recorder.beginItem(&element, entry.title); });
        auto failedDependency = std::find_if(entry.after.begin(), entry.after.end(),
                                             [&](auto* p) { return failedProjects.count(p) != 0; });
        if (failedDependency != entry.after.end()) {
            // Building against a stale or missing output of a failed project
            // would hide the failure.
            withCursor(recorder, run->cursor, [&] {
                recorder.error("Project " + punctuation.quoted(element.displayName()) +
                               " not built because project " +
                               punctuation.quoted((*failedDependency)->displayName()) + " failed");
            });
            run->failed = true;
        } else {
            recordProject(*run, entry.flags, [&](BuildThread& thread) {
                procedure.build(element, configuration, thread, thread, entry.flags);
            });
        }
        runs.push_back(std::move(run));
    };
    auto finishRun = [&](ProjectRun& run) {
        const ScheduledEntry& entry = *run.entry;
        ProjectElement& element = *entry.element;
        if ((entry.flags & BuildFlags::RunPostBuild) && !run.postBuildDone) {
            run.postBuildDone = true;
            idler.finishIdle(&element, configuration);
            // A post-build step after a failed build would act on a stale output.
            if (!(entry.flags & BuildFlags::Clean) && !run.failed && !stopping()) {
                size_t before = run.jobs.size();
                recordProject(run, entry.flags, [&](BuildThread& thread) {
                    procedure.runPostBuild(element, configuration, thread, built);
                });
                if (run.jobs.size() > before) return;  // runs as the project's last jobs
            }
        }
        if (run.failed || (state.buildFailed && !(entry.flags & BuildFlags::KeepGoing))) {
            ++state.failures;
            failedProjects.insert(&element);
        }
        withCursor(recorder, run.cursor, [&] {
            if (run.failed && (entry.flags & BuildFlags::KeepGoing))
                recorder.note("Build failed - continuing because 'keep going on error' has been enabled");
            recorder.endStep(&element, configuration);
        });
        run.finished = true;
        finished.insert(&element);
    };
    auto allFinished = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->finished; });
    };
    // Starts the entries whose turn has come; false when the rest must wait.
    auto startEntries = [&] {
        while (nextEntry < entries.size() && !stopping()) {
            const ScheduledEntry& entry = entries[nextEntry];
            if (entry.flags & BuildFlags::SerialStep) {
                // The pre-build step runs alone: what it generates may be an
                // input of anything that follows.
                if (!allFinished()) return;
                if (!(entry.flags & BuildFlags::Clean))
                    procedure.runPreBuild(*entry.element, configuration, *builders[0], idler,
                                          (entry.flags & BuildFlags::ForcePreBuild) != 0);
                idler.beginIdleStep(entry.element, entry.title, configuration, entry.flags >> 16);
                if (state.buildFailed && (entry.flags & BuildFlags::KeepGoing)) {
                    ++state.failures;
                    failedProjects.insert(entry.element);
                    state.buildFailed = false;
                }
            } else {
                // A project waits for those of its predecessors that have
                // started (one that never will, as in a cycle, holds nothing up).
                bool waiting = std::any_of(entry.after.begin(), entry.after.end(), [&](auto* p) {
                    return started.count(p) != 0 && finished.count(p) == 0;
                });
                if (waiting) return;
                startEntry(entry);
            }
            ++nextEntry;
        }
    };
    auto startJobs = [&] {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i]) continue;
            if (stopping()) return;
            ProjectRun* run = nullptr;
            for (auto& r : runs)
                if (!r->finished && nextJobReady(*r)) {
                    run = r.get();
                    break;
                }
            if (!run) return;
            auto job = std::make_unique<RunningJob>();
            job->run = run;
            job->job = run->nextJob++;
            job->cursor = run->cursor;
            const Job& range = run->jobs[job->job];
            Builder& builder = *builders[i];
            builder.logCursor = &job->cursor;
            job->thread = std::make_unique<BuildThread>(run->entry->element, configuration, builder, idler,
                                                        run->entry->flags, state);
            job->thread->appendActions(run->actions.begin() + long(range.begin),
                                       run->actions.begin() + long(range.end));
            ++run->running;
            slots[i] = std::move(job);
        }
    };
    auto endJob = [&](size_t i) {
        RunningJob& job = *slots[i];
        ProjectRun& run = *job.run;
        built = built || job.thread->builtSomething();
        if (job.thread->failed()) {
            run.failed = true;
            if (run.entry->flags & BuildFlags::KeepGoing) state.buildFailed = false;
        }
        run.jobs[job.job].done = true;
        while (run.doneUpTo < run.jobs.size() && run.jobs[run.doneUpTo].done) ++run.doneUpTo;
        --run.running;
        builders[i]->logCursor = nullptr;
        slots[i].reset();
    };
    auto finishRuns = [&] {
        bool any = false;
        for (auto& r : runs) {
            if (r->finished || r->running > 0) continue;
            bool rest = r->nextJob < r->jobs.size() && !r->failed && !stopping();
            if (rest) continue;
            finishRun(*r);
            any = true;
        }
        return any;
    };

    while (true) {
        if (!state.cancelRequested) startEntries();
        startJobs();
        std::vector<Builder*> busy;
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]) busy.push_back(builders[i]);
        idler.activeBuilders(int(busy.size()), busy.data());
        bool progress = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            BuildThread::Replay r = slots[i]->thread->replay();
            if (r != BuildThread::Replay::Waiting) progress = true;
            if (r == BuildThread::Replay::Finished) endJob(i);
        }
        if (finishRuns()) progress = true;
        bool busyNow = std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s != nullptr; });
        bool moreEntries = nextEntry < entries.size() && !stopping();
        if (!busyNow && allFinished() && !moreEntries) break;
        if (!progress && busyNow) idler.waitForActivity(100);
    }

    if (state.buildFailed)
        for (int i = 0; i < builderCount; ++i) builders[i]->flush();
    idler.done();
    return built;
}

}  // namespace orrin
