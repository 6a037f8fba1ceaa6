// orrin terminal DEVICE|HOST:PORT: a plain terminal for a target's serial or
// TCP output.
#include "Command.h"

#include "base/HException.h"
#include "base/TerminalMode.h"
#include "debug/links/HSerialLink.h"
#include "debug/links/LinkTerminal.h"

#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Holds the parsed command line; setup fills it through a shared pointer that the callback keeps
// alive, and the initial values here are the defaults that capture_default_str shows in help.
struct TerminalOptions {
    std::string address;
    uint32_t baud = 115200;
    int dataBits = 8;
    std::string parity = "none";
    int stopBits = 1;
    std::string flow = "none";
    std::string logPath;
    bool logTimestamps = false;
    // Zero means the session never quits for lack of output; writeTimeoutMs uses zero the same
    // way.
    int idleExitMs = 0;
    int writeTimeoutMs = 5000;
    uint32_t connectTimeout = 5;
    // Empty when the option was not given, which modemLine turns into Keep so the line is left as
    // the port opened it.
    std::string dtr;
    std::string rts;
    std::string eolOut = "keep";
    std::string eolIn = "keep";
    bool echo = false;
};

// The keys match the --eol-out and --eol-in check lists, so the at() lookups in runTerminal find
// every value the parser accepts.
const std::map<std::string, orrin::LineEndMap> kLineEndMaps{{"keep", orrin::LineEndMap::Keep},
                                                            {"cr", orrin::LineEndMap::CR},
                                                            {"lf", orrin::LineEndMap::LF},
                                                            {"crlf", orrin::LineEndMap::CRLF}};

// Maps the option text to a line state: empty gives Keep, "on" gives On, and any other text gives
// Off, though the parser lets through only "on" and "off".
orrin::ModemLine modemLine(const std::string& setting) {
    if (setting.empty()) return orrin::ModemLine::Keep;
    return setting == "on" ? orrin::ModemLine::On : orrin::ModemLine::Off;
}

// Raw keys for the session (Ctrl-C goes to the target), with line ends
// still turned into CR LF on output.
void rawKeys(termios& settings) {
    ::cfmakeraw(&settings);
    // cfmakeraw clears output processing, so it is turned back on with newline-to-CR-LF mapping.
    settings.c_oflag |= OPOST | ONLCR;
}

// Builds the serial settings, opens the optional log, opens the link, then runs a LinkTerminal
// with standard input in raw mode until the session returns; an HException from the session
// becomes a CommandError prefixed with the address.
void runTerminal(const TerminalOptions& o, orrin::cli::CommandContext& ctx) {
    using orrin::HSerialLink;
    // Mirrors the --parity and --flow check lists, so at() finds every accepted name.
    static const std::map<std::string, int> parities{{"none", HSerialLink::ParityNone},
                                                     {"even", HSerialLink::ParityEven},
                                                     {"odd", HSerialLink::ParityOdd}};
    static const std::map<std::string, int> flows{{"none", HSerialLink::FlowNone},
                                                  {"soft", HSerialLink::FlowSoftware},
                                                  {"hard", HSerialLink::FlowHardware}};
    orrin::SerialSettings serial;
    serial.baudRate = o.baud;
    serial.dataBits = o.dataBits;
    serial.parity = parities.at(o.parity);
    // The stored value is not the count itself: --stop-bits 2 stores 1 and --stop-bits 1 stores 0.
    serial.stopBits = o.stopBits == 2 ? 1 : 0;
    serial.flowControl = flows.at(o.flow);

    // The log first: a bad log path should fail before the port is touched.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, &std::fclose);
    if (!o.logPath.empty()) {
        // Append in binary, so an existing log is extended and bytes are written as received.
        log.reset(std::fopen(o.logPath.c_str(), "ab"));
        // errno still holds the reason fopen failed, since nothing runs between the two calls.
        if (!log) throw orrin::cli::CommandError("cannot open " + o.logPath + ": " + std::strerror(errno));
    }
    // The connect timeout is in seconds; the modem-line settings apply once the port is open.
    auto link = orrin::openLink(o.address, serial, o.connectTimeout, modemLine(o.dtr), modemLine(o.rts));
    orrin::LinkTerminal::Options options;
    // The terminal only borrows the stream; log is declared before the link and the terminal, so
    // the file is closed last, after the session has ended.
    options.log = log.get();
    options.logTimestamps = o.logTimestamps;
    options.idleExitMs = o.idleExitMs;
    options.writeTimeoutMs = o.writeTimeoutMs;
    options.sendLineEnds = kLineEndMaps.at(o.eolOut);
    options.receiveLineEnds = kLineEndMaps.at(o.eolIn);
    options.localEcho = o.echo;
    // Declared after the link, so it is destroyed before the link; the banners and the error line
    // end below are printed only while active() is true.
    orrin::TerminalModeGuard raw(0, rawKeys);
    // The raw terminal needs CR LF; the banner lines are status.
    if (raw.active())
        ctx.status() << "--- connected to " << o.address << "; Ctrl-] quits ---\r\n" << std::flush;
    // Only the session is wrapped; errors from opening the log or the link reach main unchanged.
    try {
        orrin::LinkTerminal(*link, options).run();
    } catch (const orrin::HException& e) {
        // Target output may have left the cursor mid-line, so the error starts on a fresh line.
        if (raw.active()) ctx.err() << "\r\n";
        // For example, a failure on /dev/ttyACM0 reads "/dev/ttyACM0: " followed by the
        // exception's message.
        throw orrin::cli::CommandError(o.address + ": " + e.message());
    }
    // Reached only when run() returns normally; the error path skips this banner.
    if (raw.active()) ctx.status() << "\r\n--- disconnected ---\r\n" << std::flush;
}

// Called through the registration below; the options live in a shared pointer because the callback
// runs after setup has returned.
void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto o = std::make_shared<TerminalOptions>();
    auto* cmd = app.add_subcommand("terminal",
                                   "Plain terminal on a serial port or TCP port: standard input goes to the "
                                   "target, its output to standard output");
    // The same text is handed to openLink, which takes either a device path or HOST:PORT.
    cmd->add_option("ADDRESS", o->address, "Serial device (/dev/ttyACM0) or HOST:PORT")->required();
    cmd->add_option("--baud", o->baud, "Baud rate (serial)")->capture_default_str();
    cmd->add_option("--data-bits", o->dataBits, "Data bits: 5, 6, 7 or 8")
        ->check(CLI::IsMember({5, 6, 7, 8}))
        ->capture_default_str();
    cmd->add_option("--parity", o->parity, "none, even or odd")
        ->check(CLI::IsMember({"none", "even", "odd"}))
        ->capture_default_str();
    cmd->add_option("--stop-bits", o->stopBits, "1 or 2")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    cmd->add_option("--flow", o->flow, "Flow control: none, soft or hard")
        ->check(CLI::IsMember({"none", "soft", "hard"}))
        ->capture_default_str();
    // No default is captured, so dtr stays empty unless the option is given.
    cmd->add_option("--dtr", o->dtr, "Raise (on) or drop (off) the DTR line once the port is open (serial)")
        ->check(CLI::IsMember({"on", "off"}));
    cmd->add_option("--rts", o->rts, "Raise (on) or drop (off) the RTS line once the port is open (serial)")
        ->check(CLI::IsMember({"on", "off"}));
    cmd->add_option("--eol-out", o->eolOut,
                    "Line ends typed (CR, LF or CR LF) are sent as: keep, cr, lf or crlf")
        ->check(CLI::IsMember({"keep", "cr", "lf", "crlf"}))
        ->capture_default_str();
    cmd->add_option("--eol-in", o->eolIn,
                    "Line ends received (CR, LF or CR LF) are shown and logged as: keep, cr, lf or crlf")
        ->check(CLI::IsMember({"keep", "cr", "lf", "crlf"}))
        ->capture_default_str();
    cmd->add_flag("--echo", o->echo, "Show what is typed (local echo)");
    cmd->add_option("--log", o->logPath, "Append everything the target sends to this file");
    cmd->add_flag("--log-timestamps", o->logTimestamps,
                  "Start each line of the log with the local date and time, to the millisecond");
    cmd->add_option("--idle-exit", o->idleExitMs,
                    "Quit after this many milliseconds without output (0: never)")
        ->capture_default_str();
    cmd->add_option(
           "--write-timeout", o->writeTimeoutMs,
           "Fail when the target takes no byte of what is sent for this many milliseconds (0: never)")
        ->capture_default_str();
    cmd->add_option("--connect-timeout", o->connectTimeout, "Seconds to keep retrying a TCP connection")
        ->capture_default_str();
    // Runs after parsing, with every option stored into o.
    cmd->callback([o, &ctx] { runTerminal(*o, ctx); });
}

// A namespace-scope object, so setup is registered before main runs.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
