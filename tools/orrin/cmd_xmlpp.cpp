// orrin xmlpp: resolves the template directives of an XML file against the
// given macros and prints the processed XML.
#include "Command.h"

#include "project/ProjectSystem.h"
#include "project/XMLPP2.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string file;
    std::vector<std::string> defines;
    bool expandAttributes = false;
    bool frontEnd = false;
};

void run(const Options& options, orrin::cli::CommandContext& ctx) {
    orrin::StandardProjectSystem system;  // the host's system macros for include names
    orrin::MacroMap macros;
    for (const auto& define : options.defines) {
        size_t eq = define.find('=');
        if (eq == 0 || eq == std::string::npos)
            throw orrin::cli::CommandError("--define expects NAME=VALUE, got '" + define + "'");
        macros[define.substr(0, eq)] = define.substr(eq + 1);
    }
    orrin::XMLPP2 processor(&system.macros());
    processor.setDomExtras(options.frontEnd);
    processor.setMessageHandler([&ctx](orrin::XMLPP2::Severity severity, const std::string& text) {
        ctx.err() << "orrin: xmlpp: " << (severity == orrin::XMLPP2::Severity::Warning ? "warning: " : "") << text
                  << "\n";
    });
    processor.loadAndProcess(options.file, macros, options.expandAttributes);
    ctx.out() << processor.toString();
    if (processor.hasErrors()) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* cmd = app.add_subcommand("xmlpp", "Resolve the template directives of an XML file and print the result");
    cmd->footer(
        "Directives: if, ifnot, ifex, ifdef, ifndef, switch/case/default, define, for, foreach,\n"
        "xmldef, xmlput and include; with --front-end also define_macro, expand_definition and the\n"
        "expand_attributes attribute. Problems are reported on standard error and processing goes on;\n"
        "the exit status is then 1.");
    auto options = std::make_shared<Options>();
    cmd->add_option("FILE", options->file, "The template file")->required();
    cmd->add_option("-D,--define", options->defines, "Define a macro (repeatable)")->type_name("NAME=VALUE");
    cmd->add_flag("--expand-attributes", options->expandAttributes, "Expand $(macros) in every attribute value");
    cmd->add_flag("--front-end", options->frontEnd, "Also resolve the front end's configuration-file extras");
    cmd->callback([&ctx, options] { run(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
