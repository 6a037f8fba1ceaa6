// orrin build: builds a solution, or some of its projects, folders or files.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "base/FileUtil.h"
#include "base/Process.h"
#include "builder/BuildProcedure.h"
#include "builder/ConsoleBuild.h"
#include "builder/StudioBuilder.h"
#include "project/ProjectSystem.h"

#include <unistd.h>

#include <cstdio>

namespace {

using orrin::BuildFlags;
using orrin::ProjectElement;

// Filled by CLI11 in setup and read once by runBuildCommand. The three modes that run nothing are
// tried in a fixed order: --compdb first, then --check, then --export. A jobs value of 0 leaves
// the choice to the build.
struct BuildOptions {
    std::string solution;
    std::vector<std::string> names;
    std::string configuration;
    int jobs = 0;
    bool rebuild = false, clean = false, check = false, keepGoing = false, exportScript = false,
         verbose = false, compdb = false, json = false;
};

using orrin::cli::Json;

// One step of the log: its title, status and counts, the diagnostics and
// memory use under it, and its own steps.
Json stepJson(const orrin::LogItem& step) {
    // Each child is sorted into one of three lists: nested steps are turned into JSON recursively,
    // output lines are kept only when they parse as a memory-use report, and every other kind
    // counts as a diagnostic.
    Json diagnostics = Json::array();
    Json memory = Json::array();
    Json steps = Json::array();
    for (const auto& child : step.children) {
        const orrin::LogItem& c = *child;
        // The verbose bit is masked off so that a verbose step, output line or diagnostic is
        // sorted like a plain one. The masked value is also what logKindWord names.
        int32_t kind = c.kind & ~orrin::LogVerbose;
        if (kind == orrin::LogStep) {
            steps.push_back(stepJson(c));
        } else if (kind == orrin::LogOutput) {
            // An output line that does not parse as memory use is left out of the JSON entirely.
            if (std::optional<orrin::MemoryUse> use = orrin::parseMemoryUse(c.text))
                memory.push_back({{"region", use->region},
                                  {"used", use->used},
                                  {"size", use->size},
                                  {"percent", use->percent}});
        } else {
            // Any kind that is neither a step nor output is taken as a diagnostic. Its severity
            // word comes from the masked kind.
            const orrin::Diagnostic& d = c.diagnostic;
            const std::string& file = orrin::shownFile(d);
            diagnostics.push_back({{"file", file.empty() ? Json(nullptr) : Json(file)},
                                   {"line", d.line >= 0 ? Json(d.line) : Json(nullptr)},
                                   {"column", d.line >= 0 && d.column >= 0 ? Json(d.column) : Json(nullptr)},
                                   {"severity", orrin::logKindWord(kind)},
                                   {"message", c.text}});
        }
    }
    // A step that finished but counted errors is still reported as "failed", not only one whose
    // own failed flag is set.
    Json object{{"title", step.text},    {"status", step.failed || step.errors ? "failed" : "ok"},
                {"errors", step.errors}, {"warnings", step.warnings},
                {"notes", step.notes},   {"diagnostics", std::move(diagnostics)}};
    // The "memory" key appears only when at least one output line parsed. "steps" is always
    // present, as an empty array for a leaf step.
    if (!memory.empty()) object["memory"] = std::move(memory);
    object["steps"] = std::move(steps);
    return object;
}

// The document for --json. "cancelled" wins over "failed", and a result with no log gives an empty
// steps array rather than a missing key.
Json buildJson(const orrin::ConsoleBuildResult& result, const std::string& solution,
               const std::string& configuration) {
    Json steps = Json::array();
    if (result.log)
        for (const auto& item : result.log->roots()) steps.push_back(stepJson(*item));
    return Json{{"solution", solution},
                {"configuration", configuration},
                {"result", result.cancelled ? "cancelled"
                           : result.failed  ? "failed"
                                            : "complete"},
                {"commands", result.commands},
                {"errors", result.errors},
                {"warnings", result.warnings},
                {"seconds", result.seconds},
                {"steps", std::move(steps)}};
}

// compile_commands.json for the request, beside the solution file: each
// compile with the command a tool reading the file can run. For the
// compiler driver that is the GNU compiler's command line the driver runs
// (asked of it with -###), so editors see the real compiler and options.
void writeCompilationDatabase(orrin::BuildProcedure& procedure, const std::vector<ProjectElement*>& targets,
                              const std::string& configuration, const std::string& solution,
                              orrin::cli::CommandContext& ctx) {
    // The bundled driver is recognised by comparing cleaned paths, so spellings of the same path
    // that cleanPath reduces to one form still match.
    std::string driver = procedure.installDirectory() + "/bin/cc";
    orrin::cli::Json entries = orrin::cli::Json::array();
    for (const auto& c : procedure.compileCommands(targets, configuration)) {
        orrin::cli::Json entry{{"directory", c.directory}, {"file", c.file}};
        // Only compiles run through the bundled driver are asked for their real command. Any other
        // program is listed as an argument array exactly as the procedure gives it.
        if (orrin::cleanPath(c.program) == orrin::cleanPath(driver)) {
            orrin::ProcessOptions options;
            // GCC's -### makes the driver print the commands it would run without running them.
            // The compile's own arguments follow it unchanged.
            options.arguments = {c.program, "-###"};
            options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
            options.workingDirectory = c.directory;
            std::string output;
            int status = orrin::Process::run(options, &output);
            std::string line;
            for (size_t start = 0, nl; start < output.size(); start = nl + 1) {
                nl = output.find('\n', start);
                if (nl == std::string::npos) nl = output.size();
                // Lines starting with '#' and empty lines are skipped, and the first remaining
                // line is taken as the command. Reading output[start] is in range because the loop
                // runs only while start < size.
                if (output[start] != '#' && nl > start) {
                    line = output.substr(start, nl - start);
                    break;
                }
            }
            // A failed or empty answer for any one compile aborts the whole command. Nothing has
            // been written at that point, because the file is written only after the loop.
            if (status != 0 || line.empty())
                throw orrin::cli::CommandError("the compiler driver gave no command for " + c.file + ": " +
                                               output);
            // The driver's line is stored as one "command" string as printed, not split into
            // arguments.
            entry["command"] = line;
        } else {
            orrin::cli::Json arguments = orrin::cli::Json::array();
            arguments.push_back(c.program);
            for (const auto& a : c.arguments) arguments.push_back(a);
            entry["arguments"] = std::move(arguments);
        }
        entries.push_back(std::move(entry));
    }
    // The count is taken here because entries is moved into jsonText on the next line.
    const size_t count = entries.size();
    std::string json = orrin::cli::jsonText(std::move(entries), 2) + "\n";
    std::string path = orrin::joinPath(orrin::directoryOf(solution), "compile_commands.json");
    // An atomic write, so an existing compile_commands.json is replaced as a whole.
    orrin::writeFileAtomic(path, json);
    // One entry prints "(1 compile)"; zero or several print "compiles".
    ctx.status() << "Wrote " << path << " (" << count << (count == 1 ? " compile)" : " compiles)") << "\n";
}

void runBuildCommand(const BuildOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(options.solution, orrin::cli::InputKind::Solution);
    orrin::StandardProjectSystem system;
    ProjectElement* root = system.loadSolution(options.solution);
    // Without --config, ConsoleBuild picks the default from the loaded solution.
    std::string configuration = options.configuration.empty()
                                    ? orrin::ConsoleBuild::defaultConfiguration(*root)
                                    : options.configuration;
    // The name is checked only when the solution defines configurations. A solution without any
    // accepts every name.
    if (root->hasConfigurations() && !root->configuration(configuration))
        throw orrin::cli::CommandError("configuration '" + configuration +
                                       "' is not defined by the solution");

    std::vector<ProjectElement*> targets;
    // Each name must resolve to an element. The first unknown name aborts before anything is
    // planned or built.
    for (const auto& name : options.names) {
        ProjectElement* node = orrin::ConsoleBuild::findElement(*root, name);
        if (!node)
            throw orrin::cli::CommandError("no project, folder or file named '" + name + "' in the solution");
        targets.push_back(node);
    }
    // No names means the whole solution, through its root element.
    if (targets.empty()) targets.push_back(root);

    uint32_t flags = 0;
    // --clean implies Rebuild, so a clean sets both bits and --rebuild --clean is the same as
    // --clean.
    if (options.rebuild || options.clean) flags |= BuildFlags::Rebuild;
    if (options.clean) flags |= BuildFlags::Clean;
    if (options.keepGoing) flags |= BuildFlags::KeepGoing;

    // These modes plan or inspect but run no tool. Only one of them runs, in the order compdb,
    // check, export, and each returns before the console build.
    if (options.check || options.exportScript || options.compdb) {
        orrin::BuildProcedure procedure(system);
        procedure.setExplainDecisions(options.verbose);
        // Nothing runs, so no file changes under the decisions: times are
        // read once, and dependency files that a build logged are not read
        // again. The log is not written: a check leaves the tree as it is.
        procedure.setCacheFileTimes(true);
        // The null builder and plain idler are used only by the plan for --export.
        orrin::NullBuilder null;
        orrin::Idler plain;
        if (options.compdb) {
            writeCompilationDatabase(procedure, targets, configuration, options.solution, ctx);
            return;
        }
        if (options.check) {
            bool outOfDate = procedure.outOfDate(targets, configuration);
            if (options.json)
                orrin::cli::printJson(ctx.out(), {{"up_to_date", !outOfDate}});
            else
                ctx.out() << (outOfDate ? "Project out of date" : "Project up to date") << "\n";
            // Exit status 1 means out of date, as the option's help promises. It is set for the
            // JSON form too.
            ctx.exitStatus = outOfDate ? 1 : 0;
            return;
        }
        // The build's own plan; a script is run where nothing was built
        // before it, so its pre-build steps are always in it.
        orrin::ExportBuilder exporter(procedure.installDirectory());
        // ForcePreBuild is added only for the exported script. The other flags, such as Clean,
        // pass through.
        orrin::issuePlan(
            procedure.plan(targets, configuration, flags | BuildFlags::ForcePreBuild, null, plain), exporter);
        // The script goes to standard output one line at a time, with nothing else mixed in.
        for (const auto& line : exporter.lines()) ctx.out() << line << "\n";
        return;
    }

    orrin::ConsoleBuildOptions consoleOptions;
    consoleOptions.jobs = options.jobs;
    consoleOptions.verbose = options.verbose;
    // With --json the document is the data; the log becomes status.
    const int logFd = options.json ? STDERR_FILENO : STDOUT_FILENO;
    // Terminal and colour detection look at the descriptor the log is written to, not always at
    // standard output.
    consoleOptions.terminal = ::isatty(logFd) != 0;
    consoleOptions.colour = ctx.colour(logFd);
    // The summary is printed below instead, so that with --json it follows the document and goes
    // to status or the error stream.
    consoleOptions.printSummary = false;
    // The build log (steps, diagnostics, the tree of problems) is what the
    // command produces: standard output, which CI logs capture. The verdict is
    // a status line, except that a failure or cancel is always shown.
    orrin::ConsoleBuild build(system, options.json ? ctx.status() : ctx.out(), consoleOptions);
    // The JSON document is printed only after the build returns, so it reflects the final counts.
    orrin::ConsoleBuildResult result = build.run(targets, configuration, flags);
    if (options.json) orrin::cli::printJson(ctx.out(), buildJson(result, options.solution, configuration));
    (result.ok() ? ctx.status() : ctx.err()) << orrin::ConsoleBuild::summaryLine(result) << '\n';
    // Any result that is not ok, whether failed or cancelled, exits with 1.
    if (!result.ok()) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    // The options sit in a shared_ptr so that the callback, which runs after setup has returned,
    // can read what CLI11 parsed into them.
    auto options = std::make_shared<BuildOptions>();
    auto* cmd =
        app.add_subcommand("build", "Build a solution, or the named projects, folders or files of it");
    cmd->add_option("SOLUTION", options->solution, "Solution file")->required();
    cmd->add_option("NAME", options->names,
                    "Projects, folders or files to build (default: the whole solution)");
    cmd->add_option("--config", options->configuration, "Configuration (default: the solution's first)");
    // Values outside 0 to 128 are rejected by CLI11. 0 means one job per processor, as the help
    // says.
    cmd->add_option("-j,--jobs", options->jobs,
                    "Jobs (compiles, links, commands) run at a time (default: the number of processors)")
        ->check(CLI::Range(0, 128));
    cmd->add_flag("--rebuild", options->rebuild, "Ignore the up-to-date state");
    cmd->add_flag("--clean", options->clean, "Remove the outputs instead of building");
    cmd->add_flag("--check", options->check,
                  "Only tell whether a build is needed (exit 0: up to date, 1: out of date)");
    cmd->add_flag("-k,--keep-going", options->keepGoing, "Continue with further projects after a failed one");
    cmd->add_flag("--export", options->exportScript,
                  "Print the commands as a shell script instead of running them");
    cmd->add_flag(
        "--compdb", options->compdb,
        "Write compile_commands.json (the compile command lines) beside the solution; build nothing");
    cmd->add_flag("--json", options->json,
                  "Print the result as one JSON document (steps, counts, diagnostics, memory use); the log "
                  "goes to standard error");
    cmd->add_flag("-v,--verbose", options->verbose,
                  "Show command lines, tool output and up-to-date decisions");
    // ctx is captured by reference, so it must outlive the parse that runs the callback.
    cmd->callback([options, &ctx] { runBuildCommand(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
