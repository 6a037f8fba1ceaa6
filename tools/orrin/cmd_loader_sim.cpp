// `orrin loader-sim`: a loader target in software, served over TCP or a
// pseudo-terminal until killed, so that downloads can be tried and tested
// without a board.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "debug/target/LoaderSimulator.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "objfile/ElfDwarfLoadFileFactory.h"

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using orrin::cli::CommandError;
using orrin::cli::UsageError;

// Written only by onSignal and read only through the stop lambda; being volatile and of type
// sig_atomic_t makes the handler's write and the loop's read well defined.
volatile std::sig_atomic_t stopSignal = 0;

// Runs for SIGTERM and SIGINT. It only raises the flag, so the serve loop can notice it through
// the stop callback and return normally, which lets run() still write --dump afterwards.
void onSignal(int) {
    stopSignal = 1;
}

// Filled in by CLI11 while the command line is parsed, then read once by run(); setup holds it in
// a shared_ptr so the callback still sees the parsed values.
struct SimOptions {
    std::string tcp;
    bool pty = false;
    std::vector<std::string> memories;
    std::string image;
    std::string dump;
    uint32_t busy = 0;
    std::string badTag;
    uint64_t dropAfter = 0;
    bool bigEndian = false;
    bool json = false;
};

// Exactly one transport is required. Both sides of the comparison are true when neither option is
// given, and both are false when both are given, so either case throws. For example, --tcp 9000
// alone compares false with true and passes.
void run(const SimOptions& options, orrin::cli::CommandContext& ctx) {
    if (options.tcp.empty() == !options.pty)
        throw UsageError("give exactly one of --tcp HOST:PORT and --pty");
    // Each --memory string is parsed here, before the simulator exists, so a bad one fails as an
    // error before anything starts to listen.
    orrin::LoaderSimulator::Options simOptions;
    for (const auto& m : options.memories)
        simOptions.memories.push_back(orrin::LoaderSimulator::parseMemory(m));
    simOptions.busy = options.busy;
    simOptions.dropAfter = options.dropAfter;
    simOptions.bigEndian = options.bigEndian;
    // An empty --bad-tag means no command is answered with a wrong tag. A non-empty one must name
    // a command that commandFromName knows, or the command stops with a usage error.
    if (!options.badTag.empty()) {
        simOptions.badTagCommand = orrin::loader::commandFromName(options.badTag);
        if (!simOptions.badTagCommand)
            throw UsageError(
                "unknown command '" + options.badTag +
                "' for --bad-tag (connect, disconnect, write, read, erase, erase-all, checksum, info, "
                "control or 1-9)");
    }
    // simOptions is moved into the simulator and is not read again.
    orrin::LoaderSimulator simulator(std::move(simOptions));
    // The load file's type is taken from its name, and a file without addresses is rejected before
    // loadImage is called.
    if (!options.image.empty()) {
        orrin::cli::checkInputFile(options.image, orrin::cli::InputKind::LoadFile);
        auto factory = orrin::makeStandardLoadFileFactory();
        auto key = factory->typeFromFileName(options.image);
        if (!key) throw CommandError("cannot tell the type of " + options.image + " from its name");
        auto image = factory->open(options.image, *key);
        if (!image->hasAddressInformation())
            throw CommandError(options.image +
                               " carries no addresses; convert it with orrin load convert first");
        simulator.loadImage(*image);
    }

    // Zero-initialising the sigaction leaves sa_flags at 0 and sa_mask empty. SIGPIPE is ignored,
    // so a write to a peer that has gone away returns an error instead of ending the process
    // before --dump.
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    auto stop = [] { return stopSignal != 0; };

    // The device or address line is flushed before serving, because run() blocks and a script
    // reading stdout must get that line first.
    if (options.pty) {
        orrin::LoaderSimulatorPty pty;
        if (options.json)
            orrin::cli::printJson(ctx.out(), {{"pty", pty.device()}});
        else
            ctx.out() << "pty " << pty.device() << '\n';
        ctx.out().flush();
        pty.run(simulator, stop);
    } else {
        std::string host;
        int port = 0;
        orrin::parseHostPort(
            options.tcp.find(':') == std::string::npos ? "127.0.0.1:" + options.tcp : options.tcp, "--tcp",
            host, port);
        orrin::LoaderSimulatorTcpServer server(host, port);
        if (options.json)
            orrin::cli::printJson(ctx.out(), {{"host", server.host()}, {"port", server.port()}});
        else
            ctx.out() << "listening on " << server.host() << ':' << server.port() << '\n';
        ctx.out().flush();
        server.run(simulator, stop);
    }
    // Reached only after run() returns through the stop callback, so the memories are dumped as
    // they stand when the signal arrives.
    if (!options.dump.empty()) simulator.dump(options.dump);
}

// The callback copies the options pointer, so the parsed values outlive setup; ctx is captured by
// reference and must outlive the CLI app.
void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<SimOptions>();
    auto* cmd =
        app.add_subcommand("loader-sim", "Serve a simulated loader target over TCP or a pseudo-terminal");
    cmd->add_option("--tcp", options->tcp,
                    "Listen on HOST:PORT (PORT alone: 127.0.0.1; port 0 picks a free one)");
    cmd->add_flag("--pty", options->pty, "Serve on a new pseudo-terminal (its device is printed)");
    cmd->add_option("--memory", options->memories,
                    "KIND:START:SIZE[:BLOCK], KIND flash, eeprom or ram (repeatable, at most 3; default "
                    "flash:0x0:256K:4K and ram:0x20000000:64K)");
    cmd->add_option("--image", options->image, "Load file programmed into the memories at start");
    cmd->add_option("--dump", options->dump, "Write the memories to this load file at exit (.srec, .hex)");
    cmd->add_flag("--big-endian", options->bigEndian, "Report a big-endian target");
    cmd->add_option("--busy", options->busy, "Answer the first N connect requests with busy");
    cmd->add_option("--bad-tag", options->badTag, "Answer this command (name or number) with a wrong tag");
    cmd->add_option("--drop-after", options->dropAfter,
                    "Drop the link once BYTES request bytes have arrived (once; a pty goes silent instead)");
    cmd->add_flag("--json", options->json,
                  "Print the address as one JSON line, {\"host\", \"port\"} or {\"pty\"}");
    cmd->footer(
        "Prints \"listening on HOST:PORT\" or \"pty DEVICE\" first, then serves one connection after another "
        "until killed (SIGTERM or SIGINT writes --dump before exiting).");
    cmd->callback([options, &ctx] { run(*options, ctx); });
}

// Constructing this object at namespace scope hands setup to CommandRegistration, so no central
// list has to name the command.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
