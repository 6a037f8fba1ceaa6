#include "builder/ConsoleBuild.h"

#include "builder/BuildProcedure.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectSystem.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace orrin {

namespace {

// Set by the signal handler while a build catches interrupts; a handler can
// only reach a flag of static storage.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C and SIGTERM become the engine's cancel for the length of a run;
// the previous handlers come back afterwards.
class InterruptScope {
public:
    explicit InterruptScope(bool active) : active_(active) {
        interrupted = 0;
        if (!active_) return;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptScope() {
        if (!active_) return;
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    bool active_;
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// Turns an interrupt into the engine's cancel at each wait.
class InterruptibleRunner : public ProcessRunner {
public:
    explicit InterruptibleRunner(BuildState& state) : state_(state) {}
    void wait(int timeoutMs) override {
        ProcessRunner::wait(timeoutMs);
        if (interrupted) state_.cancelRequested = true;
    }

private:
    BuildState& state_;
};

// Live output: one progress line per command, diagnostics as
// file:line:column: kind: message.
class ConsoleListener : public BuildLogListener {
public:
    ConsoleListener(std::ostream& out, bool terminal, bool verbose, bool colour)
        : out_(out), terminal_(terminal), verbose_(verbose), colours_(colour) {}

    void commandStarted(const LogItem* step, const std::string& commandLine) override {
        ++done_;
        if (done_ > total_) total_ = done_;
        std::string text = "[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " +
                           (step ? step->text : commandLine);
        if (terminal_ && !verbose_) {
            out_ << '\r' << text << "\x1b[K";
            progressShown_ = true;
        } else {
            out_ << text << '\n';
            if (verbose_) out_ << "  " << commandLine << '\n';
        }
        out_.flush();
    }
    void itemAdded(const LogItem& item, int) override {
        if (!verbose_ && item.kind == LogOutput && isMemoryUse(item)) {
            clearProgress();
            out_ << "  " << item.text << '\n';
            out_.flush();
            return;
        }
        if (!verbose_ && item.kind == LogFailure) showCause(item);
        // A location is kept even when its file does not exist here.
        const std::string where = locationText(item.diagnostic);
        bool diagnostic = item.kind == LogError || item.kind == LogWarning || item.kind == LogFailure ||
                          (item.kind == LogNote && !where.empty());
        if (!diagnostic && !(verbose_ && item.kind != LogStep)) return;
        clearProgress();
        if (!diagnostic)
            out_ << "  " << item.text << '\n';
        else
            out_ << diagnosticLine(where, logKindWord(item.kind), item.text, colours_) << '\n';
        out_.flush();
    }
    // The lines a link through the driver ends with: "FLASH: 21.6 KiB of
    // 256 KiB (8.4%)".
    static bool isMemoryUse(const LogItem& item) {
        return item.parent && item.parent->text.rfind("Linking ", 0) == 0 && parseMemoryUse(item.text);
    }
    // A step that failed without a diagnostic the parser knows ("...: not
    // found"): its first output lines say why, before the failure itself.
    void showCause(const LogItem& failure) {
        static constexpr int kCauseLines = 10;
        const LogItem* step = failure.parent;
        if (!step) return;
        for (const auto& c : step->children)
            if (c->kind == LogError) return;
        int shown = 0;
        for (const auto& c : step->children) {
            if (c->kind != LogOutput || isMemoryUse(*c)) continue;
            if (shown++ == kCauseLines) break;
            clearProgress();
            out_ << "  " << c->text << '\n';
        }
    }
    void clearProgress() {
        if (progressShown_) out_ << "\r\x1b[K";
        progressShown_ = false;
    }
    int commands() const { return done_; }
    void setTotal(int total) { total_ = total; }

private:
    std::ostream& out_;
    bool terminal_, verbose_;
    DiagnosticColours colours_;
    int total_ = 0;
    int done_ = 0;
    bool progressShown_ = false;
};

// The log tree: steps indented, diagnostics under their step, counts per
// step. Without verbose output only the branches that hold problems, with
// the first lines of a failed step's tool output (a tool's own complaints
// need not be in a form the diagnostic parser knows).
void printTree(const LogItem& item, int depth, bool verbose, std::string& out) {
    static constexpr size_t kFailedOutputLines = 20;
    bool problem = item.errors || item.warnings || item.failed;
    if (item.kind == LogStep) {
        if (!verbose && !problem) return;
        out.append(size_t(depth) * 2, ' ');
        out += item.text;
        std::string counts = item.countsText();
        if (!counts.empty()) out += " (" + counts + ")";
        out += '\n';
        size_t outputLines = 0;
        for (const auto& c : item.children) {
            if (!verbose && c->kind == LogOutput) {
                if (!item.failed || ++outputLines > kFailedOutputLines) continue;
            }
            printTree(*c, depth + 1, verbose, out);
        }
        if (outputLines > kFailedOutputLines) {
            out.append(size_t(depth + 1) * 2, ' ');
            out += "(" + std::to_string(outputLines - kFailedOutputLines) +
                   " more lines of output; --verbose shows them)\n";
        }
        return;
    }
    bool show = verbose || item.kind == LogError || item.kind == LogWarning || item.kind == LogFailure ||
                (item.kind == LogOutput && item.parent && item.parent->failed);
    if (!show) return;
    out.append(size_t(depth) * 2, ' ');
    if (item.kind != LogOutput && item.kind != LogVerbose) out += std::string(logKindWord(item.kind)) + ": ";
    out += item.text;
    out += '\n';
}

}  // namespace

std::optional<MemoryUse> parseMemoryUse(std::string_view line) {
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0 || line.find(' ') <= colon || !line.ends_with("%)"))
        return std::nullopt;
    size_t of = line.find(" of ", colon);
    size_t open = line.rfind(" (");
    if (of == std::string_view::npos || open == std::string_view::npos || open < of) return std::nullopt;
    std::string percent(line.substr(open + 2, line.size() - open - 4));
    return MemoryUse{std::string(line.substr(0, colon)), std::string(line.substr(colon + 2, of - colon - 2)),
                     std::string(line.substr(of + 4, open - of - 4)), std::strtod(percent.c_str(), nullptr)};
}

ConsoleBuild::ConsoleBuild(ProjectSystem& system, std::ostream& out, ConsoleBuildOptions options)
    : system_(system), out_(out), options_(options) {}

std::string ConsoleBuild::defaultConfiguration(const ProjectElement& root) {
    for (ProjectElement* c : root.configurationChildren()) {
        std::string name(c->propertyValue("Name"));
        if (name != "Common" && !name.empty()) return name;
    }
    return "Common";
}

ProjectElement* ConsoleBuild::findElement(ProjectElement& root, const std::string& name) {
    if (ProjectElement* node = ProjectSystem::findNode(root, name)) return node;
    // A bare project, folder or file name anywhere in the tree, nearest first.
    std::vector<ProjectElement*> pending{&root};
    for (size_t i = 0; i < pending.size(); ++i)
        for (ProjectElement* c = pending[i]->firstChildNode(); c; c = c->nextSiblingNode()) {
            if (c->type() == kConfigurationElement) continue;
            if (c->displayName() == name) return c;
            pending.push_back(c);
        }
    return nullptr;
}

ConsoleBuildResult ConsoleBuild::run(const std::vector<ProjectElement*>& targets,
                                     const std::string& configuration, uint32_t flags) {
    BuildProcedure procedure(system_);
    procedure.setExplainDecisions(options_.verbose);
    // The counting pass and the build share what they have read.
    procedure.setCacheFileTimes(true);
    Idler plain;

    int jobs = options_.jobs > 0 ? options_.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::min(jobs, 128);
    ConsoleListener listener(out_, options_.terminal, options_.verbose, options_.colour);
    auto shared = std::make_shared<BuildLog>();
    BuildLog& log = *shared;
    log.setListener(&listener);
    InterruptibleRunner runner(procedure.state());
    if (!targets.empty()) runner.setExtraEnvironment(system_.environmentOverlay(*targets.front()));
    std::vector<std::unique_ptr<StudioBuilder>> builders;
    std::vector<Builder*> slots;
    for (int i = 0; i < jobs; ++i) {
        builders.push_back(
            std::make_unique<StudioBuilder>(log, runner, procedure.state(), procedure.installDirectory()));
        slots.push_back(builders.back().get());
    }
    // Decided first, so that progress shows how far the build has come.
    // Dependency problems are reported into the log, once.
    BuildPlan plan = procedure.plan(targets, configuration, flags, *slots[0], plain);
    procedure.state() = BuildState{};
    listener.setTotal(plan.commands());
    // The projects whose written files are logged afterwards (for --clean).
    std::vector<ProjectElement*> projects;
    if (!(flags & BuildFlags::Clean))
        for (const auto& planned : plan.projects)
            if (!(planned.entry.flags & BuildFlags::SerialStep))
                projects.push_back(
                    const_cast<ProjectElement*>(ProjectSystem::projectOf(*planned.entry.element)));
    // Nothing to run: the plan's messages are only shown with --verbose.
    bool nothingToDo = !plan.hasWork();
    if (nothingToDo && !options_.verbose) plan.projects.clear();
    StudioIdler idler(runner);

    // What the build writes is told from what was there by each file's
    // status before and after, not by the clock: a user's file written just
    // before the build is not the build's.
    WritableFiles writable;
    bool mayBeDecidedAgain =
        std::any_of(plan.projects.begin(), plan.projects.end(), [](const auto& p) { return p.opaque; });
    if (!nothingToDo) writable = procedure.snapshotWritableFiles(projects, configuration, !mayBeDecidedAgain);
    auto started = std::chrono::steady_clock::now();
    {
        InterruptScope interrupts(options_.catchInterrupts);
        for (auto* b : slots) b->reset();
        runBuild(procedure, plan, jobs, slots.data(), idler);
    }
    procedure.saveDependencyLog();
    procedure.recordWrittenFiles(writable);
    ConsoleBuildResult result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    listener.clearProgress();

    std::string tree;
    for (const auto& item : log.roots()) printTree(*item, 0, options_.verbose, tree);
    out_ << tree;
    result.failed = procedure.state().failures > 0 || procedure.state().buildFailed || log.errors() > 0;
    result.cancelled = procedure.state().cancelRequested;
    result.commands = listener.commands();
    result.errors = log.errors();
    result.warnings = log.warnings();
    if (options_.printSummary) out_ << summaryLine(result) << '\n';
    out_.flush();
    log.setListener(nullptr);
    result.log = std::move(shared);
    return result;
}

std::string ConsoleBuild::summaryLine(const ConsoleBuildResult& result) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", result.seconds);
    const char* verdict = result.cancelled ? "Build cancelled"
                          : result.failed  ? "Build failed"
                                           : "Build complete";
    return std::string(verdict) + ": " + std::to_string(result.commands) +
           (result.commands == 1 ? " command, " : " commands, ") +
           DiagnosticCounts::errorText(result.errors) + ", " +
           DiagnosticCounts::warningText(result.warnings) + " in " + time;
}

}  // namespace orrin
