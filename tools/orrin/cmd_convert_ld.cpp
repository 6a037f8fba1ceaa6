// orrin convert-ld: converts a GNU ld script into the linker configuration
// (".icf") beside it and prints the link properties, or sets them on a
// project of a solution and saves the solution.
#include "Command.h"
#include "InputFile.h"

#include "base/FileUtil.h"
#include "builder/LinkerScriptConverter.h"
#include "project/ProjectSystem.h"

#include <unistd.h>

namespace {

using orrin::ProjectElement;

// --solution and --project are given together or not at all; setup makes each need the other.
struct ConvertOptions {
    std::string script;
    std::string solution;
    std::string project;
};

// A relative path is joined to the working directory, so "x.ld" run in "/w" gives "/w/x.ld". If
// getcwd fails, for instance with a directory longer than the 4096-byte buffer, "." is used
// instead.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return orrin::cleanPath(path);
    char cwd[4096];
    return orrin::cleanPath(orrin::joinPath(::getcwd(cwd, sizeof cwd) ? cwd : ".", path));
}

// The first project of that name, or at that "/"-separated path.
ProjectElement* findProject(ProjectElement& node, const std::string& name) {
    // A name containing "/" is looked up as a path by findNode. The result counts only if it is a
    // project.
    if (name.find('/') != std::string::npos) {
        ProjectElement* found = orrin::ProjectSystem::findNode(node, name);
        return found && found->type() == orrin::kProjectElement ? found : nullptr;
    }
    // Depth first in child order. The search descends into folders and nested solutions but not
    // into projects, and returns the first project whose display name matches.
    for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode()) {
        if (c->type() == orrin::kProjectElement && c->displayName() == name) return c;
        if (c->type() == orrin::kFolderElement || c->type() == orrin::kSolutionElement)
            if (ProjectElement* inner = findProject(*c, name)) return inner;
    }
    return nullptr;
}

// A path inside `directory` is stored relative to it, as project files do.
std::string relativeTo(const std::string& directory, const std::string& path) {
    // The prefix always ends in '/', so "/w/p" does not claim "/w/px/a.icf". For example,
    // directory "/w/p" and path "/w/p/link.icf" give "link.icf", while a path outside the
    // directory is returned unchanged.
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

void printWarnings(const orrin::LinkerScriptConversion& conversion, orrin::cli::CommandContext& ctx) {
    for (const auto& warning : conversion.warnings)
        ctx.err() << "orrin: convert-ld: warning: " << warning << "\n";
}

void runConvert(const ConvertOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(options.script, orrin::cli::InputKind::LinkerScript);
    // Without a solution the command only converts: warnings go to the error stream, the .icf path
    // to status, and each "name = value" property to standard output.
    if (options.solution.empty()) {
        orrin::LinkerScriptConversion conversion = orrin::convertLinkerScriptFile(options.script);
        printWarnings(conversion, ctx);
        const std::string icf = orrin::icfPathForScript(options.script);
        ctx.status() << "wrote " << icf << "\n";
        for (const auto& [name, value] : orrin::linkerScriptProperties(conversion, icf))
            ctx.out() << name << " = " << value << "\n";
        return;
    }
    orrin::cli::checkInputFile(options.solution, orrin::cli::InputKind::Solution);
    orrin::StandardProjectSystem system;
    ProjectElement* root = system.loadSolution(options.solution);
    ProjectElement* project = findProject(*root, options.project);
    if (!project) throw orrin::cli::CommandError("no project " + options.project + " in " + options.solution);

    // Convert before touching the solution, so that a failure changes nothing.
    orrin::LinkerScriptConversion conversion = orrin::convertLinkerScriptFile(options.script);
    printWarnings(conversion, ctx);
    // The project directory starts as the solution's directory, made absolute. A non-empty
    // project_directory property is then joined onto it.
    std::string projectDirectory = orrin::directoryOf(absolutePath(options.solution));
    if (std::string_view dir = project->propertyValue("project_directory"); !dir.empty())
        projectDirectory = orrin::cleanPath(orrin::joinPath(projectDirectory, std::string(dir)));
    // The .icf path is made absolute first, so that relativeTo can compare it with the absolute
    // project directory.
    const std::string icf =
        relativeTo(projectDirectory, absolutePath(orrin::icfPathForScript(options.script)));
    // The properties are set in memory and take effect on disk only through the save that follows.
    orrin::applyLinkerScriptProperties(*project, conversion, icf);
    system.saveSolution(*root);
    ctx.status() << "wrote " << orrin::icfPathForScript(options.script) << "\n";
    ctx.status() << "set the link properties of project " << project->displayName()
                 << " (configuration Common) in " << options.solution << "\n";
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<ConvertOptions>();
    auto* cmd = app.add_subcommand(
        "convert-ld",
        "Convert a GNU ld linker script into a linker configuration (.icf) beside it and print, or "
        "set on a project, the link properties");
    cmd->add_option("SCRIPT", options->script, "GNU ld script (MEMORY, SECTIONS, symbol assignments)")
        ->required();
    auto* solution = cmd->add_option("--solution", options->solution,
                                     "Solution file whose project gets the properties (then saved)");
    auto* project =
        cmd->add_option("--project", options->project, "Project name (or path of names) in the solution");
    // Each option needs the other, so giving only one of them is a usage error from CLI11.
    solution->needs(project);
    project->needs(solution);
    cmd->callback([options, &ctx] { runConvert(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
