/*
 * Turns a target description of the form KIND:ARGUMENTS into a TargetInterface. It looks KIND up
 * in a list of registered kinds and passes the rest of the text to that kind's creator. The
 * constructor registers three built-in kinds, and each one parses its own arguments. Registering a
 * name that already exists replaces that entry in place. create throws HException, listing every
 * usage string, when no kind matches.
 */
#include "debug/target/TargetInterfaceFactory.h"

#include "base/HException.h"
#include "debug/target/JTAGSimTargetInterface.h"
#include "debug/target/SerialLoaderTargetInterface.h"
#include "debug/target/TargetNumbers.h"
#include "debug/target/TcpLoaderTargetInterface.h"

namespace orrin {
namespace {

// Bounds the number by max through parseTargetNumber. out is written only on success, so a
// caller's default, such as a baud rate, survives a failed parse.
bool parseDecimal(const std::string& text, unsigned long max, unsigned long& out) {
    std::optional<uint64_t> value = parseTargetNumber(text, max);
    if (value) out = static_cast<unsigned long>(*value);
    return value.has_value();
}

}  // namespace

void parseHostPort(const std::string& text, const char* what, std::string& host, int& port) {
    // rfind splits at the last colon, so colons inside an IPv6 host stay with the host:
    // "[::1]:4000" gives host "[::1]" and port text "4000". colon == 0 rejects an empty host such
    // as ":4000".
    size_t colon = text.rfind(':');
    unsigned long value = 0;
    if (colon == std::string::npos || colon == 0 || !parseDecimal(text.substr(colon + 1), 65535, value))
        throw HException(std::string(what) + ": expected HOST:PORT, got '" + text + "'");
    host = text.substr(0, colon);
    // Brackets are removed only when something lies between them: "[::1]" becomes "::1", while
    // "[]" (size 2) is kept as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // value was bounded to 65535 above, so it always fits in an int.
    port = int(value);
}

StandardTargetInterfaceFactory::StandardTargetInterfaceFactory() {
    registerKind("loader-tcp", "loader-tcp:HOST:PORT", [](const std::string& arguments) {
        std::string host;
        int port = 0;
        parseHostPort(arguments, "loader-tcp", host, port);
        return std::make_unique<TcpLoaderTargetInterface>(host, port);
    });
    // The last colon splits off an optional baud rate. "/dev/ttyUSB0:9600" gives device
    // "/dev/ttyUSB0" and baud 9600. Text with no colon is taken whole as the device at 115200
    // baud. A baud of 0 or one above 4000000 throws.
    registerKind("loader-serial", "loader-serial:DEVICE[:BAUD]", [](const std::string& arguments) {
        std::string device = arguments;
        unsigned long baud = 115200;
        size_t colon = arguments.rfind(':');
        if (colon != std::string::npos) {
            if (!parseDecimal(arguments.substr(colon + 1), 4000000, baud) || baud == 0)
                throw HException("loader-serial: invalid baud rate '" + arguments.substr(colon + 1) + "'");
            device = arguments.substr(0, colon);
        }
        // Catches a bare "loader-serial" (empty arguments) and ":9600", where nothing comes before
        // the colon.
        if (device.empty()) throw HException("loader-serial: expected DEVICE[:BAUD]");
        return std::make_unique<SerialLoaderTargetInterface>(device, uint32_t(baud));
    });
    // The arguments may be empty (plain "jtag-sim") and go to parseJTAGChain unchanged.
    registerKind("jtag-sim", "jtag-sim[:DEVICE[;DEVICE]...]", [](const std::string& arguments) {
        return std::make_unique<JTAGSimTargetInterface>(parseJTAGChain(arguments));
    });
}

void StandardTargetInterfaceFactory::registerKind(std::string kind, std::string usage, Creator creator) {
    // Replacing an entry in place keeps the kind's position, so usages() and the error text in
    // create keep their order.
    for (auto& k : kinds_) {
        if (k.name == kind) {
            k = {std::move(kind), std::move(usage), std::move(creator)};
            return;
        }
    }
    kinds_.push_back({std::move(kind), std::move(usage), std::move(creator)});
}

std::unique_ptr<TargetInterface> StandardTargetInterfaceFactory::create(const std::string& description) {
    // Unlike parseHostPort, this splits at the first colon, so the arguments keep every later
    // colon. "loader-tcp:[::1]:4000" gives kind "loader-tcp" and arguments "[::1]:4000". With no
    // colon, the whole description is the kind and the arguments are empty.
    size_t colon = description.find(':');
    std::string kind = description.substr(0, colon);
    std::string arguments = colon == std::string::npos ? std::string() : description.substr(colon + 1);
    for (const auto& k : kinds_)
        if (k.name == kind) return k.creator(arguments);
    std::string known;
    // Joins the usage strings with ", " to name every accepted form in the message.
    for (const auto& u : usages()) known += (known.empty() ? "" : ", ") + u;
    throw HException("unknown target '" + description + "' (use " + known + ")");
}

std::vector<std::string> StandardTargetInterfaceFactory::usages() const {
    std::vector<std::string> out;
    for (const auto& k : kinds_) out.push_back(k.usage);
    return out;
}

}  // namespace orrin
