// `orrin macro expand`: $(Name) macro expansion from the command line.
#include "Command.h"
#include "InputFile.h"

#include "project/ProjectMacros.h"
#include "project/ProjectSystem.h"

#include <memory>

namespace {

// configuration keeps "Common" unless --config is given. expansionLimit stays text until
// limitFromText parses it.
struct MacroOptions {
    std::string text;
    std::vector<std::string> defines;
    bool systemOnly = false;
    std::string solution;
    std::string project;
    std::string configuration = "Common";
    bool runLoadCommands = false;
    std::string expansionLimit;
};

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    // require_subcommand(1) makes a bare "orrin macro" a usage error, because expand is its only
    // action.
    auto* macro = app.add_subcommand("macro", "Expand $(Name) macros");
    macro->require_subcommand(1);
    auto options = std::make_shared<MacroOptions>();

    auto* expand = macro->add_subcommand("expand", "Print TEXT with its macros expanded");
    expand->add_option("TEXT", options->text, "Text with $(Name) references")->required();
    expand->add_option("-D,--define", options->defines, "Define a global macro NAME=VALUE (repeatable)");
    expand->add_flag("--system-only", options->systemOnly,
                     "Use the system macros only (no defines, no project)");
    // The returned option is kept so that --project, --config and --run-load-commands can each
    // declare needs(solution); CLI11 then rejects them when --solution is absent.
    auto* solution = expand->add_option("--solution", options->solution, "Solution file for project macros");
    expand->add_option("--project", options->project, "Project (a node path such as App) in the solution")
        ->needs(solution);
    expand->add_option("--config", options->configuration, "Configuration (default: Common)")
        ->needs(solution);
    expand->add_option("--expansion-limit", options->expansionLimit,
                       "Largest expansion, in bytes (K, M, G suffixes; default 16M; 0 lifts it)");
    expand
        ->add_flag("--run-load-commands", options->runLoadCommands,
                   "Run the solution's load commands (not run by default)")
        ->needs(solution);
    expand->callback([&ctx, options] {
        orrin::StandardProjectSystem system;
        // The limit is set before any define or solution is read, so every expansion this command
        // performs is bounded by it.
        system.macros().setExpansionLimit(orrin::limitFromText(options->expansionLimit, "--expansion-limit",
                                                               orrin::MacroTable::kDefaultExpansionLimit));
        for (const auto& definition : options->defines) {
            // The split is at the first '='. "A=1=2" defines A as "1=2", "A=" defines A as empty,
            // and "=x" or "A" is rejected.
            size_t eq = definition.find('=');
            if (eq == std::string::npos || eq == 0)
                throw orrin::cli::CommandError("--define needs NAME=VALUE: " + definition);
            system.macros().setGlobalMacro(definition.substr(0, eq), definition.substr(eq + 1));
        }
        orrin::MacroMap local;
        // Project macros for the chosen node and configuration are collected into local only when
        // a solution is given. Without one, local stays empty.
        if (!options->solution.empty()) {
            orrin::cli::checkInputFile(options->solution, orrin::cli::InputKind::Solution);
            // Looking at a solution runs none of its load commands unless asked.
            system.setRunLoadCommands(options->runLoadCommands);
            orrin::ProjectElement* root = system.loadSolution(options->solution);
            for (const auto& warning : system.loadWarnings())
                ctx.err() << "orrin: macro: warning: " << warning << "\n";
            // An unknown --project path stops the command instead of expanding without project
            // macros.
            orrin::ProjectElement* node = orrin::ProjectSystem::findNode(*root, options->project);
            if (!node) throw orrin::cli::CommandError("no node " + options->project);
            orrin::ProjectSystem::checkConfiguration(*node, options->configuration);
            local = orrin::ProjectMacros::forNode(system, *node, options->configuration);
        }
        // With --system-only, neither local nor the -D globals reach expandSystem. Only the text
        // is passed.
        if (options->systemOnly)
            ctx.out() << system.macros().expandSystem(options->text) << "\n";
        else
            ctx.out() << system.macros().expand(options->text, &local) << "\n";
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
