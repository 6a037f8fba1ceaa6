// `orrin project show|save|get`: solutions from the command line.
#include "Command.h"

#include "base/FileUtil.h"
#include "project/ProjectSystem.h"
#include "xml/XMLWriter.h"

#include <memory>
#include <unistd.h>

namespace {

using orrin::ProjectElement;

// Load progress goes to standard error on a terminal; load-command output always.
struct StderrProgress : orrin::ProjectLoadProgressInterface {
    bool terminal = ::isatty(STDERR_FILENO) != 0;
    void progress(const std::string& text) override {
        if (terminal) std::cerr << text << "\n";
    }
    void loadCommandOutput(const std::string& output) override { std::cerr << output; }
    void warning(const std::string& text) override {
        std::cerr << "orrin: project: warning: " << text << "\n";
    }
};

// Runs one subcommand, reporting failures as "orrin: project: <message>".
void runReported(orrin::cli::CommandContext& ctx, const std::function<void()>& body) {
    try {
        body();
    } catch (const orrin::SolutionLoadError& e) {
        ctx.err() << "orrin: project: " << e.what() << "\n";
        if (!e.detail().empty()) ctx.err() << "orrin: project: " << e.detail() << "\n";
        ctx.exitStatus = 1;
    } catch (const std::exception& e) {
        ctx.err() << "orrin: project: " << e.what() << "\n";
        ctx.exitStatus = 1;
    }
}

std::string quoted(const std::string& value) {
    std::string out = "\"";
    orrin::XMLWriter::escape(out, value);
    return out + "\"";
}

void showNode(std::ostream& out, const ProjectElement& node, int depth) {
    out << std::string(size_t(depth) * 2, ' ') << node.tagName() << ' ' << quoted(node.displayName());
    if (node.imported()) out << (node.canModify() ? " (imported)" : " (imported, read-only)");
    for (const auto& p : node.properties()) out << ' ' << p.name << '=' << quoted(p.value);
    out << '\n';
    for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode()) showNode(out, *c, depth + 1);
}

struct ProjectOptions {
    std::string solution;
    std::string output;
    std::string node;
    std::string property;
    std::string configuration = "Common";
    bool trace = false;
    bool runLoadCommands = false;
};

// Inspecting a solution runs none of its load commands unless asked: a
// solution from elsewhere could otherwise run anything when merely looked at.
void addLoadCommandsFlag(CLI::App* command, ProjectOptions& options) {
    command->add_flag("--run-load-commands", options.runLoadCommands,
                      "Run the solution's load commands (not run by default)");
}

// "/" for the solution, else the display-name path of a node ("/App/main.c").
std::string nodePath(const ProjectElement* node) {
    std::string path;
    for (; node && node->parentNode(); node = node->parentNode()) path = "/" + node->displayName() + path;
    return path.empty() ? "/" : path;
}

void printTrace(std::ostream& out, const orrin::PropertyTrace& trace) {
    for (const auto& c : trace) {
        if (c.isDefault)
            out << "  default\n";
        else
            out << "  " << quoted(c.value) << (c.configuration.empty() ? "" : " from " + c.configuration)
                << " at " << nodePath(c.node) << "\n";
    }
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* project = app.add_subcommand("project", "Show, save and query solution files");
    project->require_subcommand(1);
    auto options = std::make_shared<ProjectOptions>();

    auto* show = project->add_subcommand("show", "Print the solution tree with every node's properties");
    show->add_option("SOLUTION", options->solution, "Solution file")->required();
    addLoadCommandsFlag(show, *options);
    show->callback([&ctx, options] {
        runReported(ctx, [&] {
            orrin::StandardProjectSystem system;
            system.setRunLoadCommands(options->runLoadCommands);
            StderrProgress progress;
            ProjectElement* root = system.loadSolution(options->solution, {}, &progress);
            showNode(ctx.out(), *root, 0);
        });
    });

    auto* save = project->add_subcommand("save", "Load a solution and save it again (in the current format)");
    save->add_option("SOLUTION", options->solution, "Solution file")->required();
    addLoadCommandsFlag(save, *options);
    save->add_option("-o,--output", options->output, "Write to this file instead of the solution file");
    save->callback([&ctx, options] {
        runReported(ctx, [&] {
            orrin::StandardProjectSystem system;
            system.setRunLoadCommands(options->runLoadCommands);
            StderrProgress progress;
            ProjectElement* root = system.loadSolution(options->solution, {}, &progress);
            // "-" is standard output; the report then goes to standard error.
            const bool toStdout = orrin::processDescriptorOf(options->output) == 1;
            system.saveSolution(*root, options->output == "-" ? "/dev/stdout" : options->output);
            (toStdout ? ctx.err() : ctx.out()) << "saved " << root->filePath() << "\n";
        });
    });

    auto* get = project->add_subcommand("get", "Print the effective value of a property of a node");
    get->add_option("SOLUTION", options->solution, "Solution file")->required();
    get->add_option("NODE", options->node, "\"/\" for the solution, or a path of names such as App/Source/main.c")
        ->required();
    get->add_option("PROPERTY", options->property, "Property name, such as c_preprocessor_definitions")->required();
    get->add_option("-c,--config", options->configuration, "Configuration (default: Common)");
    get->add_flag("-t,--trace", options->trace, "Also list every contribution, in the order taken");
    addLoadCommandsFlag(get, *options);
    get->callback([&ctx, options] {
        runReported(ctx, [&] {
            orrin::StandardProjectSystem system;
            system.setRunLoadCommands(options->runLoadCommands);
            StderrProgress progress;
            ProjectElement* root = system.loadSolution(options->solution, {}, &progress);
            ProjectElement* node = orrin::ProjectSystem::findNode(*root, options->node);
            if (!node) throw orrin::HException("no node " + options->node);
            orrin::ProjectSystem::checkConfiguration(*node, options->configuration);
            orrin::PropertyTrace trace;
            std::string value = system.propertyValue(*node, options->property, options->configuration,
                                                     options->trace ? &trace : nullptr);
            ctx.out() << value << "\n";
            if (options->trace) printTrace(ctx.out(), trace);
        });
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
