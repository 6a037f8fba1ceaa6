// orrin diag: turns tool output on standard input into diagnostic records.
#include "Command.h"

#include "base/FileUtil.h"
#include "builder/DiagnosticParser.h"

#include <unistd.h>

namespace {

struct DiagOptions {
    std::string baseDirectory;
    bool failOnError = false;
};

const char* kindWord(int32_t kind) {
    switch (kind) {
        case orrin::DiagnosticError: return "error";
        case orrin::DiagnosticWarning: return "warning";
        case orrin::DiagnosticNote: return "note";
        default: return "info";
    }
}

// file:line:column: kind: message, leaving out the parts a record lacks. A
// file that does not exist here is shown as the tool wrote it.
std::string formatRecord(const orrin::Diagnostic& d) {
    std::string text;
    if (!d.file.empty() || !d.fileAsWritten.empty()) {
        text = d.file.empty() ? d.fileAsWritten : d.file;
        if (d.line >= 0) text += ":" + std::to_string(d.line);
        if (d.line >= 0 && d.column >= 0) text += ":" + std::to_string(d.column);
        text += ": ";
    }
    text += kindWord(d.kind);
    text += ": ";
    text += d.message;
    return text;
}

void runDiag(const DiagOptions& options, orrin::cli::CommandContext& ctx) {
    std::string base = options.baseDirectory;
    if (base.empty()) {
        char cwd[4096];
        base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    orrin::StandardDiagnosticParser parser(base);
    orrin::DiagnosticCounts counts;
    std::string line;
    std::string plain;
    std::string out;
    uint64_t lineNumber = 0;
    while (orrin::readBoundedLine(std::cin, line, ++lineNumber)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        orrin::Diagnostic record;
        if (parser.filter(line) || !parser.parse(line, record)) continue;
        counts.add(record);
        // A plain record ("file: In function 'main':") has no message of its
        // own; show the line it came from.
        if (record.kind == orrin::DiagnosticPlain && record.message.empty())
            record.message = orrin::DiagnosticParser::stripTerminalEscapes(line, plain);
        out = formatRecord(record);
        out += '\n';
        ctx.out() << out;
    }
    ctx.out() << counts.summary() << "\n";
    if (options.failOnError && counts.errors() > 0) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<DiagOptions>();
    auto* cmd = app.add_subcommand("diag",
                                   "Read compiler/linker output on standard input and print one line per "
                                   "diagnostic (file:line:column: kind: message) and the counts");
    cmd->add_option("--base", options->baseDirectory,
                    "Directory that relative file names are resolved against (default: current directory)");
    cmd->add_flag("--fail-on-error", options->failOnError, "Exit with status 1 when any error was found");
    cmd->callback([options, &ctx] { runDiag(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
