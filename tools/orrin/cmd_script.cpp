// orrin script: runs JavaScript files with the host objects, or a
// line-by-line console; --disassemble prints the byte code instead.
#include "Command.h"

#include "base/FileUtil.h"
#include "builder/ConsoleBuild.h"
#include "debug/gdb/GdbServerTargetInterface.h"
#include "debug/target/TargetInterface.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "project/ProjectSystem.h"
#include "script/hosts/BuildESClass.h"
#include "script/hosts/BuildSession.h"
#include "script/hosts/MyESContext.h"
#include "script/hosts/ScriptConsole.h"
#include "script/hosts/TargetInterfaceHost.h"
#include "script/hosts/WScriptESClass.h"
#include "script/javascript/Compiler.h"
#include "script/javascript/Disassembler.h"

#include <unistd.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// `installers` starts with the standard host objects; `runWithSolution` and `runWithTarget` each
// push their own installer and pop it on every exit, so the vector behaves as a stack.
struct ScriptOptions {
    bool disassemble = false;
    std::string file;
    std::vector<std::string> arguments;
    // --target: the connected target joins the standard host objects.
    std::string target;
    // --set PROPERTY=VALUE: target properties applied before the connection.
    std::vector<std::string> settings;
    // --solution: `Build` works on it, with --project and --config active.
    std::string solution, project, configuration;
    std::vector<orrin::hosts::HostInstaller> installers = orrin::hosts::MyESContext::standardHosts();
};

// Compiles without creating a script context, so nothing in the script runs; a --solution or
// --target given alongside is still loaded or connected by the callers.
void disassemble(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    std::string source = orrin::readFileText(options.file);
    orrin::js::CompiledScript script = orrin::js::Compiler::compileUtf8(source, options.file);
    ctx.out() << orrin::js::Disassembler(*script.names).script(script);
}

orrin::hosts::HostSettings hostSettings(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::hosts::HostSettings settings;
    // Stored as pointers to the command's streams, so the context must outlive the script context.
    settings.output = &ctx.out();
    settings.messages = &ctx.err();
    settings.arguments = options.arguments;
    return settings;
}

void runFile(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    std::string source = orrin::readFileText(options.file);
    orrin::hosts::MyESContext cx(hostSettings(options, ctx), options.installers);
    // The script's own directory is the load directory, not the current working directory.
    cx.setLoadDirectory(orrin::directoryOf(options.file));
    try {
        cx.evaluate(source, options.file);
    } catch (const orrin::js::ESException& e) {
        // "FILE.js:12: TypeError: can only call function objects"
        throw orrin::cli::CommandError(e.report());
    } catch (const orrin::hosts::ScriptQuit& quit) {
        // `WScript.Quit` is not an error: its code becomes the exit status.
        ctx.exitStatus = quit.status();
    }
    // Syntax errors and fatal errors already read "FILE.js:LINE: message".
    ctx.out().flush();
}

void runConsole(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::hosts::MyESContext cx(hostSettings(options, ctx), options.installers);
    orrin::hosts::ScriptConsole console(cx, ctx.out(), ctx.err());
    // The prompt is shown only when standard input is a terminal, so piped input produces no
    // prompts in the output.
    const bool terminal = ::isatty(STDIN_FILENO);
    std::string line;
    uint64_t lineNumber = 0;
    try {
        while (true) {
            if (terminal) ctx.out() << console.prompt() << std::flush;
            // The line number is advanced before each read; a false return ends the loop at end of
            // input.
            if (!orrin::readBoundedLine(std::cin, line, ++lineNumber)) break;
            console.enterLine(line);
        }
        // Reached only when input ends without a quit.
        console.finish();
    } catch (const orrin::hosts::ScriptQuit& quit) {
        // A quit skips the trailing newline and the error count below; its own code decides the
        // exit status.
        ctx.out().flush();
        ctx.exitStatus = quit.status();
        return;
    }
    if (terminal) ctx.out() << '\n';
    // Fed from a file or a here-document, the caller learns that a line failed.
    if (console.errorCount() > 0) ctx.exitStatus = 1;
}

void run(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    // Three modes: disassembly needs a file; no file means the console; otherwise the file is run.
    if (options.disassemble) {
        if (options.file.empty()) throw orrin::cli::CommandError("--disassemble needs a script file");
        disassemble(options, ctx);
    } else if (options.file.empty()) {
        runConsole(options, ctx);
    } else {
        runFile(options, ctx);
    }
}

// Connects the --target for the length of the run.
void runWithTarget(ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    if (options.target.empty()) {
        // --set only makes sense for a target, so it is rejected rather than ignored.
        if (!options.settings.empty()) throw orrin::cli::CommandError("--set needs --target");
        return run(options, ctx);
    }
    orrin::StandardTargetInterfaceFactory factory;
    // The gdb kind is registered before `create`, so "gdb:" specifications resolve.
    orrin::gdb::registerGdbTargetKind(factory);
    std::unique_ptr<orrin::TargetInterface> target = factory.create(options.target);
    // The target log (progress of downloads, script messages) is status.
    orrin::StreamTargetInterfaceHelperFunctions helper(ctx.status(), ctx.err());
    target->setHelperFunctions(&helper);
    // Assignments are applied in the order given, all before the connection.
    for (const auto& setting : options.settings) target->setPropertyAssignment(setting);
    target->connect();
    // The host object is added only after a successful connect, so scripts never see an
    // unconnected target.
    options.installers.push_back(orrin::hosts::targetInterfaceInstaller(*target));
    // Pops the installer first, then disconnects; a failing disconnect is absorbed so that it
    // cannot replace the script's own result or exception.
    auto disconnect = [&] {
        options.installers.pop_back();
        try {
            target->disconnect();
        } catch (const std::exception&) {
            // The script's outcome is what the caller asked about.
        }
    };
    // The catch-all ensures the target is disconnected whether the script succeeds, fails or
    // throws.
    try {
        run(options, ctx);
    } catch (...) {
        disconnect();
        throw;
    }
    disconnect();
}

// Loads the --solution for the length of the run.
void runWithSolution(ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    if (options.solution.empty()) {
        // --project and --config only select within a solution, so either one without --solution
        // is a usage error.
        if (!options.project.empty() || !options.configuration.empty())
            throw orrin::cli::UsageError("--project and --config need --solution");
        return runWithTarget(options, ctx);
    }
    orrin::StandardProjectSystem system;
    orrin::ProjectElement* root = system.loadSolution(options.solution);
    orrin::ConsoleBuildOptions buildOptions;
    // Terminal detection and colour both follow standard output, where build output is written.
    buildOptions.terminal = ::isatty(STDOUT_FILENO) != 0;
    buildOptions.colour = ctx.colour(STDOUT_FILENO);
    // Unknown --project or --config names end the command here.
    orrin::hosts::BuildSession session(system, *root, ctx.out(), buildOptions, options.project,
                                       options.configuration);
    session.setSummaryStreams(ctx.status(), ctx.err());
    // Pushed before `runWithTarget`, so the build installer sits beneath any target installer and
    // is popped after it.
    options.installers.push_back(orrin::hosts::buildInstaller(session));
    try {
        runWithTarget(options, ctx);
    } catch (...) {
        options.installers.pop_back();
        throw;
    }
    options.installers.pop_back();
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<ScriptOptions>();
    auto* cmd = app.add_subcommand("script", "Run a JavaScript file, or a script console without one");
    cmd->add_flag("-d,--disassemble", options->disassemble,
                  "Print the compiled byte code instead of running");
    cmd->add_option("--target", options->target,
                    "Connect to a target first; scripts see it as TargetInterface (loader-tcp:HOST:PORT, "
                    "loader-serial:DEVICE[:BAUD], jtag-sim[:...] or gdb:HOST:PORT)");
    cmd->add_option("--set", options->settings,
                    "Set a target property PROPERTY=VALUE before connecting (repeatable)")
        ->allow_extra_args(false);
    cmd->add_option("--solution", options->solution, "Load a solution first; scripts build it through Build");
    cmd->add_option("--project", options->project, "The active project of Build (default: the first)");
    cmd->add_option("--config", options->configuration,
                    "The build configuration of Build (default: the solution's first)");
    cmd->add_option("file", options->file, "The script file (none: read statements line by line)");
    cmd->add_option("args", options->arguments, "Arguments for the script, in WScript.Arguments");
    // Everything after the file belongs to the script, options included.
    cmd->positionals_at_end();
    cmd->footer(
        "Scripts see HBSys, WScript, BinaryFile and ElfFile, Build with --solution and TargetInterface with "
        "--target. An uncaught exception prints "
        "\"FILE:LINE: NAME: MESSAGE\" and exits with status 1; WScript.Quit(code) exits with status code.");
    // The run is nested as `runWithSolution`, then `runWithTarget`, then `run`, so the solution is
    // loaded before the target connects.
    cmd->callback([options, &ctx] { runWithSolution(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
