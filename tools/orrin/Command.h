// The command table of the `orrin` program.
//
// Every subcommand lives in its own file and registers itself with a static
// CommandRegistration, for example:
//
//   namespace {
//   void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
//       auto* cmd = app.add_subcommand("hello", "Say hello");
//       cmd->callback([&ctx] { ctx.out() << "hello\n"; });
//   }
//   orrin::cli::CommandRegistration reg(setup);
//   }
//
// A callback reports failure by throwing orrin::cli::CommandError (exit 1),
// or UsageError (exit 2) for options that do not fit together;
// HException and other std::exception are caught in main and reported the
// same way, as "orrin: <command>: <message>".
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrin::cli {

class CommandContext {
public:
    // Data: what a user redirects into a file or a pipe.
    std::ostream& out() { return std::cout; }
    // Errors and warnings: always shown.
    std::ostream& err() { return std::cerr; }
    // Status lines ("wrote ...", progress, counts): standard error, so that
    // `orrin ... > file` captures only data, and silent under --quiet.
    std::ostream& status() { return quiet ? silent_ : std::cerr; }

    // Set by --quiet, which every command accepts.
    bool quiet = false;
    // Set by --color=auto|always|never, which every command accepts.
    std::string colourChoice = "auto";
    // Whether text written to `fd` (standard output or error) is coloured:
    // always or never as chosen, else as colourWanted tells.
    bool colour(int fd) const;
    // The exit status a command wants when it completes without throwing
    // (for example 1 when a report contains errors).
    int exitStatus = 0;

private:
    // A stream without a buffer: everything written to it is dropped.
    std::ostream silent_{nullptr};
};

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line the option parser accepts but the command cannot use
// (options that need or exclude each other): exit status 2 with a pointer to
// --help, like the parser's own usage errors.
class UsageError : public CommandError {
public:
    using CommandError::CommandError;
};

// Whether output to `fd` may carry colour escapes: only on a terminal, and
// never when NO_COLOR is set (to anything but "") or TERM is "dumb".
bool colourWanted(int fd);

using CommandSetup = std::function<void(CLI::App&, CommandContext&)>;

std::vector<CommandSetup>& commandTable();

struct CommandRegistration {
    explicit CommandRegistration(CommandSetup setup) { commandTable().push_back(std::move(setup)); }
};

}  // namespace orrin::cli
