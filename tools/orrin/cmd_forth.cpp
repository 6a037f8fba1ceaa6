// orrin forth: runs Forth files and text, then the interactive console.
#include "Command.h"
#include "InputFile.h"

#include "base/FileUtil.h"
#include "script/forth/FSConsole.h"

#include <unistd.h>
#include <cstdlib>
#include <iostream>

namespace {

// The settings of one run, filled in by the command-line options that `setup` declares and read by
// `runForth`, `runAll` and `runConsole`.
struct ForthOptions {
    std::vector<std::string> files;
    std::vector<std::string> evals;
    std::string argument;
    std::string historyFile;
    bool interactive = false;
};

// The history path when --history is not given. XDG_STATE_HOME is tried first, then HOME; a
// variable that is unset or empty is skipped. With HOME=/home/u and no XDG_STATE_HOME, the path is
// /home/u/.local/state/orrin/forth-history. With neither variable, the path is empty.
std::string defaultHistoryPath() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/orrin/forth-history";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/orrin/forth-history";
    return {};
}

void runConsole(orrin::forth::FSConsole& console, const ForthOptions& options,
                orrin::cli::CommandContext& ctx) {
    std::string history = options.historyFile.empty() ? defaultHistoryPath() : options.historyFile;
    // An empty path means no history is loaded from a file.
    if (!history.empty()) console.loadHistory(history);
    if (!ctx.quiet) console.printBanner();
    orrin::forth::ConsoleLineReader reader(STDIN_FILENO, ctx.out(), &console);
    std::string line;
    // The prompt is "] " while the interpreter is compiling a definition and "> " otherwise. The
    // loop ends when BYE sets `leaving()` or when `readLine` returns false, as at end of input.
    while (!console.leaving() &&
           reader.readLine(console.interpreter().compiling() ? "] " : "> ", line, console.history())) {
        console.enterLine(line);
        try {
            // History is saved after every line, so lines from a session that is cut short are
            // kept. A failed save is only a warning and does not end the console.
            console.saveHistory();
        } catch (const std::exception& e) {
            ctx.err() << "orrin: forth: warning: " << e.what() << '\n';
        }
    }
}

// Runs everything asked for; false (with the console's error) at the first
// failure. BYE stops the run as a success.
bool runAll(orrin::forth::FSConsole& console, const ForthOptions& options, orrin::cli::CommandContext& ctx) {
    // Files run before --eval texts, each list in the order given. A failed run returns
    // `leaving()`: true when BYE stopped it, false for a real error. If BYE already ran, later
    // inputs are skipped and the result is true.
    for (const auto& file : options.files)
        if (console.leaving() || !console.runFile(file)) return console.leaving();
    for (const auto& text : options.evals)
        if (console.leaving() || !console.runText(text, "--eval")) return console.leaving();
    // BYE in the last file or text also keeps the console from starting.
    if (console.leaving()) return true;

    bool nothingGiven = options.files.empty() && options.evals.empty();
    // The console needs a terminal on standard input, and -i when files or texts were given.
    // Without a terminal and with nothing given, standard input is run as a script. Without a
    // terminal, -i alone does nothing more.
    if (::isatty(STDIN_FILENO) && (nothingGiven || options.interactive)) {
        runConsole(console, options, ctx);
    } else if (nothingGiven) {
        // A script on standard input, as from a pipe.
        return console.runText(orrin::readFileText("/dev/stdin"), "<stdin>");
    }
    return true;
}

void runForth(const ForthOptions& options, orrin::cli::CommandContext& ctx) {
    // Every file is checked before any of them runs, so a missing later file stops the command
    // before earlier files produce output.
    for (const auto& file : options.files)
        orrin::cli::checkInputFile(file, orrin::cli::InputKind::ForthSource);
    orrin::forth::FSConsole console(ctx.out(), ctx.err());
    console.interpreter().setStringArgument(options.argument);
    // The `mutable` lambda keeps its own line counter across calls. Lines read from std::cin by
    // the Forth program are therefore numbered 1, 2, 3 and so on, for `readBoundedLine`'s
    // messages.
    console.interpreter().setLineReader([lineNumber = uint64_t(0)](std::string& line) mutable {
        return orrin::readBoundedLine(std::cin, line, ++lineNumber);
    });
    bool ok = runAll(console, options, ctx);
    // The shell's prompt must not land after output that ended inside a line.
    console.finishOutput();
    // The error is thrown only after the output has been finished, so the message starts on a
    // fresh line.
    if (!ok) throw orrin::cli::CommandError(console.lastError());
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    // The options live in a shared_ptr held by the callback. The fields bound to the options stay
    // valid after `setup` returns and until the command runs.
    auto options = std::make_shared<ForthOptions>();
    auto* cmd = app.add_subcommand("forth", "Run Forth files and text, then the interactive console");
    cmd->add_option("FILE", options->files, "Forth source files, run in order");
    cmd->add_option("-e,--eval", options->evals, "Forth text to run after the files (repeatable)");
    cmd->add_option("--arg", options->argument, "The string STRING-ARG pushes");
    cmd->add_option("--history", options->historyFile,
                    "Console history file (default $XDG_STATE_HOME/orrin/forth-history)");
    cmd->add_flag("-i,--interactive", options->interactive,
                  "Enter the console after the files and text (on a terminal)");
    cmd->footer(
        "Without FILE or --eval, the console starts on a terminal; otherwise the script is read "
        "from standard input. BYE (or Ctrl-D on an empty line) leaves the console; in a file or "
        "--eval text, BYE ends the run there.");
    cmd->callback([options, &ctx] { runForth(*options, ctx); });
}

// A namespace-scope object whose construction registers `setup` with the command table.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
