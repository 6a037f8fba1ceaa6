// orrin diag: turns tool output on standard input into diagnostic records.
#include "Command.h"
#include "Json.h"

#include "base/FileUtil.h"
#include "builder/DiagnosticParser.h"

#include <unistd.h>

#include <optional>

namespace {

// An empty baseDirectory means the working directory, resolved when the command runs.
struct DiagOptions {
    std::string baseDirectory;
    bool failOnError = false;
    bool json = false;
};

// Any kind other than these three, including DiagnosticPlain, is shown as "info".
const char* kindWord(int32_t kind) {
    switch (kind) {
        case orrin::DiagnosticError:
            return "error";
        case orrin::DiagnosticWarning:
            return "warning";
        case orrin::DiagnosticNote:
            return "note";
        default:
            return "info";
    }
}

using orrin::shownFile;

// file:line:column: kind: message, leaving out the parts a record lacks.
// Coloured as gcc colours its own: a bold location and a coloured kind.
std::string formatRecord(const orrin::Diagnostic& d, const orrin::DiagnosticColours& colours) {
    return orrin::diagnosticLine(orrin::locationText(d), kindWord(d.kind), d.message, colours);
}

// One record as a JSON object; the parts it lacks are null.
orrin::cli::Json recordJson(const orrin::Diagnostic& d) {
    using orrin::cli::Json;
    // The same null rules as the build's JSON apply: no file gives null, a negative line gives
    // null, and the column is kept only when both line and column are known.
    return Json{{"file", shownFile(d).empty() ? Json(nullptr) : Json(shownFile(d))},
                {"line", d.line >= 0 ? Json(d.line) : Json(nullptr)},
                {"column", d.line >= 0 && d.column >= 0 ? Json(d.column) : Json(nullptr)},
                {"severity", kindWord(d.kind)},
                {"message", d.message}};
}

void runDiag(const DiagOptions& options, orrin::cli::CommandContext& ctx) {
    std::string base = options.baseDirectory;
    // If getcwd fails, "." is used as the base.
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
    orrin::cli::Json records = orrin::cli::Json::array();
    // Colour is never used with --json, and otherwise only when the context allows it for standard
    // output.
    const orrin::DiagnosticColours colours(!options.json && ctx.colour(STDOUT_FILENO));
    // The counter is raised before each read, so the reader gets the 1-based number of the line it
    // is reading, for use in its length error.
    while (orrin::readBoundedLine(std::cin, line, ++lineNumber)) {
        // A trailing carriage return is dropped so that CRLF input parses like LF input.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        orrin::Diagnostic record;
        // Lines the parser filters out, and lines it cannot parse, are dropped without output or
        // counting.
        if (parser.filter(line) || !parser.parse(line, record)) continue;
        // Every parsed record is counted, in text and JSON mode alike, before its message may be
        // replaced.
        counts.add(record);
        // A plain record ("file: In function 'main':") has no message of its
        // own; show the line it came from.
        if (record.kind == orrin::DiagnosticPlain && record.message.empty())
            record.message = orrin::DiagnosticParser::stripTerminalEscapes(line, plain);
        if (options.json) {
            records.push_back(recordJson(record));
            continue;
        }
        // out is reused across lines to avoid a new string per record.
        out = formatRecord(record, colours);
        out += '\n';
        ctx.out() << out;
    }
    if (options.json) {
        orrin::cli::Json document{
            {"diagnostics", std::move(records)},
            {"counts",
             {{"errors", counts.errors()}, {"warnings", counts.warnings()}, {"notes", counts.notes()}}}};
        orrin::cli::printJson(ctx.out(), std::move(document));
    } else {
        // The counts go to status, so standard output carries only the records.
        ctx.status() << counts.summary() << "\n";
    }
    // Errors set status 1 only with --fail-on-error. Otherwise the exit status is left as it was.
    if (options.failOnError && counts.errors() > 0) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<DiagOptions>();
    auto* cmd =
        app.add_subcommand("diag",
                           "Read compiler/linker output on standard input and print one line per "
                           "diagnostic (file:line:column: kind: message); the counts go to standard error");
    cmd->add_option("--base", options->baseDirectory,
                    "Directory that relative file names are resolved against (default: current directory)");
    cmd->add_flag("--fail-on-error", options->failOnError, "Exit with status 1 when any error was found");
    cmd->add_flag(
        "--json", options->json,
        "Print one JSON object: the diagnostics (file, line, column, severity, message) and the counts");
    cmd->callback([options, &ctx] { runDiag(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
