// orrin build: builds a solution, or some of its projects, folders or files.
#include "Command.h"

#include "base/FileUtil.h"
#include "builder/BuildProcedure.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectSystem.h"

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using orrin::BuildFlags;
using orrin::LogItem;
using orrin::ProjectElement;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

struct BuildOptions {
    std::string solution;
    std::vector<std::string> names;
    std::string configuration;
    int jobs = 0;
    bool rebuild = false, clean = false, check = false, keepGoing = false, exportScript = false,
         verbose = false;
};

// Turns Ctrl-C into the engine's cancel at each wait.
class InterruptibleRunner : public orrin::ProcessRunner {
public:
    explicit InterruptibleRunner(orrin::BuildState& state) : state_(state) {}
    void wait(int timeoutMs) override {
        ProcessRunner::wait(timeoutMs);
        if (interrupted) state_.cancelRequested = true;
    }

private:
    orrin::BuildState& state_;
};

// Counts the commands a build would run, without running any.
class CountingBuilder : public orrin::NullBuilder {
public:
    bool runCommand(const std::string&, const std::vector<std::string>&, const std::string&) override {
        ++commands;
        return true;
    }
    int commands = 0;
};

const char* kindWord(int32_t kind) {
    switch (kind) {
        case orrin::LogError:
        case orrin::LogFailure:
            return "error";
        case orrin::LogWarning:
            return "warning";
        default:
            return "note";
    }
}

// Live output: one progress line per command, diagnostics as
// file:line:column: kind: message.
class ConsoleListener : public orrin::BuildLogListener {
public:
    ConsoleListener(bool terminal, bool verbose, int total)
        : terminal_(terminal), verbose_(verbose), total_(total) {}

    void commandStarted(const LogItem* step, const std::string& commandLine) override {
        ++done_;
        if (done_ > total_) total_ = done_;
        std::string text = "[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " +
                           (step ? step->text : commandLine);
        if (terminal_ && !verbose_) {
            std::printf("\r%s\x1b[K", text.c_str());
            progressShown_ = true;
        } else {
            std::printf("%s\n", text.c_str());
            if (verbose_) std::printf("  %s\n", commandLine.c_str());
        }
        std::fflush(stdout);
    }
    void itemAdded(const LogItem& item, int) override {
        bool diagnostic = item.kind == orrin::LogError || item.kind == orrin::LogWarning ||
                          item.kind == orrin::LogFailure ||
                          (item.kind == orrin::LogNote && !item.diagnostic.file.empty());
        if (!diagnostic && !(verbose_ && item.kind != orrin::LogStep)) return;
        clearProgress();
        if (!diagnostic) {
            std::printf("  %s\n", item.text.c_str());
        } else if (!item.diagnostic.file.empty()) {
            std::string where = item.diagnostic.file;
            if (item.diagnostic.line >= 0) where += ":" + std::to_string(item.diagnostic.line);
            if (item.diagnostic.line >= 0 && item.diagnostic.column >= 0)
                where += ":" + std::to_string(item.diagnostic.column);
            std::printf("%s: %s: %s\n", where.c_str(), kindWord(item.kind), item.text.c_str());
        } else {
            std::printf("%s: %s\n", kindWord(item.kind), item.text.c_str());
        }
        std::fflush(stdout);
    }
    void clearProgress() {
        if (progressShown_) std::printf("\r\x1b[K");
        progressShown_ = false;
    }
    int commands() const { return done_; }
    void setTotal(int total) { total_ = total; }

private:
    bool terminal_, verbose_;
    int total_;
    int done_ = 0;
    bool progressShown_ = false;
};

// The log tree: steps indented, diagnostics under their step, counts per
// step. Without --verbose only the branches that hold problems, with the
// first lines of a failed step's tool output (a tool's own complaints need
// not be in a form the diagnostic parser knows).
void printTree(const LogItem& item, int depth, bool verbose, std::string& out) {
    static constexpr size_t kFailedOutputLines = 20;
    bool problem = item.errors || item.warnings || item.failed;
    if (item.kind == orrin::LogStep) {
        if (!verbose && !problem) return;
        out.append(size_t(depth) * 2, ' ');
        out += item.text;
        std::string counts = item.countsText();
        if (!counts.empty()) out += " (" + counts + ")";
        out += '\n';
        size_t outputLines = 0;
        for (const auto& c : item.children) {
            if (!verbose && c->kind == orrin::LogOutput) {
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
    bool show = verbose || item.kind == orrin::LogError || item.kind == orrin::LogWarning ||
                item.kind == orrin::LogFailure ||
                (item.kind == orrin::LogOutput && item.parent && item.parent->failed);
    if (!show) return;
    out.append(size_t(depth) * 2, ' ');
    if (item.kind != orrin::LogOutput && item.kind != orrin::LogVerbose)
        out += std::string(kindWord(item.kind)) + ": ";
    out += item.text;
    out += '\n';
}

std::string defaultConfiguration(const ProjectElement& root) {
    for (ProjectElement* c : root.configurationChildren()) {
        std::string name(c->propertyValue("Name"));
        if (name != "Common" && !name.empty()) return name;
    }
    return "Common";
}

void runBuildCommand(const BuildOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::StandardProjectSystem system;
    ProjectElement* root = system.loadSolution(options.solution);
    std::string configuration =
        options.configuration.empty() ? defaultConfiguration(*root) : options.configuration;
    if (root->hasConfigurations() && !root->configuration(configuration))
        throw orrin::cli::CommandError("configuration '" + configuration +
                                       "' is not defined by the solution");

    std::vector<ProjectElement*> targets;
    for (const auto& name : options.names) {
        ProjectElement* node = orrin::ProjectSystem::findNode(*root, name);
        if (!node) {
            // A bare project, folder or file name anywhere in the tree.
            std::vector<ProjectElement*> pending{root};
            for (size_t i = 0; i < pending.size() && !node; ++i)
                for (ProjectElement* c = pending[i]->firstChildNode(); c; c = c->nextSiblingNode()) {
                    if (c->type() == orrin::kConfigurationElement) continue;
                    if (c->displayName() == name) {
                        node = c;
                        break;
                    }
                    pending.push_back(c);
                }
        }
        if (!node)
            throw orrin::cli::CommandError("no project, folder or file named '" + name + "' in the solution");
        targets.push_back(node);
    }
    if (targets.empty()) targets.push_back(root);

    uint32_t flags = 0;
    if (options.rebuild || options.clean) flags |= BuildFlags::Rebuild;
    if (options.clean) flags |= BuildFlags::Clean;
    if (options.keepGoing) flags |= BuildFlags::KeepGoing;
    if (options.check) flags |= BuildFlags::CheckOnly;

    orrin::BuildProcedure procedure(system);
    procedure.setExplainDecisions(options.verbose);
    orrin::NullBuilder null;
    orrin::Idler plain;

    if (options.check) {
        bool outOfDate = false;
        for (const auto& entry : procedure.schedule(targets, configuration, flags, null, plain)) {
            outOfDate = procedure.build(*entry.element, configuration, null, plain, flags | 0x08);
            if (outOfDate) break;
        }
        ctx.out() << (outOfDate ? "Project out of date" : "Project up to date") << "\n";
        ctx.exitStatus = outOfDate ? 1 : 0;
        return;
    }

    int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::min(jobs, 128);
    bool terminal = ::isatty(STDOUT_FILENO) != 0;
    ConsoleListener listener(terminal, options.verbose, 0);
    orrin::BuildLog log;
    log.setListener(&listener);
    InterruptibleRunner runner(procedure.state());
    runner.setExtraEnvironment(system.environmentOverlay(*root));
    std::vector<std::unique_ptr<orrin::StudioBuilder>> builders;
    std::vector<orrin::Builder*> slots;
    for (int i = 0; i < jobs; ++i) {
        builders.push_back(std::make_unique<orrin::StudioBuilder>(log, runner, procedure.state(),
                                                                  procedure.installDirectory()));
        slots.push_back(builders.back().get());
    }
    // Dependency problems are reported into the log, once.
    std::vector<orrin::ScheduledEntry> entries =
        procedure.schedule(targets, configuration, flags, options.exportScript ? null : *slots[0], plain);

    if (options.exportScript) {
        orrin::ExportBuilder exporter(procedure.installDirectory());
        for (const auto& entry : entries) {
            if (entry.flags & BuildFlags::SerialStep)
                procedure.runPreBuild(*entry.element, configuration, exporter, plain, true);
            else
                procedure.build(*entry.element, configuration, exporter, plain, flags);
            if (entry.flags & BuildFlags::RunPostBuild)
                procedure.runPostBuild(*entry.element, configuration, exporter, true);
        }
        for (const auto& line : exporter.lines()) ctx.out() << line << "\n";
        return;
    }

    // Counted first, so that progress shows how far the build has come.
    CountingBuilder counter;
    for (const auto& entry : entries) {
        if (entry.flags & BuildFlags::SerialStep) {
            procedure.runPreBuild(*entry.element, configuration, counter, plain,
                                  (entry.flags & BuildFlags::ForcePreBuild) != 0);
            continue;
        }
        int before = counter.commands;
        procedure.build(*entry.element, configuration, counter, plain, flags);
        if (entry.flags & BuildFlags::RunPostBuild)
            procedure.runPostBuild(*entry.element, configuration, counter, counter.commands > before);
    }
    bool failedEarly = procedure.state().buildFailed;
    procedure.state() = orrin::BuildState{};
    listener.setTotal(counter.commands);
    // Nothing to run: the counting pass has already made every decision.
    if (counter.commands == 0 && !failedEarly && !options.verbose) entries.clear();
    orrin::StudioIdler idler(runner);

    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    struct sigaction oldInt {
    }, oldTerm{};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    auto started = std::chrono::steady_clock::now();
    for (auto* b : slots) b->reset();
    orrin::runBuild(procedure, configuration, entries, jobs, slots.data(), idler);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    listener.clearProgress();

    std::string tree;
    for (const auto& item : log.roots()) printTree(*item, 0, options.verbose, tree);
    ctx.out() << tree;
    bool failed = procedure.state().failures > 0 || procedure.state().buildFailed || log.errors() > 0;
    bool cancelled = procedure.state().cancelRequested;
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::string verdict = cancelled ? "Build cancelled" : failed ? "Build failed" : "Build complete";
    ctx.out() << verdict << ": " << listener.commands()
              << (listener.commands() == 1 ? " command, " : " commands, ")
              << orrin::DiagnosticCounts::errorText(log.errors()) << ", "
              << orrin::DiagnosticCounts::warningText(log.warnings()) << " in " << time << "\n";
    if (failed || cancelled) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<BuildOptions>();
    auto* cmd =
        app.add_subcommand("build", "Build a solution, or the named projects, folders or files of it");
    cmd->add_option("solution", options->solution, "Solution file")->required();
    cmd->add_option("names", options->names,
                    "Projects, folders or files to build (default: the whole solution)");
    cmd->add_option("--config", options->configuration, "Configuration (default: the solution's first)");
    cmd->add_option("-j,--jobs", options->jobs,
                    "Projects built at a time (default: the number of processors)")
        ->check(CLI::Range(0, 128));
    cmd->add_flag("--rebuild", options->rebuild, "Ignore the up-to-date state");
    cmd->add_flag("--clean", options->clean, "Remove the outputs instead of building");
    cmd->add_flag("--check", options->check,
                  "Only tell whether a build is needed (exit 0: up to date, 1: out of date)");
    cmd->add_flag("-k,--keep-going", options->keepGoing, "Continue with further projects after a failed one");
    cmd->add_flag("--export", options->exportScript,
                  "Print the commands as a shell script instead of running them");
    cmd->add_flag("-v,--verbose", options->verbose,
                  "Show command lines, tool output and up-to-date decisions");
    cmd->callback([options, &ctx] { runBuildCommand(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
