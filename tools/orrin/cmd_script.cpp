// orrin script: compile JavaScript files; --disassemble prints the byte code.
#include "Command.h"

#include "base/FileUtil.h"
#include "script/javascript/Compiler.h"
#include "script/javascript/Disassembler.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct ScriptOptions {
    bool disassemble = false;
    std::string file;
    std::vector<std::string> arguments;
};

void disassemble(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    std::string source = orrin::readFileText(options.file);
    orrin::js::CompiledScript script = orrin::js::Compiler::compileUtf8(source, options.file);
    ctx.out() << orrin::js::Disassembler(*script.names).script(script);
}

void run(const ScriptOptions& options, orrin::cli::CommandContext& ctx) {
    if (options.disassemble) {
        if (options.file.empty()) throw orrin::cli::CommandError("--disassemble needs a script file");
        disassemble(options, ctx);
        return;
    }
    // Compiling first reports syntax errors even before scripts can run.
    if (!options.file.empty())
        orrin::js::Compiler::compileUtf8(orrin::readFileText(options.file), options.file);
    throw orrin::cli::CommandError("running scripts is not supported yet; use --disassemble to list the byte code");
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<ScriptOptions>();
    auto* cmd = app.add_subcommand("script", "Compile JavaScript files and list their byte code");
    cmd->add_flag("-d,--disassemble", options->disassemble, "Print the compiled byte code instead of running");
    cmd->add_option("file", options->file, "The script file");
    cmd->add_option("args", options->arguments, "Arguments passed to the script");
    cmd->callback([options, &ctx] { run(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
