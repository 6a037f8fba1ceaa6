// orrin xmlpp: resolves the template directives of an XML file against the
// given macros and prints the processed XML.
#include "Command.h"
#include "InputFile.h"

#include "project/ProjectSystem.h"
#include "project/XMLPP2.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The limits are kept as text so that limitFromText can read suffixes such as K or M and apply its
// default when none is given.
struct Options {
    std::string file;
    std::vector<std::string> defines;
    bool expandAttributes = false;
    bool frontEnd = false;
    std::string expansionLimit;
    std::string outputLimit;
};

// Checks the input file, turns the defines into a macro map, sets both limits, processes the
// template, then prints the result unless processing stopped at a limit.
void run(const Options& options, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(options.file, orrin::cli::InputKind::Other);
    orrin::StandardProjectSystem system;  // the host's system macros for include names
    orrin::MacroMap macros;
    for (const auto& define : options.defines) {
        // Splits at the first '=', so "-D A=b=c" defines A as "b=c"; "=x" (eq 0) and "A" (npos)
        // are rejected, "A=" gives an empty value, and a repeated name keeps the last value.
        size_t eq = define.find('=');
        if (eq == 0 || eq == std::string::npos)
            throw orrin::cli::CommandError("--define expects NAME=VALUE, got '" + define + "'");
        macros[define.substr(0, eq)] = define.substr(eq + 1);
    }
    // Set on the system's macro table before the processor is built on that same table.
    system.macros().setExpansionLimit(orrin::limitFromText(options.expansionLimit, "--expansion-limit",
                                                           orrin::MacroTable::kDefaultExpansionLimit));
    orrin::XMLPP2 processor(&system.macros());
    processor.setOutputLimit(
        orrin::limitFromText(options.outputLimit, "--output-limit", orrin::XMLPP2::kDefaultOutputLimit));
    processor.setDomExtras(options.frontEnd);
    // Warnings and errors both go to standard error; only a Warning gets the "warning: " prefix,
    // and processing goes on after either.
    processor.setMessageHandler([&ctx](orrin::XMLPP2::Severity severity, const std::string& text) {
        ctx.err() << "orrin: xmlpp: " << (severity == orrin::XMLPP2::Severity::Warning ? "warning: " : "")
                  << text << "\n";
    });
    processor.loadAndProcess(options.file, macros, options.expandAttributes);
    // Output cut off at a limit is not the template's result.
    if (!processor.stoppedAtLimit()) ctx.out() << processor.toString();
    // The output above is still printed when there were errors; only the exit status shows them.
    if (processor.hasErrors()) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* cmd =
        app.add_subcommand("xmlpp", "Resolve the template directives of an XML file and print the result");
    cmd->footer(
        "Directives: if, ifnot, ifex, ifdef, ifndef, switch/case/default, define, for, foreach,\n"
        "xmldef, xmlput and include; with --front-end also define_macro, expand_definition and the\n"
        "expand_attributes attribute. Problems are reported on standard error and processing goes on;\n"
        "the exit status is then 1. A template whose output or one of whose macro expansions grows past\n"
        "its limit stops with an error and prints nothing.");
    auto options = std::make_shared<Options>();
    cmd->add_option("FILE", options->file, "The template file")->required();
    // Each occurrence appends one NAME=VALUE string to defines.
    cmd->add_option("-D,--define", options->defines, "Define a macro (repeatable)")->type_name("NAME=VALUE");
    cmd->add_flag("--expand-attributes", options->expandAttributes,
                  "Expand $(macros) in every attribute value");
    cmd->add_flag("--front-end", options->frontEnd, "Also resolve the front end's configuration-file extras");
    cmd->add_option("--expansion-limit", options->expansionLimit,
                    "Largest macro expansion, in bytes (K, M, G suffixes; default 16M; 0 lifts it)");
    cmd->add_option("--output-limit", options->outputLimit,
                    "Most bytes the template may copy, include or expand (default 256M; 0 lifts it)");
    // Captures the shared options, so they outlive setup until the callback runs.
    cmd->callback([&ctx, options] { run(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
