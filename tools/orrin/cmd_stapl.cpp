// `orrin stapl`: runs an action of a STAPL program on a target's JTAG chain,
// or lists the program's actions.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "debug/target/TargetInterface.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "script/stapl/STAPLPlayer.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {

using orrin::cli::CommandError;
namespace stapl = orrin::stapl;

// Filled by the CLI11 options in setup. The defines, optional and skip names stay raw strings
// until runStapl uppercases and parses them.
struct StaplOptions {
    std::string file;
    std::string action;
    std::string target;
    bool list = false;
    bool json = false;
    std::vector<std::string> defines;
    std::vector<std::string> optional;
    std::vector<std::string> skip;
};

// Written by the SIGINT handler and polled by the cancelled callback. A volatile sig_atomic_t is
// the type a signal handler may portably write.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C ends the run between statements instead of killing the process
// mid-scan; the previous handler comes back afterwards.
class InterruptGuard {
public:
    // Resets the flag, so a Ctrl-C from an earlier run cannot cancel this one. sigaction stores
    // the handler it replaces in old_.
    InterruptGuard() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &old_);
    }
    ~InterruptGuard() { ::sigaction(SIGINT, &old_, nullptr); }

private:
    // The SIGINT disposition in place before construction, reinstalled by the destructor.
    struct sigaction old_ {};
};

// Each char is cast to unsigned char first, because std::toupper is undefined for negative values
// other than EOF.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits at the first '=', so "width=0x10" gives {"WIDTH", 16}. When there is no '=', substr(0,
// npos) is the whole text, and the npos check rejects it before eq + 1 is used. "=5" is rejected
// for its empty name.
std::pair<std::string, int32_t> parseDefine(const std::string& text) {
    size_t eq = text.find('=');
    std::string name = upper(text.substr(0, eq));
    if (eq == std::string::npos || name.empty())
        throw CLI::ValidationError("--define", "expected NAME=VALUE, got '" + text + "'");
    std::string value = text.substr(eq + 1);
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal.
    long long v = std::strtoll(value.c_str(), &end, 0);
    // A non-NUL *end means trailing characters, and errno catches ERANGE. The range
    // INT32_MIN..UINT32_MAX lets unsigned 32-bit values in: "0xFFFFFFFF" passes and is stored as
    // int32_t -1 through the uint32_t cast.
    if (value.empty() || *end || errno || v < INT32_MIN || v > UINT32_MAX)
        throw CLI::ValidationError("--define", "invalid value '" + value + "' for " + name);
    return {name, int32_t(uint32_t(v))};
}

// A process status holds 8 bits: codes 1-255 are passed as they are, and
// every other non-zero code (256, -1, ...) becomes 255, so that no failing
// program reads as success.
int exitStatusFor(int32_t exitCode) {
    if (exitCode == 0) return 0;
    return exitCode > 0 && exitCode <= 255 ? exitCode : 255;
}

// Prints one line per action, with its quoted description when it has one. Its procedures follow,
// indented four spaces and tagged when OPTIONAL or RECOMMENDED.
void listActions(const stapl::STAPLTree& tree, std::ostream& out) {
    using Kind = stapl::STAPLActionProcedure::Kind;
    for (const auto& action : tree.actions) {
        out << action.name;
        if (!action.description.empty()) out << "  \"" << action.description << '"';
        out << '\n';
        for (const auto& p : action.procedures) {
            out << "    " << p.name;
            if (p.kind == Kind::Optional) out << " (OPTIONAL)";
            if (p.kind == Kind::Recommended) out << " (RECOMMENDED)";
            out << '\n';
        }
    }
}

// Procedure names and the action are uppercased before they reach the player. --list only compiles
// the program, so it needs no target. A run connects the target, then plays the action under an
// InterruptGuard, then maps the result to the exit status.
void runStapl(const StaplOptions& o, orrin::cli::CommandContext& ctx) {
    stapl::STAPLRunOptions options;
    for (const auto& d : o.defines) options.defines.insert(parseDefine(d));
    for (const auto& p : o.optional) options.optional.insert(upper(p));
    for (const auto& p : o.skip) options.skip.insert(upper(p));
    // The log's error and warning lines are always shown; its phase and
    // statistics lines are status.
    bool errorShown = false;
    // Records whether any error or warning line was logged, so the default case below does not
    // repeat a message the log already showed.
    options.log = [&ctx, &errorShown](const std::string& line) {
        bool problem =
            line.find(": error: ") != std::string::npos || line.find(": warning: ") != std::string::npos;
        errorShown |= problem;
        (problem ? ctx.err() : ctx.status()) << line << '\n';
    };
    // With --json, printed lines and exported values are gathered into the
    // document instead.
    orrin::cli::Json printed = orrin::cli::Json::array();
    orrin::cli::Json exported = orrin::cli::Json::object();
    // Captures printed and exported by reference. The player calls it only during run, while those
    // locals are alive.
    options.print = [&](const std::string& line) {
        if (o.json)
            printed.push_back(line);
        else
            ctx.out() << line << '\n';
    };
    options.exportValue = [&](const std::string& key, const std::string& value) {
        if (o.json)
            exported[key] = value;
        else
            ctx.out() << key << '=' << value << '\n';
    };
    // Polls the flag set by onInterrupt, so a Ctrl-C ends the run as Cancelled.
    options.cancelled = [] { return interrupted != 0; };
    orrin::cli::checkInputFile(o.file, orrin::cli::InputKind::StaplProgram);
    stapl::STAPLPlayer player(options);

    if (o.list) {
        // A compile failure gives status 1 and lists nothing.
        if (!player.compileFile(o.file)) {
            ctx.exitStatus = 1;
            return;
        }
        listActions(player.tree(), ctx.out());
        return;
    }
    // Only a run needs --target; --list returned above.
    if (o.target.empty()) throw CLI::RequiredError("--target");

    orrin::StandardTargetInterfaceFactory factory;
    std::unique_ptr<orrin::TargetInterface> target = factory.create(o.target);
    target->connect();
    // Installed after connect, so a Ctrl-C during connect still ends the process. The guard keeps
    // its handler until the function returns.
    InterruptGuard guard;
    stapl::STAPLRunResult result = player.run(*target, o.file, upper(o.action));
    // Flushes the program's PRINT and EXPORT output before the target is disconnected.
    ctx.out().flush();
    target->disconnect();
    if (o.json) {
        // Indexed by int(result.status), so the order must match the Status enumerators: Success,
        // compilation failed, failed, cancelled.
        static const char* const kStatus[] = {"success", "compilation failed", "failed", "cancelled"};
        const char* meaning = stapl::exitCodeDescription(result.exitCode);
        orrin::cli::printJson(
            ctx.out(), {{"file", o.file},
                        {"action", upper(o.action)},
                        {"status", kStatus[int(result.status)]},
                        {"exit_code", result.status == stapl::STAPLRunResult::Status::Success
                                          ? orrin::cli::Json(result.exitCode)
                                          : orrin::cli::Json(nullptr)},
                        {"exit_meaning", meaning && result.status == stapl::STAPLRunResult::Status::Success
                                             ? orrin::cli::Json(meaning)
                                             : orrin::cli::Json(nullptr)},
                        {"message", result.message.empty() ? orrin::cli::Json(nullptr)
                                                           : orrin::cli::Json(result.message)},
                        {"printed", std::move(printed)},
                        {"exported", std::move(exported)},
                        {"statements", result.statistics.statements},
                        {"scanned_bits", result.statistics.scannedBits},
                        {"clock_cycles", result.statistics.clockCycles}});
    }
    // Success passes the program's code through exitStatusFor. Cancelled gives 130, which is 128
    // plus SIGINT's 2. Every other status gives 1.
    switch (result.status) {
        case stapl::STAPLRunResult::Status::Success:
            ctx.exitStatus = exitStatusFor(result.exitCode);
            break;
        case stapl::STAPLRunResult::Status::Cancelled:
            ctx.exitStatus = 130;
            break;
        default:
            // A refusal before the program was read is a plain log line.
            if (!errorShown && !result.message.empty())
                ctx.err() << "orrin: stapl: " << result.message << '\n';
            ctx.exitStatus = 1;
            break;
    }
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    // Held by shared_ptr because the callback runs after setup returns and must still reach the
    // parsed values.
    auto options = std::make_shared<StaplOptions>();
    auto* cmd = app.add_subcommand("stapl", "Run an action of a STAPL (JTAG test and programming) program");
    cmd->add_option("FILE", options->file, "The STAPL program (.stp, .jam)")->required();
    cmd->add_option("-a,--action", options->action, "The ACTION to run (default: the only one)");
    cmd->add_option("-t,--target", options->target,
                    "Target interface with a JTAG chain, e.g. jtag-sim[:DEVICE;...]");
    cmd->add_flag("--json", options->json,
                  "Print one JSON document: status, exit code, printed lines, exported values, scan counts");
    cmd->add_flag("-l,--list", options->list, "List the actions and their procedures, run nothing");
    cmd->add_option("-D,--define", options->defines, "Initial value of a variable, NAME=VALUE (repeatable)");
    cmd->add_option("--optional", options->optional, "Also run this OPTIONAL procedure (repeatable)");
    cmd->add_option("--skip", options->skip, "Leave out this RECOMMENDED procedure (repeatable)");
    cmd->footer(
        "PRINT text and EXPORT values (KEY=VALUE) go to standard output; the log goes to standard error "
        "(its error and warning lines even under --quiet). The exit status is the program's exit code (0 "
        "success, 11 verify failure, ...; a code outside 0-255 gives 255); 1 when the "
        "program does not compile or stops with an error; 130 when interrupted.");
    cmd->callback([options, &ctx] { runStapl(*options, ctx); });
}

// A namespace-scope object, so setup is registered during static initialisation.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
