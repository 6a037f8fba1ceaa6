// `orrin colour`: syntax-colours a source file for a terminal, a web page or
// another program.
#include "Command.h"
#include "InputFile.h"

#include "base/FileUtil.h"
#include "editor/CodeEditParserRegistry.h"
#include "editor/StyledText.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// An empty string means "not given" for every field. No language means it is taken from the file
// name, no format means it is chosen by terminal, and no output means standard output.
struct ColourOptions {
    std::string file;
    std::string language;
    std::string format;
    std::string dictionary;
    std::string settings;
    std::string output;
};

// For example {"c", "cpp"} gives "c, cpp"; an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// Standard input is read with the same bound as any stream.
std::vector<uint8_t> readInput(const std::string& file) {
    // "-" is mapped to /dev/stdin so that one reader serves both, with the same size bound.
    return orrin::readFileBytes(file == "-" ? "/dev/stdin" : file);
}

// CLI11 limits --format to the three names, so the fallback is reached only when no format was
// given.
orrin::StyledTextFormat formatFor(const std::string& name, bool colourTerminal) {
    if (name == "html") return orrin::StyledTextFormat::Html;
    if (name == "styles") return orrin::StyledTextFormat::Styles;
    if (name == "ansi") return orrin::StyledTextFormat::Ansi;
    return colourTerminal ? orrin::StyledTextFormat::Ansi : orrin::StyledTextFormat::Styles;
}

// Text with a 0 byte in it is an object file, an image or an archive, not
// source: colouring it would fill a terminal with control characters.
void refuseBinary(std::string_view text, const std::string& name) {
    // A single 0 byte anywhere rejects the whole input.
    if (text.find('\0') != std::string_view::npos)
        throw orrin::cli::CommandError(name + ": binary file, not coloured (it contains 0 bytes)");
}

// A settings file replaces the default environment as a whole. The dictionary is set afterwards on
// whichever environment results, so it applies with or without settings.
std::shared_ptr<orrin::CodeEditEnvironment> environmentFor(const ColourOptions& options) {
    auto environment = std::make_shared<orrin::CodeEditEnvironment>();
    if (!options.settings.empty()) {
        try {
            environment = std::make_shared<orrin::CodeEditEnvironment>(
                orrin::CodeEditEnvironment::settingsFromText(orrin::readFileText(options.settings)));
        } catch (const std::invalid_argument& e) {
            // A parse error in the settings becomes a command error prefixed with the settings
            // file's path.
            throw orrin::cli::CommandError(options.settings + ": " + e.what());
        }
    }
    if (!options.dictionary.empty()) {
        environment->setDictionary(std::make_shared<orrin::WordListDictionary>(
            orrin::WordListDictionary::fromFile(options.dictionary)));
    }
    return environment;
}

void run(const ColourOptions& options, orrin::cli::CommandContext& ctx) {
    // Each path given, whether the file, settings or dictionary, is checked before any is read.
    // Empty ones are skipped.
    for (const std::string* path : {&options.file, &options.settings, &options.dictionary})
        if (!path->empty()) orrin::cli::checkInputFile(*path, orrin::cli::InputKind::Other);
    std::string language = options.language;
    // Standard input has no name to go by, so it is coloured as plain text unless --lang says
    // otherwise.
    if (language.empty())
        language = options.file == "-" ? "text" : orrin::CodeEditParserRegistry::keyForFileName(options.file);

    // The parser is made before the input is read, so an unknown language fails without consuming
    // standard input.
    auto parser = orrin::CodeEditParserRegistry::create(language, environmentFor(options));
    if (!parser) {
        throw orrin::cli::CommandError("unknown language '" + language +
                                       "' (known: " + joined(orrin::CodeEditParserRegistry::keys()) + ")");
    }

    // The bytes are held once; they become code units a piece at a time.
    const std::vector<uint8_t> bytes = readInput(options.file);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    refuseBinary(text, options.file == "-" ? "standard input" : options.file);
    // Colour is considered only when writing to standard output. With -o, an empty --format gives
    // the styles format.
    bool colourTerminal = options.output.empty() && ctx.colour(STDOUT_FILENO);
    orrin::StyledTextFormatter formatter(
        formatFor(options.format, colourTerminal),
        options.file == "-" ? "standard input" : orrin::fileNameOf(options.file));

    // With -o the output goes through an AtomicFileWriter that is committed only after the footer
    // has been written.
    std::optional<orrin::AtomicFileWriter> file;
    if (!options.output.empty()) file.emplace(options.output);
    std::string buffer = formatter.header();
    // Writes the buffer to the file or to standard output, then empties it. The header stays in
    // the buffer until the first flush.
    auto flush = [&] {
        if (file) {
            file->write(buffer);
        } else {
            ctx.out().write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
        buffer.clear();
    };
    orrin::DocumentColourer colourer(*parser, [&](std::u16string_view styledLine) {
        formatter.appendLine(buffer, styledLine);
        // The buffer is flushed once it reaches 1 << 20 = 1,048,576 bytes. This bounds memory for
        // large inputs while keeping each write large.
        if (buffer.size() >= (1u << 20)) flush();
    });
    colourer.colourUtf8(text);
    // The footer joins whatever lines are still buffered, and one final flush writes both.
    buffer += formatter.footer();
    flush();
    if (file) {
        file->commit();
    } else {
        ctx.out().flush();
        // The stream state is checked after the flush, so a write failure on standard output is
        // reported as an error instead of passing silently.
        if (!ctx.out()) throw orrin::cli::CommandError("cannot write standard output");
    }
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    // The options sit in a shared_ptr so that the callback, which runs after setup has returned,
    // reads what CLI11 parsed.
    auto options = std::make_shared<ColourOptions>();
    auto* cmd = app.add_subcommand("colour", "Syntax-colour a source file");
    cmd->add_option("FILE", options->file, "File to colour (\"-\" for standard input)")->required();
    cmd->add_option(
        "--lang", options->language,
        "Language key (default: from the file name): " + joined(orrin::CodeEditParserRegistry::keys()));
    cmd->add_option("--format", options->format,
                    "ansi (terminal colours), html (standalone page) or styles (\"<style> <text>\" per run, "
                    "a blank line after each line); default ansi on a terminal (unless NO_COLOR is set or "
                    "TERM is dumb), otherwise styles")
        ->check(CLI::IsMember({"ansi", "html", "styles"}));
    cmd->add_option("--dictionary", options->dictionary,
                    "Word list (one word per line) for spelling checks in comments");
    cmd->add_option("--settings", options->settings,
                    "Editor settings file, one \"key = value\" per line: \"Text Editor/FIXME Tags\", "
                    "\"Text Editor/ATTENTION Tags\", \"Text Editor/LINT Tags\" (words), "
                    "\"Text Editor/Spell Checking\" (true/false)");
    cmd->add_option("-o,--output", options->output, "Write to this file instead of standard output");
    cmd->callback([options, &ctx] { run(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
