// orrin diag: turns tool output on standard input into diagnostic records.
#include "Command.h"
#include "JsonWriter.h"

#include "base/FileUtil.h"
#include "builder/DiagnosticParser.h"

#include <unistd.h>

#include <optional>

namespace {

struct DiagOptions {
    std::string baseDirectory;
    bool failOnError = false;
    bool json = false;
};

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
std::string formatRecord(const orrin::Diagnostic& d) {
    std::string text = orrin::locationText(d);
    if (!text.empty()) text += ": ";
    text += kindWord(d.kind);
    text += ": ";
    text += d.message;
    return text;
}

// One record as a JSON object; the parts it lacks are null.
void writeRecord(orrin::cli::JsonWriter& json, const orrin::Diagnostic& d) {
    auto present = [](bool known, auto value) { return known ? std::optional(value) : std::nullopt; };
    json.beginObject();
    json.key("file").value(present(!shownFile(d).empty(), shownFile(d)));
    json.key("line").value(present(d.line >= 0, d.line));
    json.key("column").value(present(d.line >= 0 && d.column >= 0, d.column));
    json.key("severity").value(kindWord(d.kind));
    json.key("message").value(d.message);
    json.endObject();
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
    orrin::cli::JsonWriter json(ctx.out());
    if (options.json) json.beginObject().key("diagnostics").beginArray();
    while (orrin::readBoundedLine(std::cin, line, ++lineNumber)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        orrin::Diagnostic record;
        if (parser.filter(line) || !parser.parse(line, record)) continue;
        counts.add(record);
        // A plain record ("file: In function 'main':") has no message of its
        // own; show the line it came from.
        if (record.kind == orrin::DiagnosticPlain && record.message.empty())
            record.message = orrin::DiagnosticParser::stripTerminalEscapes(line, plain);
        if (options.json) {
            writeRecord(json, record);
            continue;
        }
        out = formatRecord(record);
        out += '\n';
        ctx.out() << out;
    }
    if (options.json) {
        json.endArray().key("counts").beginObject();
        json.key("errors").value(counts.errors());
        json.key("warnings").value(counts.warnings());
        json.key("notes").value(counts.notes());
        json.endObject().endObject();
        json.finish();
    } else {
        ctx.status() << counts.summary() << "\n";
    }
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
