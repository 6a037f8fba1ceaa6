#include "builder/BuildThread.h"

#include "builder/BuildProcedure.h"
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

bool runBuild(BuildProcedure& procedure, const std::string& configuration,
              const std::vector<ScheduledEntry>& entries, int builderCount, Builder* const* builders,
              Idler& idler) {
    BuildState& state = procedure.state();
    const PunctuationProvider& punctuation = procedure.punctuation();
    builderCount = std::max(builderCount, 1);
    std::vector<std::unique_ptr<BuildThread>> slots(static_cast<size_t>(builderCount));
    if (state.buildFailed || state.cancelRequested) return false;

    bool built = false;
    std::set<const ProjectElement*> failedProjects;

    auto finishSlot = [&](size_t i) {
        BuildThread& t = *slots[i];
        ProjectElement* element = const_cast<ProjectElement*>(t.element());
        built = built || t.builtSomething();
        if (t.flags() & BuildFlags::RunPostBuild) {
            idler.finishIdle(element, configuration);
            // A post-build step after a failed build would act on a stale output.
            if (!(t.flags() & BuildFlags::Clean) && !t.failed() && !state.buildFailed &&
                !state.cancelRequested)
                procedure.runPostBuild(*element, configuration, t.builder(), built);
        }
        if (t.failed() || (state.buildFailed && !(t.flags() & BuildFlags::KeepGoing))) {
            ++state.failures;
            failedProjects.insert(element);
        }
        if (t.failed() && (t.flags() & BuildFlags::KeepGoing)) {
            t.builder().note("Build failed - continuing because 'keep going on error' has been enabled");
            state.buildFailed = false;
        }
        t.builder().endStep(element, configuration);
        slots[i].reset();
    };
    auto replaySlots = [&](bool& progress) {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            BuildThread::Replay r = slots[i]->replay();
            if (r != BuildThread::Replay::Waiting) progress = true;
            if (r == BuildThread::Replay::Finished) finishSlot(i);
        }
    };
    auto busyCount = [&] {
        return int(std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s != nullptr; }));
    };
    auto drain = [&] {
        while (busyCount() > 0) {
            idler.processEvents();
            bool progress = false;
            replaySlots(progress);
            if (!progress) idler.waitForActivity(100);
        }
    };
    auto running = [&](const ProjectElement* element) {
        return std::any_of(slots.begin(), slots.end(),
                           [&](const auto& s) { return s && s->element() == element; });
    };

    for (size_t e = 0; e < entries.size(); ++e) {
        const ScheduledEntry& entry = entries[e];
        if (entry.flags & BuildFlags::SerialStep) {
            // The pre-build step runs alone: what it generates may be an
            // input of anything that follows.
            drain();
            if (state.buildFailed || state.cancelRequested) break;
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
            bool started = false;
            while (!state.cancelRequested) {
                std::vector<Builder*> busy;
                for (size_t i = 0; i < slots.size(); ++i)
                    if (slots[i]) busy.push_back(&slots[i]->builder());
                idler.activeBuilders(int(busy.size()), busy.data());
                bool progress = false;
                for (size_t i = 0; i < slots.size(); ++i) {
                    if (!slots[i]) {
                        if (started || std::any_of(entry.after.begin(), entry.after.end(),
                                                   [&](auto* p) { return running(p); }))
                            continue;
                        started = true;
                        progress = true;
                        Builder& builder = *builders[i];
                        auto failedDependency =
                            std::find_if(entry.after.begin(), entry.after.end(),
                                         [&](auto* p) { return failedProjects.count(p) != 0; });
                        builder.beginItem(entry.element, entry.title);
                        if (failedDependency != entry.after.end()) {
                            // Building against a stale or missing output of a failed
                            // project would hide the failure.
                            builder.error("Project " + punctuation.quoted(entry.element->displayName()) +
                                          " not built because project " +
                                          punctuation.quoted((*failedDependency)->displayName()) + " failed");
                            builder.endStep(entry.element, configuration);
                            ++state.failures;
                            failedProjects.insert(entry.element);
                            break;
                        }
                        slots[i] = std::make_unique<BuildThread>(entry.element, configuration, builder, idler,
                                                                 entry.flags, state);
                        bool failedBefore = state.buildFailed;
                        procedure.build(*entry.element, configuration, *slots[i], *slots[i], entry.flags);
                        if (state.buildFailed && !failedBefore) {
                            slots[i]->setFailed();
                            if (entry.flags & BuildFlags::KeepGoing) state.buildFailed = false;
                        }
                        break;
                    }
                    BuildThread::Replay r = slots[i]->replay();
                    if (r != BuildThread::Replay::Waiting) progress = true;
                    if (r == BuildThread::Replay::Finished) finishSlot(i);
                }
                int busyNow = busyCount();
                bool anyFree = busyNow < builderCount;
                if (started && ((anyFree && e + 1 < entries.size()) || busyNow == 0)) break;
                if (!progress) idler.waitForActivity(100);
            }
        }
        if (state.buildFailed || state.cancelRequested) break;
    }

    // Running threads are replayed to their end so that their steps close.
    drain();
    if (state.buildFailed)
        for (int i = 0; i < builderCount; ++i) builders[i]->flush();
    idler.done();
    return built;
}

}  // namespace orrin
