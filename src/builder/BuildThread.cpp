/*
 * Records a project's build work as a list of BuildAction values, replays them onto a Builder and
 * an Idler one command at a time, and schedules such recordings across several builders. The
 * begin/end, runCommand, writeFile and checkStep calls of BuildThread only append actions;
 * replay() later performs them, returning after each command it starts and coming back to that
 * command's poll. runBuild starts planned projects in schedule order, cuts each recording into
 * jobs with addJobs, gives ready jobs to free builder slots and replays every slot until all runs
 * have finished. The shared BuildState flags carry failure and cancellation between jobs, projects
 * and the scheduler.
 */
#include "builder/BuildThread.h"

#include "builder/BuildProcedure.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectElement.h"

#include <algorithm>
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

// Fills the fields that step, idle and check actions share; the other fields keep their defaults.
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

// Hands the pending commandOutput and commandInput to this command and clears them, so each
// setting applies to one command only. replay() waits at the paired PollCommand, which carries the
// thread's own element and configuration. Always returns true, because the command's result is
// known only at replay.
bool BuildThread::runCommand(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory) {
    BuildAction start;
    start.kind = BuildAction::StartCommand;
    start.program = program;
    start.arguments = arguments;
    start.directory = directory;
    start.output = std::move(commandOutput);
    commandOutput.clear();
    start.input = std::move(commandInput);
    commandInput.clear();
    actions_.push_back(std::move(start));
    BuildAction poll;
    poll.kind = BuildAction::PollCommand;
    poll.element = element_;
    poll.configuration = configuration_;
    poll.directory = directory;
    actions_.push_back(std::move(poll));
    return true;
}

// The path travels in output and the file's text in title; replay() and issuePlan() pass both back
// to Builder::writeFile.
bool BuildThread::writeFile(const std::string& path, const std::string& text) {
    BuildAction a;
    a.kind = BuildAction::WriteFile;
    a.output = path;
    a.title = text;
    actions_.push_back(std::move(a));
    return true;
}

// Always returns true here; the check itself runs at replay, where a false answer fails the
// project and the run.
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

// The action's flags hold the severity here, and any value other than the four named ones is sent
// as info.
void BuildThread::replayMessage(const BuildAction& a) {
    switch (a.flags) {
        case BuildAction::Error:
            builder_.error(a.title);
            break;
        case BuildAction::Warning:
            builder_.warning(a.title);
            break;
        case BuildAction::Note:
            builder_.note(a.title);
            break;
        case BuildAction::Verbose:
            builder_.verbose(a.title);
            break;
        default:
            builder_.info(a.title);
            break;
    }
}

// Resumes at next_ on every call. It returns Progressed right after starting a command, so a
// builder runs one command at a time, and also when actions advanced before an unfinished poll. It
// returns Waiting when it made no progress at all, and Finished when the list is exhausted or cut
// short.
BuildThread::Replay BuildThread::replay() {
    bool progressed = false;
    // A failure of this project, a cancel, or (without keep-going) any
    // failure of the run ends the replay; the steps still open are closed.
    auto stopped = [&] {
        return failed_ || state_.cancelRequested || (!(flags_ & BuildFlags::KeepGoing) && state_.buildFailed);
    };
    // Closes the idle step and every step begun here but not yet ended, then skips the remaining
    // actions, so the builder's step nesting stays balanced when a replay stops early.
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
                // No new command starts once the replay is stopped.
                if (stopped()) return cutShort();
                // The output setting captured when the command was recorded is given to the
                // builder just before that command starts.
                builder_.commandOutput = a.output;
                builder_.startCommand(a.program, a.arguments, a.directory);
                builtSomething_ = true;
                // The early return skips the increment at the bottom of the loop, so next_ moves
                // here.
                ++next_;
                return Replay::Progressed;
            case BuildAction::PollCommand:
                // A command that is still running leaves next_ on this poll, so the next call
                // polls again.
                if (!builder_.pollCommand(a.element, a.configuration))
                    return progressed ? Replay::Progressed : Replay::Waiting;
                // commandFailed is read only after the poll reports that the command ended. It
                // fails this project; the stop check then decides whether to go on.
                if (builder_.commandFailed) failed_ = true;
                if (stopped()) return cutShort();
                break;
            case BuildAction::CheckStep:
                // A failing check marks the whole run failed as well, so projects without
                // keep-going stop at their next stop check.
                if (!builder_.checkStep(a.title)) {
                    failureText_ = a.title;
                    failed_ = true;
                    state_.buildFailed = true;
                }
                break;
            case BuildAction::Message:
                replayMessage(a);
                // An error message ends this project's replay right after it is shown, and it
                // fails the run.
                if (a.flags == BuildAction::Error) {
                    failureText_ = a.title;
                    failed_ = true;
                    state_.buildFailed = true;
                    ++next_;
                    return cutShort();
                }
                break;
            case BuildAction::WriteFile:
                if (stopped()) return cutShort();
                // A failed write fails the run like a failed check does, but it also ends this
                // replay at once.
                if (!builder_.writeFile(a.output, a.title)) {
                    failed_ = true;
                    state_.buildFailed = true;
                    return cutShort();
                }
                builtSomething_ = true;
                break;
        }
        ++next_;
        progressed = true;
    }
    return Replay::Finished;
}

// Counts started commands only; file writes and messages are not counted.
int PlannedProject::commands() const {
    return int(std::count_if(actions.begin(), actions.end(),
                             [](const BuildAction& a) { return a.kind == BuildAction::StartCommand; }));
}

int BuildPlan::commands() const {
    int n = 0;
    for (const auto& p : projects) n += p.commands();
    return n;
}

// True if any project would run a command, write a file or report an error; steps and other
// messages alone are not work.
bool BuildPlan::hasWork() const {
    for (const auto& p : projects)
        for (const auto& a : p.actions)
            if (a.kind == BuildAction::StartCommand || a.kind == BuildAction::WriteFile ||
                (a.kind == BuildAction::Message && a.flags == BuildAction::Error))
                return true;
    return false;
}

// Sends every project's actions to one builder in plan order without polling, so commands are
// started back to back and this function never waits for them. Idle steps, checks, polls and
// non-error messages are dropped.
void issuePlan(const BuildPlan& plan, Builder& builder) {
    for (const auto& planned : plan.projects) {
        for (const auto& a : planned.actions) {
            switch (a.kind) {
                case BuildAction::BeginStep:
                    builder.beginStep(a.element, a.title, a.configuration, a.flags);
                    break;
                case BuildAction::EndStep:
                    builder.endStep(a.element, a.configuration);
                    break;
                case BuildAction::StartCommand:
                    builder.commandOutput = a.output;
                    builder.startCommand(a.program, a.arguments, a.directory);
                    break;
                case BuildAction::WriteFile:
                    builder.writeFile(a.output, a.title);
                    break;
                case BuildAction::Message:
                    if (a.flags == BuildAction::Error) builder.error(a.title);
                    break;
                default:
                    break;
            }
        }
    }
}

namespace {

// One job of a project: a range of its recorded actions.
struct Job {
    // Half-open range [begin, end) into ProjectRun::actions.
    size_t begin = 0, end = 0;
    // The steps of one file or folder: may run beside the project's other
    // such jobs. Anything else (link, archive, project steps) waits for all
    // jobs before it, and the jobs after it wait for it.
    bool perFile = false;
    // Set by endJob; doneUpTo then moves over the leading done jobs.
    bool done = false;
};

// A scheduled project from its recording to its end.
struct ProjectRun {
    const ScheduledEntry* entry = nullptr;
    std::vector<BuildAction> actions;
    std::vector<Job> jobs;
    size_t nextJob = 0;   // jobs before it have been started
    size_t doneUpTo = 0;  // jobs before it have all ended
    // Number of this run's jobs that are on a slot now.
    int running = 0;
    bool failed = false;
    bool serial = false;  // a pre-build step
    // Taken from the plan; once a job of such a run starts, projects started later are planned
    // again.
    bool opaque = false;
    bool finished = false;
    // Each job writes through its own copy of this cursor.
    LogCursor cursor;  // the project's item
};

// A job running on a builder slot.
struct RunningJob {
    ProjectRun* run = nullptr;
    size_t job = 0;
    std::unique_ptr<BuildThread> thread;
    LogCursor cursor;
};

// Files and folders give per-file jobs; null or any other element type gives a project-wide job.
bool isPerFile(const ProjectElement* element) {
    return element && (element->type() == kFileElement || element->type() == kFolderElement);
}

// The element of the first step in a range of actions (messages may come
// before it); null when it holds no step.
const ProjectElement* firstStepElement(const std::vector<BuildAction>& actions, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
        if (actions[i].kind == BuildAction::BeginStep) return actions[i].element;
    return nullptr;
}

// Cuts a recording into jobs: each top-level step (or command or generated
// file outside a step) is one, with the messages before it; consecutive
// steps of the same file are one job, in order. A generated file outside a
// step is a project-wide job: what follows may read it.
void addJobs(ProjectRun& run, size_t from) {
    // depth counts open steps, so only top-level actions end a job. Example: [BeginStep A,
    // StartCommand, PollCommand, EndStep, BeginStep A, …, EndStep, WriteFile] gives one per-file
    // job covering both A steps, then a project-wide job holding the write.
    int depth = 0;
    size_t begin = from;
    auto close = [&](size_t end) {
        const ProjectElement* element = firstStepElement(run.actions, begin, end);
        bool perFile = isPerFile(element);
        // A range merges only if the last job ends exactly where it begins and starts with a step
        // of the same element.
        if (perFile && !run.jobs.empty() && run.jobs.back().perFile && run.jobs.back().end == begin &&
            firstStepElement(run.actions, run.jobs.back().begin, run.jobs.back().end) == element) {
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
        // A PollCommand or WriteFile ends a job only outside any step. An EndStep ends one when it
        // returns depth to zero, or when it is unmatched at depth zero.
        bool boundary = depth == 0 && (a.kind == BuildAction::EndStep || a.kind == BuildAction::PollCommand ||
                                       a.kind == BuildAction::WriteFile);
        if (boundary) close(i + 1);
    }
    // Actions after the last boundary, such as trailing messages, form one last job.
    if (begin < run.actions.size()) close(run.actions.size());
}

// Whether the next job of `run` may start now.
bool nextJobReady(const ProjectRun& run) {
    // A failed run starts nothing more; finishRuns ends it with its remaining jobs never started.
    if (run.failed || run.nextJob >= run.jobs.size()) return false;
    if (run.entry->oneJobAtATime && run.running > 0) return false;
    const Job& job = run.jobs[run.nextJob];
    // A project-wide job waits for every job before it to end.
    if (!job.perFile) return run.doneUpTo == run.nextJob;
    // Everything up to the last project-wide job before it has ended.
    for (size_t j = run.nextJob; j-- > run.doneUpTo;)
        if (!run.jobs[j].perFile) return false;
    return true;
}

// Runs `f` with `builder` writing through `cursor`.
template <typename F>
void withCursor(Builder& builder, LogCursor& cursor, F&& f) {
    // Restores the builder's previous cursor after f returns.
    LogCursor* saved = builder.logCursor;
    builder.logCursor = &cursor;
    f();
    builder.logCursor = saved;
}

}  // namespace

// Returns true only if some job started a command or wrote a file. Returns false at once if the
// run has already failed or been cancelled.
bool runBuild(BuildProcedure& procedure, BuildPlan& plan, int builderCount, Builder* const* builders,
              Idler& idler) {
    BuildState& state = procedure.state();
    const PunctuationProvider& punctuation = procedure.punctuation();
    const std::string& configuration = plan.configuration;
    // There is at least one slot, so builders must hold at least max(builderCount, 1) entries.
    builderCount = std::max(builderCount, 1);
    if (state.buildFailed || state.cancelRequested) return false;

    bool built = false;
    // A command whose outputs the plan could not see has run: later
    // projects are decided again when they start.
    bool opaqueRan = false;
    // started and finished drive the dependency waits in startEntries. failedProjects stops
    // dependants, and stops a project's main run after its pre-build step failed.
    std::set<const ProjectElement*> started, finished, failedProjects;
    std::vector<std::unique_ptr<ProjectRun>> runs;
    std::vector<std::unique_ptr<RunningJob>> slots(static_cast<size_t>(builderCount));
    // Slot 0's builder also records items and project messages, so its cursor is swapped in and
    // out around each of those calls.
    Builder& recorder = *builders[0];  // the projects' items and their own messages
    size_t nextEntry = 0;

    auto stopping = [&] { return state.cancelRequested || state.buildFailed; };
    auto startEntry = [&](PlannedProject& planned) {
        const ScheduledEntry& entry = planned.entry;
        auto run = std::make_unique<ProjectRun>();
        run->entry = &entry;
        run->serial = (entry.flags & BuildFlags::SerialStep) != 0;
        run->opaque = planned.opaque;
        // Marked as started before any failure check, so dependants wait until it finishes even
        // when it builds nothing.
        started.insert(entry.element);
        ProjectElement& element = *entry.element;
        // A pre-build step is a step of its own, not an item.
        if (!run->serial)
            withCursor(recorder, run->cursor, [&] { recorder.beginItem(&element, entry.title); });
        // The first failed predecessor in entry.after is the one named in the error.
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
            // A failed run gets no actions, so it has no jobs and finishRuns ends it on its next
            // pass.
            run->failed = true;
        } else if (!run->serial && failedProjects.count(&element)) {
            run->failed = true;  // its pre-build step failed
        } else {
            // After a job of an opaque run has started, this project is planned again by the
            // procedure before its actions are taken.
            if (opaqueRan && !run->serial) procedure.replan(planned, configuration);
            run->actions = std::move(planned.actions);
            // Jobs are cut from the whole recording, starting at its first action.
            addJobs(*run, 0);
        }
        runs.push_back(std::move(run));
    };
    auto finishRun = [&](ProjectRun& run) {
        const ScheduledEntry& entry = *run.entry;
        ProjectElement& element = *entry.element;
        // Closes the project's idle work first when its entry asks for a post-build run.
        if (entry.flags & BuildFlags::RunPostBuild) idler.finishIdle(&element, configuration);
        // A run counts as failed when its own jobs failed, or when the whole run failed and this
        // entry does not keep going.
        if (run.failed || (state.buildFailed && !(entry.flags & BuildFlags::KeepGoing))) {
            ++state.failures;
            failedProjects.insert(&element);
        }
        if (run.serial) {
            // A finished pre-build step opens an idle step in its place; the entry's flags above
            // bit 16 become that step's flags.
            idler.beginIdleStep(entry.element, entry.title, configuration, entry.flags >> 16);
        } else {
            withCursor(recorder, run.cursor, [&] {
                if (run.failed && (entry.flags & BuildFlags::KeepGoing))
                    recorder.note("Build failed - continuing because 'keep going on error' has been enabled");
                recorder.endStep(&element, configuration);
            });
        }
        run.finished = true;
        finished.insert(&element);
    };
    auto allFinished = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->finished; });
    };
    // Starts the entries whose turn has come, in schedule order; stops at
    // the first that must wait.
    auto startEntries = [&] {
        // stopping() halts new entries, but runs already started are still taken to their end.
        while (nextEntry < plan.projects.size() && !stopping()) {
            // A pre-build step runs alone: what it generates may be an input
            // of anything that follows.
            if (std::any_of(runs.begin(), runs.end(),
                            [](const auto& r) { return r->serial && !r->finished; }))
                return;
            PlannedProject& planned = plan.projects[nextEntry];
            const ScheduledEntry& entry = planned.entry;
            // A pre-build step waits for every started run to finish.
            if (entry.flags & BuildFlags::SerialStep) {
                if (!allFinished()) return;
            } else {
                // A project waits for those of its predecessors that have
                // started (one that never will, as in a cycle, holds nothing up).
                bool waiting = std::any_of(entry.after.begin(), entry.after.end(), [&](auto* p) {
                    return started.count(p) != 0 && finished.count(p) == 0;
                });
                if (waiting) return;
            }
            startEntry(planned);
            ++nextEntry;
        }
    };
    auto startJobs = [&] {
        for (size_t i = 0; i < slots.size(); ++i) {
            // A slot keeps its job until replay() reports it finished.
            if (slots[i]) continue;
            if (stopping()) return;
            ProjectRun* run = nullptr;
            // Runs are tried in the order they started, so earlier projects get free slots first.
            for (auto& r : runs)
                if (!r->finished && nextJobReady(*r)) {
                    run = r.get();
                    break;
                }
            // No run has a ready job, and starting jobs cannot make one ready, so later free slots
            // would find none either.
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
            // The thread gets its own copy of the job's range of actions.
            job->thread->appendActions(run->actions.begin() + long(range.begin),
                                       run->actions.begin() + long(range.end));
            ++run->running;
            // Set when the job starts, not when it ends, so every project started from now on is
            // planned again.
            if (run->opaque) opaqueRan = true;
            slots[i] = std::move(job);
        }
    };
    auto endJob = [&](size_t i) {
        RunningJob& job = *slots[i];
        ProjectRun& run = *job.run;
        built = built || job.thread->builtSomething();
        if (job.thread->failed()) {
            run.failed = true;
            // BuildThread sets buildFailed on any failure; for a keep-going entry it is cleared
            // here so other projects go on.
            if (run.entry->flags & BuildFlags::KeepGoing) state.buildFailed = false;
        }
        run.jobs[job.job].done = true;
        while (run.doneUpTo < run.jobs.size() && run.jobs[run.doneUpTo].done) ++run.doneUpTo;
        --run.running;
        // The builder's cursor pointed at this job's copy, which is freed with the slot.
        builders[i]->logCursor = nullptr;
        slots[i].reset();
    };
    auto finishRuns = [&] {
        bool any = false;
        for (auto& r : runs) {
            if (r->finished || r->running > 0) continue;
            // A run finishes once none of its jobs are running and it has no jobs left, has
            // failed, or the build is stopping.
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
        // The idler learns which builders are busy before this round of replays.
        idler.activeBuilders(int(busy.size()), busy.data());
        bool progress = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            BuildThread::Replay r = slots[i]->thread->replay();
            // Only a round in which every slot reports Waiting and no run finishes counts as no
            // progress.
            if (r != BuildThread::Replay::Waiting) progress = true;
            if (r == BuildThread::Replay::Finished) endJob(i);
        }
        if (finishRuns()) progress = true;
        bool busyNow = std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s != nullptr; });
        bool moreEntries = nextEntry < plan.projects.size() && !stopping();
        // The loop ends when no slot is busy, every started run is finished and no entry is left
        // or allowed to start.
        if (!busyNow && allFinished() && !moreEntries) break;
        // Waits on the idler, with 100 as the limit, only when something is busy and nothing
        // advanced.
        if (!progress && busyNow) idler.waitForActivity(100);
    }

    if (state.buildFailed)
        for (int i = 0; i < builderCount; ++i) builders[i]->flush();
    idler.done();
    return built;
}

}  // namespace orrin
