// The `orrin` program: one subcommand per capability of the core.
#include "Command.h"

#include "base/HException.h"
#include "base/Process.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace orrin::cli {
std::vector<CommandSetup>& commandTable() {
    static std::vector<CommandSetup> table;
    return table;
}

bool colourWanted(int fd) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return ::isatty(fd) && !(noColour && *noColour) && !(term && std::string_view(term) == "dumb");
}
bool CommandContext::colour(int fd) const {
    if (colourChoice == "always") return true;
    if (colourChoice == "never") return false;
    return colourWanted(fd);
}
}  // namespace orrin::cli

namespace {

// The name of the subcommand that was run, for error messages.
std::string selectedCommandPath(const CLI::App& app) {
    std::string path;
    const CLI::App* current = &app;
    while (true) {
        auto selected = current->get_subcommands();
        if (selected.empty()) break;
        current = selected.front();
        if (!path.empty()) path += ' ';
        path += current->get_name();
    }
    return path;
}

size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t substitution = diagonal + (a[i - 1] != b[j - 1]);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row[b.size()];
}

// The commands a mistyped name most likely meant: those within two edits,
// or that start with what was typed.
std::vector<std::string> nearestCommands(const CLI::App& app, std::string_view typed) {
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& name = command->get_name();
        size_t distance = editDistance(typed, name);
        if (distance <= 2 || (typed.size() >= 2 && name.starts_with(typed)))
            ranked.emplace_back(distance, name);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> names;
    for (auto& [distance, name] : ranked) names.push_back(name);
    return names;
}

// A first argument that is no option and no command gets its own message, with
// the nearest commands, instead of the parser's generic complaint.
bool reportUnknownCommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->check_name(argv[1])) return false;
    }
    std::string message = std::string("orrin: unknown command '") + argv[1] + "'";
    std::vector<std::string> nearest = nearestCommands(app, argv[1]);
    for (size_t i = 0; i < nearest.size() && i < 3; ++i)
        message += (i ? ", '" : "; did you mean '") + nearest[i] + "'";
    if (!nearest.empty()) message += "?";
    std::fprintf(stderr, "%s\nRun 'orrin --help' for the list of commands.\n", message.c_str());
    return true;
}

// Every command, however deep, accepts --quiet (and -q where the command has
// not taken that letter), so scripts can silence status lines uniformly.
void addQuietFlags(CLI::App& command, bool& quiet) {
    auto subcommands = command.get_subcommands([](const CLI::App*) { return true; });
    for (CLI::App* sub : subcommands) addQuietFlags(*sub, quiet);
    if (command.get_parent() == nullptr || command.get_option_no_throw("--quiet")) return;
    std::string names = command.get_option_no_throw("-q") ? "--quiet" : "-q,--quiet";
    command.add_flag(names, quiet, "Print no status lines, only data and errors");
}

// Short options that changed letter so that each letter means one thing in
// every command. The old spelling still works for a release, with a warning.
struct RenamedOption {
    std::string_view command;
    std::string_view subcommand;  // empty: the command itself
    std::string_view old;
    std::string_view now;
};
constexpr RenamedOption kRenamedOptions[] = {
    {"target", "", "-c", "-e"},           // -c is --config elsewhere
    {"project", "get", "-t", "--trace"},  // -t is --target elsewhere
};

// Rewrites the old spellings in place, warning once for each.
void renameOldOptions(int argc, char** argv) {
    for (const RenamedOption& renamed : kRenamedOptions) {
        if (argc < 2 || argv[1] != renamed.command) continue;
        int first = 2;
        if (!renamed.subcommand.empty()) {
            if (argc < 3 || argv[2] != renamed.subcommand) continue;
            first = 3;
        }
        bool warned = false;
        for (int i = first; i < argc && std::string_view(argv[i]) != "--"; ++i) {
            if (argv[i] != renamed.old) continue;
            argv[i] = const_cast<char*>(renamed.now.data());
            if (!warned)
                std::fprintf(stderr, "orrin: %s: warning: %s is now spelled %s\n", argv[1],
                             std::string(renamed.old).c_str(), std::string(renamed.now).c_str());
            warned = true;
        }
    }
}

// Usage errors name the command, like every other error, and exit 2.
int reportUsageError(const CLI::App& app, const char* message) {
    std::string command = selectedCommandPath(app);
    std::fprintf(stderr, "orrin: %s%s%s\nRun 'orrin %s%s--help' for usage.\n", command.c_str(),
                 command.empty() ? "" : ": ", message, command.c_str(), command.empty() ? "" : " ");
    return 2;
}

// Every command accepts --color, for the diagnostics and status it prints.
void addColourOptions(CLI::App& command, std::string& choice) {
    for (CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
        addColourOptions(*sub, choice);
    if (command.get_parent() == nullptr || command.get_option_no_throw("--color")) return;
    command
        .add_option("--color", choice,
                    "Colour: auto (on a terminal, unless NO_COLOR is set), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orrin::cli;
    CLI::App app{
        "Orrin: the core of an embedded-development environment for 32-bit Arm and RISC-V "
        "microcontrollers",
        "orrin"};
    app.set_version_flag("--version", std::string("orrin ") + ORRIN_VERSION);
    app.require_subcommand(1);
    CommandContext context;
    for (auto& setup : commandTable()) setup(app, context);
    addQuietFlags(app, context.quiet);
    addColourOptions(app, context.colourChoice);
    // Ctrl-C or SIGTERM leaves no temporary files and no orphaned children.
    orrin::installTerminationCleanup();

    if (reportUnknownCommand(app, argc, argv)) return 2;
    renameOldOptions(argc, argv);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return reportUsageError(app, e.what());
    } catch (const UsageError& e) {
        return reportUsageError(app, e.what());
    } catch (const orrin::HException& e) {
        std::fprintf(stderr, "orrin: %s: %s\n", selectedCommandPath(app).c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orrin: %s: %s\n", selectedCommandPath(app).c_str(), e.what());
        return 1;
    }
    return context.exitStatus;
}
