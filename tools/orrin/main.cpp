// The `orrin` program: one subcommand per capability of the core.
#include "Command.h"

#include "base/HException.h"

#include <cstdio>

namespace orrin::cli {
std::vector<CommandSetup>& commandTable() {
    static std::vector<CommandSetup> table;
    return table;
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

}  // namespace

int main(int argc, char** argv) {
    using namespace orrin::cli;
    CLI::App app{"Orrin: the core of an embedded-development environment for 32-bit Arm and RISC-V "
                 "microcontrollers",
                 "orrin"};
    app.set_version_flag("--version", std::string("orrin ") + ORRIN_VERSION);
    app.require_subcommand(1);
    CommandContext context;
    for (auto& setup : commandTable()) setup(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    } catch (const orrin::HException& e) {
        std::fprintf(stderr, "orrin: %s: %s\n", selectedCommandPath(app).c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orrin: %s: %s\n", selectedCommandPath(app).c_str(), e.what());
        return 1;
    }
    return context.exitStatus;
}
