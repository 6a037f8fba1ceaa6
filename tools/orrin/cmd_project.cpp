// `orrin project show|save|get`: solutions from the command line.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "project/ProjectSystem.h"
#include "xml/XMLWriter.h"

#include <unistd.h>
#include <memory>

namespace {

using orrin::ProjectElement;

// Load progress (on a terminal) and load-command output are status lines;
// warnings are always shown.
struct StatusProgress : orrin::ProjectLoadProgressInterface {
    // `prefix` is used only for warnings; progress and load-command output are written without it.
    StatusProgress(orrin::cli::CommandContext& ctx, std::string prefix)
        : ctx(ctx), prefix(std::move(prefix)) {}
    void progress(const std::string& text) override {
        // Progress lines appear only when standard error was a terminal when this object was
        // constructed.
        if (terminal) ctx.status() << text << "\n";
    }
    // Load-command output is passed through as given, with no newline added.
    void loadCommandOutput(const std::string& output) override { ctx.status() << output; }
    void warning(const std::string& text) override { ctx.err() << prefix << "warning: " << text << "\n"; }

    orrin::cli::CommandContext& ctx;
    std::string prefix;
    // Evaluated once per object, at construction.
    bool terminal = ::isatty(STDERR_FILENO) != 0;
};

// Runs one subcommand, reporting failures as "orrin: project <command>:
// <message>" like every command, with a load error's detail on a line of its own.
void runReported(orrin::cli::CommandContext& ctx, const std::string& prefix,
                 const std::function<void()>& body) {
    try {
        body();
    } catch (const orrin::SolutionLoadError& e) {
        ctx.err() << prefix << e.what() << "\n";
        if (!e.detail().empty()) ctx.err() << prefix << e.detail() << "\n";
        // The exception is absorbed and only the exit status records the failure; exceptions not
        // derived from `std::exception` still propagate.
        ctx.exitStatus = 1;
    } catch (const std::exception& e) {
        ctx.err() << prefix << e.what() << "\n";
        ctx.exitStatus = 1;
    }
}

std::string quoted(const std::string& value) {
    std::string out = "\"";
    // The value is escaped by the XML writer's escaping before the closing quote is added.
    orrin::XMLWriter::escape(out, value);
    return out + "\"";
}

void showNode(std::ostream& out, const ProjectElement& node, int depth) {
    // Two spaces of indent per level; the solution itself is printed at depth 0.
    out << std::string(size_t(depth) * 2, ' ') << node.tagName() << ' ' << quoted(node.displayName());
    // An imported node that cannot be modified is marked read-only.
    if (node.imported()) out << (node.canModify() ? " (imported)" : " (imported, read-only)");
    for (const auto& p : node.properties()) out << ' ' << p.name << '=' << quoted(p.value);
    out << '\n';
    // Depth-first in sibling order; unlike `nodeJson`, this prints configuration nodes like any
    // other child.
    for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode()) showNode(out, *c, depth + 1);
}

struct ProjectOptions {
    std::string solution;
    std::string output;
    std::string node;
    std::string property;
    // "Common" is the configuration `get` asks for unless -c is given.
    std::string configuration = "Common";
    bool trace = false;
    bool runLoadCommands = false;
    bool json = false;
};

// Loads the solution of `options` as a subcommand does, its errors reported
// with `prefix`.
ProjectElement* loadSolution(orrin::StandardProjectSystem& system, const ProjectOptions& options,
                             orrin::cli::CommandContext& ctx, const std::string& prefix) {
    orrin::cli::checkInputFile(options.solution, orrin::cli::InputKind::Solution);
    // Must be set before `loadSolution`, which is what would run the load commands.
    system.setRunLoadCommands(options.runLoadCommands);
    // `progress` lives only for the load call; callers keep `system` in scope for as long as they
    // use the returned root.
    StatusProgress progress(ctx, prefix);
    return system.loadSolution(options.solution, {}, &progress);
}

// Inspecting a solution runs none of its load commands unless asked: a
// solution from elsewhere could otherwise run anything when merely looked at.
void addLoadCommandsFlag(CLI::App* command, ProjectOptions& options) {
    command->add_flag("--run-load-commands", options.runLoadCommands,
                      "Run the solution's load commands (not run by default)");
}

// "/" for the solution, else the display-name path of a node ("/App/main.c").
std::string nodePath(const ProjectElement* node) {
    std::string path;
    // The loop stops at the node without a parent, so the solution's own name never appears:
    // main.c under App gives "/App/main.c". A null node or the root gives "/".
    for (; node && node->parentNode(); node = node->parentNode()) path = "/" + node->displayName() + path;
    return path.empty() ? "/" : path;
}

// Every node as {kind, name, imported, read_only, properties, configurations,
// children}: the node's own properties, then those of each configuration by
// name ("Name" is the key, not repeated).
orrin::cli::Json nodeJson(const ProjectElement& node) {
    using orrin::cli::Json;
    Json properties = Json::object();
    for (const auto& p : node.properties()) properties[p.name] = p.value.view();
    Json configurations = Json::object();
    for (const ProjectElement* c : node.configurationChildren()) {
        // Keyed by each configuration's "Name"; the reset below means that of two configurations
        // with the same name, the later one wins.
        Json& configuration = configurations[c->propertyValue("Name")];
        configuration = Json::object();
        for (const auto& p : c->properties())
            if (std::string_view(p.name) != "Name") configuration[p.name] = p.value.view();
    }
    Json children = Json::array();
    for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode())
        if (!c->isConfiguration()) children.push_back(nodeJson(*c));
    return Json{{"kind", node.tagName()},
                {"name", node.displayName()},
                {"path", nodePath(&node)},
                {"imported", node.imported()},
                {"read_only", node.imported() && !node.canModify()},
                {"properties", std::move(properties)},
                {"configurations", std::move(configurations)},
                {"children", std::move(children)}};
}

orrin::cli::Json traceJson(const orrin::PropertyTrace& trace) {
    using orrin::cli::Json;
    Json steps = Json::array();
    for (const auto& c : trace) {
        // A default step carries only "default": true, with no value, configuration or node.
        Json step{{"default", c.isDefault}};
        if (!c.isDefault) {
            step["value"] = c.value;
            // Null for a property the node carries itself.
            step["configuration"] = c.configuration.empty() ? Json(nullptr) : Json(c.configuration);
            // The contributing node is given as its display-name path.
            step["node"] = nodePath(c.node);
        }
        steps.push_back(std::move(step));
    }
    return steps;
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
    // One options object is shared by show, save and get; only the chosen subcommand's callback
    // runs.
    auto options = std::make_shared<ProjectOptions>();

    auto* show = project->add_subcommand("show", "Print the solution tree with every node's properties");
    show->add_option("SOLUTION", options->solution, "Solution file")->required();
    addLoadCommandsFlag(show, *options);
    show->add_flag("--json", options->json, "Print the tree as one JSON document");
    show->callback([&ctx, options] {
        const std::string prefix = "orrin: project show: ";
        runReported(ctx, prefix, [&] {
            orrin::StandardProjectSystem system;
            ProjectElement* root = loadSolution(system, *options, ctx, prefix);
            // Without --json the plain tree is printed and the lambda returns.
            if (!options->json) return showNode(ctx.out(), *root, 0);
            orrin::cli::printJson(ctx.out(), {{"file", root->filePath()}, {"root", nodeJson(*root)}});
        });
    });

    auto* save = project->add_subcommand("save", "Load a solution and save it again (in the current format)");
    save->add_option("SOLUTION", options->solution, "Solution file")->required();
    addLoadCommandsFlag(save, *options);
    save->add_option("-o,--output", options->output, "Write to this file instead of the solution file");
    save->callback([&ctx, options] {
        const std::string prefix = "orrin: project save: ";
        runReported(ctx, prefix, [&] {
            orrin::StandardProjectSystem system;
            ProjectElement* root = loadSolution(system, *options, ctx, prefix);
            // "-" is standard output.
            system.saveSolution(*root, options->output == "-" ? "/dev/stdout" : options->output);
            ctx.status() << "saved " << root->filePath() << "\n";
        });
    });

    auto* get = project->add_subcommand("get", "Print the effective value of a property of a node");
    get->add_option("SOLUTION", options->solution, "Solution file")->required();
    get->add_option("NODE", options->node,
                    "\"/\" for the solution, or a path of names such as App/Source/main.c")
        ->required();
    get->add_option("PROPERTY", options->property, "Property name, such as c_preprocessor_definitions")
        ->required();
    get->add_option("-c,--config", options->configuration, "Configuration (default: Common)");
    get->add_flag("--trace", options->trace, "Also list every contribution, in the order taken");
    get->add_flag("--json", options->json, "Print the value (and the trace) as one JSON document");
    addLoadCommandsFlag(get, *options);
    get->callback([&ctx, options] {
        const std::string prefix = "orrin: project get: ";
        runReported(ctx, prefix, [&] {
            orrin::StandardProjectSystem system;
            ProjectElement* root = loadSolution(system, *options, ctx, prefix);
            // NODE is resolved against the loaded tree; an unknown path ends the command with "no
            // node".
            ProjectElement* node = orrin::ProjectSystem::findNode(*root, options->node);
            if (!node) throw orrin::HException("no node " + options->node);
            // The configuration is checked against the node before the value is looked up.
            orrin::ProjectSystem::checkConfiguration(*node, options->configuration);
            orrin::PropertyTrace trace;
            // A trace is collected only when --trace asks for one; otherwise a null pointer is
            // passed.
            std::string value = system.propertyValue(*node, options->property, options->configuration,
                                                     options->trace ? &trace : nullptr);
            if (options->json) {
                orrin::cli::Json document{{"node", nodePath(node)},
                                          {"property", options->property},
                                          {"configuration", options->configuration},
                                          {"value", value}};
                if (options->trace) document["trace"] = traceJson(trace);
                orrin::cli::printJson(ctx.out(), std::move(document));
                return;
            }
            // Plain output is the value on its own line, then the trace steps indented below it.
            ctx.out() << value << "\n";
            if (options->trace) printTrace(ctx.out(), trace);
        });
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
