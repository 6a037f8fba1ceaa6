// `orrin target`: connect to a target and run commands on it: download,
// verify, upload, erase, memory access, run control and scripts.
#include "Command.h"
#include "Json.h"

#include "builder/BuildProcedure.h"
#include "builder/ConsoleBuild.h"
#include "debug/gdb/GdbCommandRunner.h"
#include "debug/gdb/GdbServerTargetInterface.h"
#include "debug/target/TargetCommandRunner.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "debug/target/TargetInterfacePropertyValue.h"
#include "project/ProjectSystem.h"
#include "script/hosts/MyESContext.h"
#include "script/hosts/TargetInterfaceHost.h"
#include "script/hosts/WScriptESClass.h"

#include "base/FileUtil.h"
#include "debug/links/MonotonicClock.h"

#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

using orrin::cli::CommandError;
using orrin::cli::UsageError;

// Filled by CLI11 in setup. The configuration "Common" is the default, and checkedProgram swaps it
// for the solution's default configuration.
struct TargetOptions {
    std::string target;
    std::vector<std::string> settings;
    std::string solution;
    std::string project;
    std::string configuration = "Common";
    std::vector<std::string> commands;
    std::string elf;
    std::string server;
    bool build = false;
    bool json = false;
};

// Before a GDB-server target debugs a project's program the project is
// checked, as the environment does before debugging; --build builds it.
// Returns the program file (the project's output).
std::string checkedProgram(const TargetOptions& options, orrin::ProjectSystem& system,
                           orrin::ProjectElement& root, orrin::ProjectElement& project,
                           orrin::cli::CommandContext& ctx) {
    // For example, without --config the solution's default configuration is used to find and check
    // the output.
    std::string configuration = options.configuration == "Common"
                                    ? orrin::ConsoleBuild::defaultConfiguration(root)
                                    : options.configuration;
    orrin::BuildProcedure procedure(system);
    std::string program = procedure.outputFile(project, configuration);
    // A project with no output file is neither checked nor built, and the empty name means no
    // program.
    if (program.empty()) return program;
    ctx.status() << "Checking project status\n";
    if (!procedure.outOfDate({&project}, configuration)) {
        ctx.status() << "Project up to date\n";
        return program;
    }
    ctx.status() << "Project out of date\n";
    if (!options.build) {
        throw CommandError(
            "The project '" + project.displayName() +
            "' is out of date and needs to be built (give --build to build it before debugging)");
    }
    orrin::ConsoleBuildOptions buildOptions;
    // Terminal and colour are judged for standard error, since the build writes to ctx.err().
    buildOptions.terminal = orrin::cli::colourWanted(STDERR_FILENO);
    buildOptions.colour = ctx.colour(STDERR_FILENO);
    orrin::ConsoleBuild build(system, ctx.err(), buildOptions);
    // A failed build throws, so an out-of-date program is never debugged.
    if (!build.run({&project}, configuration, 0).ok())
        throw CommandError("the build of '" + project.displayName() + "' failed; not debugging");
    return program;
}

// Without a target interface of its own, a project whose debug connection
// is a GDB server is reached at its server's host and port (the other server
// properties are read when the target reads the project).
std::string connectionTarget(orrin::TargetInterfaceHelperFunctions& project) {
    // An unset connection gives an empty description, and run then reports that no target was
    // found. For host "localhost" with no port the result is "gdb:localhost:2331".
    std::string connection = project.projectProperty("debug_target_connection").value_or("");
    if (connection.empty()) return {};
    if (connection != "GDB Server")
        throw CommandError(
            "debug_target_connection '" + connection +
            "' is not a connection orrin target makes (GDB Server); set target_interface instead");
    std::string host = project.projectProperty("gdb_server_hostname").value_or("");
    std::string port = project.projectProperty("gdb_server_port").value_or("");
    return "gdb:" + host + ":" + (port.empty() ? "2331" : port);
}

// The project's debug settings for a session.
orrin::gdb::DebugStartSettings startSettings(orrin::TargetInterfaceHelperFunctions& project) {
    // Unset properties read as "". So starting from the entry point defaults to on, because
    // anything but "No" means on, and leaving the target running defaults to off, because only
    // "Yes" means on.
    auto text = [&](const char* name) { return project.projectProperty(name).value_or(""); };
    orrin::gdb::DebugStartSettings s;
    s.given = true;
    s.entryPointSymbol = text("debug_entry_point_symbol");
    s.startFromEntryPointSymbol = text("debug_start_from_entry_point_symbol") != "No";
    s.startupCompletionPoint = text("debug_startup_completion_point");
    s.initialBreakpoint = text("debug_initial_breakpoint");
    s.initialBreakpointOption = text("debug_initial_breakpoint_set_option");
    const std::string& option = s.initialBreakpointOption;
    // An empty option is accepted. Any other value must be one of the three names exactly.
    if (!option.empty() && option != "Always" && option != "Never" &&
        option != "Only With No Breakpoints Set")
        throw CommandError("debug_initial_breakpoint_set_option '" + option +
                           "' is not Always, Never or Only With No Breakpoints Set");
    s.leaveTargetRunning = text("debug_leave_target_running") == "Yes";
    return s;
}

// A command that failed and whose failure its JSON line has reported.
struct CommandFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Ctrl-C while a GDB-server target runs interrupts the target, not orrin.
std::atomic<bool> interruptRequested{false};
// Sets the flag that the GDB runner's interrupt check reads and resets.
void onInterrupt(int) {
    interruptRequested = true;
}

// A one-line bar of the phase (erasing, writing, verifying ...) with bytes
// and rate, redrawn at most ten times a second; gone when the operation is
// planned, refused or done.
class TerminalProgress : public orrin::TargetProgressListener {
public:
    // The stream is not owned and is never closed here.
    explicit TerminalProgress(std::FILE* stream) : stream_(stream) {}
    // Wipes a bar still on screen, so no half-drawn line is left behind.
    ~TerminalProgress() override { clear(); }

    bool progress(const orrin::TargetProgressEvent& event) override {
        using Kind = orrin::TargetProgressEvent::Kind;
        // These events wipe the bar and forget the phase text. The next phase then starts its
        // timing and byte baseline afresh.
        if (event.kind == Kind::Planned || event.kind == Kind::Refused || event.kind == Kind::Done) {
            clear();
            text_.clear();
            return true;
        }
        const std::string& text = event.text;
        uint64_t done = event.done, total = event.total;
        int64_t now = orrin::monotonicMilliseconds();
        // A new phase text resets the clock and the byte baseline, so the rate measures only this
        // phase.
        if (text != text_) {
            text_ = text;
            start_ = now;
            startBytes_ = done;
        } else if (now - lastDraw_ < 100 && done < total) {
            return true;
        }
        lastDraw_ = now;
        double seconds = double(now - start_) / 1000.0;
        // Bytes since the phase began, divided by seconds and by 1024. For example, 51200 bytes
        // after 2 s shows 25.0 KiB/s.
        double rate = seconds > 0 ? double(done - startBytes_) / seconds / 1024.0 : 0;
        // The bar has 30 cells. Writing 512 of 2048 bytes fills 30*512/2048 = 7 of them. A zero
        // total shows a full bar and 100%.
        int filled = total ? int(30 * done / total) : 30;
        std::string bar(size_t(filled), '#');
        bar.resize(30, ' ');
        // "\r" returns to the start of the line and "\033[K" erases whatever an earlier, longer
        // frame left after it.
        std::fprintf(stream_, "\r%-9s [%s] %3d%% %llu/%llu bytes %.1f KiB/s\033[K",
                     orrin::progressKindName(event.kind), bar.c_str(), total ? int(100 * done / total) : 100,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate);
        std::fflush(stream_);
        drawn_ = true;
        return true;
    }

    // Writes the erase sequence only when a bar was drawn. drawn_ is reset so a second clear
    // writes nothing.
    void clear() {
        if (drawn_) std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        drawn_ = false;
    }

private:
    std::FILE* stream_;
    std::string text_;
    int64_t start_ = 0, lastDraw_ = 0;
    uint64_t startBytes_ = 0;
    bool drawn_ = false;
};

// With --json: what a command's download, verify or erase did, from its
// progress events: the plan's summary, the bytes of each phase, a refusal.
class JsonProgress : public orrin::TargetProgressListener {
public:
    bool progress(const orrin::TargetProgressEvent& event) override {
        using Kind = orrin::TargetProgressEvent::Kind;
        // Only the latest plan and refusal are kept. A phase's key is overwritten by each of its
        // events, so its last byte count remains.
        if (event.kind == Kind::Planned) {
            fields_["plan"] = event.text;
        } else if (event.kind == Kind::Refused) {
            fields_["refused"] = event.text;
        } else if (event.kind != Kind::Done) {
            // A phase's last event carries its bytes through.
            fields_[std::string(orrin::progressKindName(event.kind)) + "_bytes"] = event.done;
        }
        return true;
    }
    // The fields gathered since the last call, as one object (null if the
    // command reported no progress).
    orrin::cli::Json take() {
        // Gives null when nothing was gathered, and resets to an empty object so the next command
        // starts fresh.
        orrin::cli::Json result = fields_.empty() ? orrin::cli::Json() : std::move(fields_);
        fields_ = orrin::cli::Json::object();
        return result;
    }

private:
    orrin::cli::Json fields_ = orrin::cli::Json::object();
};

// The target log: messages are status lines, errors go to standard error,
// with any progress bar wiped first.
class CommandHelper : public orrin::StreamTargetInterfaceHelperFunctions {
public:
    // progress is null when no bar is drawn, and project is null without --solution. Both are
    // checked before use.
    CommandHelper(orrin::cli::CommandContext& ctx, TerminalProgress* progress,
                  orrin::TargetInterfaceHelperFunctions* project)
        : StreamTargetInterfaceHelperFunctions(ctx.status(), ctx.err()),
          progress_(progress),
          project_(project) {}

    // Without a project there are no properties, and text passes through unexpanded.
    std::optional<std::string> projectProperty(std::string_view name) override {
        return project_ ? project_->projectProperty(name) : std::nullopt;
    }
    std::string expandMacros(std::string_view text) override {
        return project_ ? project_->expandMacros(text) : std::string(text);
    }
    void message(const std::string& text) override {
        // Wipes the bar first so the message does not land on the bar's line.
        if (progress_) progress_->clear();
        StreamTargetInterfaceHelperFunctions::message(text);
        messages_.flush();
    }
    void error(const std::string& text) override {
        if (progress_) progress_->clear();
        // Flushes pending status lines before the error, so they appear in the order they were
        // written.
        messages_.flush();
        StreamTargetInterfaceHelperFunctions::error(text);
    }

private:
    TerminalProgress* progress_;
    orrin::TargetInterfaceHelperFunctions* project_;
};

// The script gets the standard hosts plus one bound to this target. Its output goes to ctx.out()
// and its messages to ctx.err(). Script errors become HException. A quit with status 0 is a normal
// end, and any other status is a failure.
void runScript(orrin::TargetInterface& target, const std::string& file, orrin::cli::CommandContext& ctx) {
    std::string source = orrin::readFileText(file);
    orrin::hosts::HostSettings settings;
    settings.output = &ctx.out();
    settings.messages = &ctx.err();
    settings.arguments = {};
    auto installers = orrin::hosts::MyESContext::standardHosts();
    installers.push_back(orrin::hosts::targetInterfaceInstaller(target));
    orrin::hosts::MyESContext cx(settings, installers);
    // Sets the script's own directory as its load directory.
    cx.setLoadDirectory(orrin::directoryOf(file));
    try {
        cx.evaluate(source, file);
    } catch (const orrin::js::ESException& e) {
        throw orrin::HException(e.report());
    } catch (const orrin::hosts::ScriptQuit& quit) {
        if (quit.status() != 0)
            throw orrin::HException(file + " quit with status " + std::to_string(quit.status()));
    }
}

using orrin::cli::Json;

// An entry carries "value" when v.error is empty and "error" otherwise, never both.
Json variableJson(const orrin::TargetVariable& v) {
    Json j{{"name", v.name}, {"type", v.type}};
    if (v.error.empty())
        j["value"] = v.value;
    else
        j["error"] = v.error;
    return j;
}

Json variablesJson(const std::vector<orrin::TargetVariable>& variables) {
    Json list = Json::array();
    for (const auto& v : variables) list.push_back(variableJson(v));
    return list;
}

Json frameJson(const orrin::TargetFrame& f) {
    return Json{{"level", f.level},
                {"address", f.address},
                {"function", f.function},
                {"file", f.file},
                {"line", f.line},
                {"inlined", f.inlined},
                {"args", variablesJson(f.arguments)}};
}

// The typed parts of a GDB-server command's result, next to its text.
void addTypedFields(Json& value, const orrin::gdb::GdbCommandResult& result) {
    // An "exited" stop carries only its exit code. Any other stop carries its location, plus the
    // breakpoint number when that is non-zero.
    if (result.stop) {
        const orrin::TargetStop& s = *result.stop;
        Json stop{{"reason", s.reason}};
        if (s.reason == "exited") {
            stop["exit_code"] = s.exitCode;
        } else {
            stop["address"] = s.address;
            stop["function"] = s.function;
            stop["file"] = s.file;
            stop["line"] = s.line;
            if (s.breakpoint) stop["number"] = s.breakpoint;
        }
        value["stop"] = std::move(stop);
    }
    if (result.returnedValue) value["returned_value"] = *result.returnedValue;
    if (result.frames) {
        Json frames = Json::array();
        for (const auto& f : *result.frames) frames.push_back(frameJson(f));
        value["frames"] = std::move(frames);
    }
    if (result.frame) value["frame"] = frameJson(*result.frame);
    // variablesKind names the key, and nothing is added when it is empty.
    if (!result.variablesKind.empty()) value[result.variablesKind] = variablesJson(result.variables);
    if (result.printed) value["value"] = variableJson(*result.printed);
    if (!result.registers.empty()) {
        Json registers = Json::array();
        for (const auto& [name, v] : result.registers)
            registers.push_back(Json{{"name", name}, {"value", orrin::cli::jsonOrNull(v)}});
        value["registers"] = std::move(registers);
    }
    // When points were listed, both arrays are present even if empty.
    if (result.listsPoints) {
        Json breakpoints = Json::array(), watchpoints = Json::array();
        for (const auto& b : result.breakpoints)
            breakpoints.push_back(Json{{"number", b.number},
                                       {"location", b.location},
                                       {"address", b.address},
                                       {"condition", b.condition},
                                       {"hits", b.hits}});
        for (const auto& w : result.watchpoints)
            watchpoints.push_back(Json{{"number", w.number},
                                       {"kind", w.kind},
                                       {"expression", w.expression},
                                       {"address", w.address},
                                       {"length", w.length},
                                       {"hits", w.hits}});
        value["breakpoints"] = std::move(breakpoints);
        value["watchpoints"] = std::move(watchpoints);
    }
}

// The target description comes from --target, else the project's target_interface, else its
// GDB-server connection. For a gdb target the project's program is checked and its start settings
// read. Then the helper and progress listener are installed and the target connected. Each -e
// command runs in turn, or each stdin line when none is given, and finish restores SIGINT and
// disconnects.
void run(const TargetOptions& options, orrin::cli::CommandContext& ctx) {
    std::unique_ptr<orrin::StandardProjectSystem> system;
    std::unique_ptr<orrin::ProjectTargetInterfaceHelperFunctions> projectHelper;
    std::string description = options.target;
    orrin::ProjectElement* root = nullptr;
    orrin::ProjectElement* node = nullptr;
    if (!options.solution.empty()) {
        system = std::make_unique<orrin::StandardProjectSystem>();
        orrin::TargetInterfacePropertyValue::registerPropertyClasses(*system, nullptr);
        root = system->loadSolution(options.solution);
        node = orrin::ProjectSystem::findNode(*root, options.project);
        if (!node) throw CommandError("no node " + options.project + " in " + options.solution);
        projectHelper = std::make_unique<orrin::ProjectTargetInterfaceHelperFunctions>(
            *system, *node, options.configuration, ctx.out(), ctx.err());
        if (description.empty()) {
            orrin::TargetInterfacePropertyValue selection(
                *node, options.configuration,
                *system->propertyClass(orrin::TargetInterfacePropertyValue::kSaveName));
            // Macros in the project's target description are expanded before it is parsed.
            description = projectHelper->expandMacros(selection.targetDescription());
        }
        if (description.empty()) {
            // The server's settings become project properties it can hold.
            orrin::gdb::GdbServerTargetInterface settings("", 2331);
            orrin::TargetInterfacePropertyValue::registerPropertyClasses(*system, &settings);
            description = connectionTarget(*projectHelper);
        }
    }
    if (description.empty())
        throw UsageError(
            "no target: give --target SPEC (or a project whose target_interface or debug_target_connection "
            "is set)");

    orrin::StandardTargetInterfaceFactory factory;
    orrin::gdb::registerGdbTargetKind(factory);
    std::unique_ptr<orrin::TargetInterface> target = factory.create(description);
    auto* gdbTarget = dynamic_cast<orrin::gdb::GdbServerTargetInterface*>(target.get());
    // --elf, --server and --build only work with a gdb target, which the dynamic_cast detects.
    if (!gdbTarget && (!options.elf.empty() || !options.server.empty() || options.build))
        throw UsageError("--elf, --server and --build need a gdb:HOST:PORT target");
    std::string program = options.elf;
    // --elf takes precedence. Only a node that is a project, not some other solution node, has its
    // program checked and possibly built.
    if (gdbTarget && node && program.empty() && node->type() == orrin::kProjectElement)
        program = checkedProgram(options, *system, *root, *node, ctx);
    // A project's program is debugged as the project's settings say.
    std::optional<orrin::gdb::DebugStartSettings> start;
    if (gdbTarget && projectHelper && node->type() == orrin::kProjectElement)
        start = startSettings(*projectHelper);
    if (system) orrin::TargetInterfacePropertyValue::registerPropertyClasses(*system, target.get());
    std::unique_ptr<TerminalProgress> progress;
    // Drawn for a person only: not into a pipe, nor beside JSON lines.
    if (::isatty(STDERR_FILENO) && !options.json) progress = std::make_unique<TerminalProgress>(stderr);
    JsonProgress jsonProgress;
    CommandHelper helper(ctx, progress.get(), projectHelper.get());
    target->setHelperFunctions(&helper);
    if (options.json)
        target->setProgressListener(&jsonProgress);
    else
        target->setProgressListener(progress.get());
    // Runs after setHelperFunctions, so the target sees the project through the helper installed
    // above.
    target->readProjectSettings();
    // With --json each command's output is gathered and printed as one
    // JSON line when the command ends.
    std::ostringstream captured;
    std::ostream& commandOut = options.json ? static_cast<std::ostream&>(captured) : ctx.out();
    // --set assignments are applied after the project's settings are read.
    for (const auto& setting : options.settings) target->setPropertyAssignment(setting);
    if (gdbTarget) {
        if (!options.server.empty()) {
            // --server makes the target start that command itself.
            target->setProperty("gdb_server_command_line", options.server);
            target->setProperty("gdb_server_autostart_server", "Yes");
        }
        // The server's stream 2 goes to standard error. All other output goes to commandOut, so
        // under --json it lands in the command's captured output.
        gdbTarget->setConsoleOutput([&ctx, &commandOut](int stream, std::string_view text) {
            std::ostream& os = stream == 2 ? ctx.err() : commandOut;
            os << text;
            os.flush();
        });
    }

    // Checks the program file before connect, so a missing program fails without touching the
    // target.
    if (gdbTarget && !program.empty()) orrin::gdb::GdbCommandRunner::requireProgramFile(program);
    target->connect();
    orrin::TargetCommandRunner runner(
        *target, commandOut,
        [&ctx](orrin::TargetInterface& t, const std::string& file) { runScript(t, file, ctx); });
    std::unique_ptr<orrin::gdb::GdbCommandRunner> gdbRunner;
    struct sigaction previous {};
    if (gdbTarget) {
        gdbRunner = std::make_unique<orrin::gdb::GdbCommandRunner>(*gdbTarget, commandOut, runner, program);
        // exchange(false) reads and resets in one step, so one Ctrl-C interrupts the target once.
        gdbRunner->setInterruptCheck([] { return interruptRequested.exchange(false); });
        gdbRunner->setStatusStream(ctx.status());
        if (start) gdbRunner->setStartSettings(*start);
        // Only gdb targets catch SIGINT. With other targets Ctrl-C still ends orrin.
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous);
    }
    auto runCommand = [&](const std::string& line) {
        // A Ctrl-C left over from the previous command must not interrupt this one.
        interruptRequested = false;
        if (gdbRunner)
            gdbRunner->run(line);
        else
            runner.run(line);
    };
    // {"command", "ok", "output": [lines], "error"} for each command.
    auto runLine = [&](const std::string& line) {
        // Without --json, exceptions reach the caller unchanged.
        if (!options.json) return runCommand(line);
        // Empties the buffer and clears any error state, so each command's JSON holds only its own
        // output.
        captured.str("");
        captured.clear();
        std::string error;
        try {
            runCommand(line);
        } catch (const std::exception& e) {
            error = e.what();
        }
        orrin::cli::Json output = orrin::cli::Json::array();
        std::istringstream lines(captured.str());
        for (std::string text; std::getline(lines, text);) output.push_back(text);
        orrin::cli::Json value{{"command", line}, {"ok", error.empty()}, {"output", std::move(output)}};
        if (!error.empty()) value["error"] = error;
        if (gdbRunner) addTypedFields(value, gdbRunner->lastResult());
        // "transfer" appears only when the command produced progress events.
        if (orrin::cli::Json transfer = jsonProgress.take(); !transfer.is_null())
            value["transfer"] = transfer;
        orrin::cli::printJson(ctx.out(), std::move(value));
        ctx.out().flush();
        // Rethrown as CommandFailed, so callers know the JSON line already reported the error.
        if (!error.empty()) throw CommandFailed(error);
    };
    auto finish = [&] {
        // The previous handler is restored first. Errors from finishing the session or
        // disconnecting are swallowed, so they never mask the commands' outcome.
        if (gdbRunner) ::sigaction(SIGINT, &previous, nullptr);
        try {
            if (gdbRunner) gdbRunner->finishSession();
            target->disconnect();
        } catch (const std::exception&) {
            // The outcome of the commands is what the user asked about.
        }
    };
    // With -e, the first failure ends the run. A reported CommandFailed gives status 1. Any other
    // exception is rethrown after cleanup, as happens without --json.
    if (!options.commands.empty()) {
        for (const auto& command : options.commands) {
            try {
                runLine(command);
            } catch (const CommandFailed&) {
                // Already reported in the command's JSON line.
                if (progress) progress->clear();
                finish();
                ctx.exitStatus = 1;
                return;
            } catch (...) {
                if (progress) progress->clear();
                finish();
                throw;
            }
        }
        finish();
        return;
    }
    // With stdin, a failing line is counted and reading goes on. Any failure gives status 1 at the
    // end. The prompt appears only for a terminal outside JSON mode.
    const bool terminal = ::isatty(STDIN_FILENO);
    std::string line;
    uint64_t lineNumber = 0;
    int failures = 0;
    while (true) {
        if (terminal && !options.json) ctx.out() << "target> " << std::flush;
        // lineNumber counts from 1 for each line read. The loop ends when no further line is read.
        if (!orrin::readBoundedLine(std::cin, line, ++lineNumber)) break;
        try {
            runLine(line);
        } catch (const CommandFailed&) {
            ++failures;
        } catch (const std::exception& e) {
            // Without --json an error is printed here, after wiping the bar.
            if (progress) progress->clear();
            ctx.err() << "error: " << e.what() << std::endl;
            ++failures;
        }
        ctx.out().flush();
    }
    // Ends the prompt line after end of input on a terminal.
    if (terminal && !options.json) ctx.out() << '\n';
    finish();
    if (failures) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<TargetOptions>();
    auto* cmd =
        app.add_subcommand("target", "Connect to a target and download, verify, upload, erase or poke it");
    cmd->add_option("--target", options->target,
                    "loader-tcp:HOST:PORT, loader-serial:DEVICE[:BAUD], jtag-sim[:DEVICE[;DEVICE]...] or "
                    "gdb:HOST:PORT");
    cmd->add_option("--elf", options->elf,
                    "Program file (ELF with DWARF) for symbols, FILE:LINE and print (gdb targets)");
    cmd->add_option("--server", options->server,
                    "Start this GDB server command first and stop it at the end (gdb targets)");
    cmd->add_option("--set", options->settings, "Set a target property PROPERTY=VALUE (repeatable)");
    auto* solution =
        cmd->add_option("--solution", options->solution, "Solution file for properties and macros");
    cmd->add_option("--project", options->project, "Project (a node path such as App) in the solution")
        ->needs(solution);
    cmd->add_option("--config", options->configuration, "Configuration (default: Common)")->needs(solution);
    cmd->add_flag("--build", options->build,
                  "Build the project first when it is out of date (gdb targets debug the project's program "
                  "and refuse an out-of-date one otherwise)")
        ->needs(solution);
    cmd->add_flag("--json", options->json,
                  "Print one JSON line per command: {\"command\", \"ok\", \"output\", \"error\"}, with typed "
                  "fields (stop, frames, locals, args, value, registers, breakpoints) on GDB-server targets");
    cmd->add_option("-e,--command", options->commands,
                    "Run COMMAND (repeatable, in order); none: read stdin");
    // The footer lists both runners' command summaries, the GDB-server commands last.
    std::string footer = "Commands:\n";
    for (const auto& line : orrin::TargetCommandRunner::commandSummary()) footer += "  " + line + "\n";
    footer += "GDB-server targets also have:\n";
    for (const auto& line : orrin::gdb::GdbCommandRunner::commandSummary()) footer += "  " + line + "\n";
    footer += "Numbers are decimal or 0x hex. The first failing -e command ends the run with status 1.";
    cmd->footer(footer);
    cmd->callback([options, &ctx] { run(*options, ctx); });
}

// Registers setup during static initialisation, like the stapl command.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
