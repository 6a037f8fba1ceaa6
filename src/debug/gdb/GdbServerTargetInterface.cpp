/*
 * Presents a GDB server as a target and as its own memory interface, forwarding run control,
 * registers, breakpoints, memory and flash work to GdbServerTargetInterfaceImpl. The connection
 * settings live in properties, and settings() reads them anew at each connect. applyServerType
 * overwrites those properties with a known server's defaults. connect turns the server's memory
 * map into 32-bit target ranges. Downloads switch to the flash packets when they first write into
 * an erasable range.
 */
#include "debug/gdb/GdbServerTargetInterface.h"

#include "base/HException.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "debug/target/TargetInterfaceHelperFunctions.h"
#include "project/MacroCommand.h"

#include <cstdio>
#include <map>

namespace orrin::gdb {
namespace {

// Property texts for one server type; an empty commandLine clears the command line property.
struct TypeDefaults {
    const char* port;
    const char* reset;
    const char* ignoreChecksum;
    const char* memoryWhileRunning;
    const char* registerAccess;
    const char* commandLine;
};

// Built once on first use; the transparent comparator lets find take any string-like key.
const std::map<std::string, TypeDefaults, std::less<>>& serverTypes() {
    static const std::map<std::string, TypeDefaults, std::less<>> types = {
        {"V-Probe",
         {"2331", "reset", "No", "Yes", "Individual Only",
          "\"$(VProbeDir)/VProbeGDBServerCLExe\" -device \"$(DeviceName)\" -silent"}},
        {"OpenOCD", {"3333", "reset halt", "No", "Yes", "General and Individual", ""}},
        {"ST-LINK", {"61234", "reset", "Yes", "Yes", "General and Individual", ""}},
        {"pyOCD", {"3333", "reset", "No", "No", "General and Individual", ""}},
    };
    return types;
}

// Only these four spellings count as true; "YES" or "on" read as false.
bool yes(const std::string& text) {
    return text == "Yes" || text == "yes" || text == "1" || text == "true";
}

}  // namespace

// The lambdas look up console_ at each call, so a later setConsoleOutput redirects all output.
// Server console text goes out as stream 0, which the default writer sends to stdout like every
// stream except 2. Lines from a started server process go to the target log.
GdbServerTargetInterface::GdbServerTargetInterface(std::string host, int port)
    : TargetInterface("GDB Server"),
      impl_(GdbServerTargetInterfaceImpl::Output{
          [this](std::string_view text) { console_(0, text); },
          [this](int fd, std::string_view text) { console_(fd, text); },
          [this](const std::string& line) { logMessage(line); },
      }) {
    // Flushing after each write keeps console text in the order it arrived.
    console_ = [](int stream, std::string_view text) {
        std::FILE* f = stream == 2 ? stderr : stdout;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
    };
    addProperty({"gdb_server_type", "Custom", "Server type: Custom, V-Probe, OpenOCD, ST-LINK or pyOCD"});
    addProperty({"gdb_server_hostname", "127.0.0.1", "Host"});
    addProperty({"gdb_server_port", "2331", "Port"});
    addProperty({"gdb_server_command_line", "", "GDB Server Command Line"});
    addProperty({"gdb_server_autostart_server", "No", "Auto Start GDB Server"});
    addProperty({"gdb_server_reset_command", "reset", "Reset and Stop Command"});
    addProperty({"gdb_server_ignore_checksum_errors", "No", "Ignore Checksum Errors"});
    addProperty(
        {"gdb_server_allow_memory_access_during_execution", "Yes", "Allow Memory Access During Execution"});
    addProperty({"gdb_server_register_access", "General and Individual",
                 "Register Access: General Only, Individual Only or General and Individual"});
    addProperty({"gdb_server_log_file", "", "Log File"});
    addProperty({"gdb_server_target_xml_file", "", "Target XML File"});
    addProperty({"gdb_server_connect_timeout", "5", "Connect Timeout"});
    addProperty({"gdb_server_read_timeout", "60", "Read Timeout"});
    addProperty({"gdb_server_write_timeout", "60", "Write Timeout"});
    if (!host.empty()) setProperty("gdb_server_hostname", std::move(host));
    setProperty("gdb_server_port", std::to_string(port));
}

GdbServerTargetInterface::~GdbServerTargetInterface() = default;

// Does nothing for "Custom" and leaves gdb_server_type as it was. Otherwise it writes the type and
// six defaults, including the command line, so a previously entered command line is replaced. For
// example, "OpenOCD" sets port 3333 and reset command "reset halt".
void GdbServerTargetInterface::applyServerType(const std::string& type) {
    if (type == "Custom") return;
    auto it = serverTypes().find(type);
    if (it == serverTypes().end()) throw HException("unknown GDB server type " + type);
    const TypeDefaults& d = it->second;
    setProperty("gdb_server_type", type);
    setProperty("gdb_server_port", d.port);
    setProperty("gdb_server_reset_command", d.reset);
    setProperty("gdb_server_ignore_checksum_errors", d.ignoreChecksum);
    setProperty("gdb_server_allow_memory_access_during_execution", d.memoryWhileRunning);
    setProperty("gdb_server_register_access", d.registerAccess);
    setProperty("gdb_server_command_line", d.commandLine);
}

// Port bounds of 1..65535 and timeout bounds of 1..999 are passed to numericProperty. An empty
// hostname falls back to the loopback address.
GdbServerSettings GdbServerTargetInterface::settings() const {
    GdbServerSettings s;
    s.hostname = propertyText("gdb_server_hostname");
    if (s.hostname.empty()) s.hostname = "127.0.0.1";
    s.port = int(numericProperty("gdb_server_port", 1, 65535));
    s.autostartServer = yes(property("gdb_server_autostart_server"));
    // The command line is read and macro-expanded only when autostart is on; otherwise it stays
    // empty.
    if (s.autostartServer) {
        // $(...) macros of the project (install directories, the program)
        // expand as data: a folder or file name never becomes shell syntax.
        s.commandLine = propertyText("gdb_server_command_line");
        // Without helper functions the command line is used exactly as typed.
        if (auto* helpers = helperFunctions())
            s.commandLine = expandForShell(
                s.commandLine, [helpers](std::string_view text) { return helpers->expandMacros(text); });
    }
    s.resetCommand = property("gdb_server_reset_command");
    s.ignoreChecksumErrors = yes(property("gdb_server_ignore_checksum_errors"));
    s.allowMemoryAccessWhileRunning = yes(property("gdb_server_allow_memory_access_during_execution"));
    std::string access = property("gdb_server_register_access");
    // Any text other than these three names throws, which stops connect before any socket is
    // opened.
    if (access == "General Only")
        s.registerAccess = GdbRegisterAccess::GeneralOnly;
    else if (access == "Individual Only")
        s.registerAccess = GdbRegisterAccess::IndividualOnly;
    else if (access == "General and Individual")
        s.registerAccess = GdbRegisterAccess::GeneralAndIndividual;
    else
        throw HException("invalid gdb_server_register_access " + access);
    s.logFile = propertyText("gdb_server_log_file");
    s.targetXmlFile = propertyText("gdb_server_target_xml_file");
    s.connectTimeout = numericProperty("gdb_server_connect_timeout", 1, 999);
    s.readTimeout = numericProperty("gdb_server_read_timeout", 1, 999);
    s.writeTimeout = numericProperty("gdb_server_write_timeout", 1, 999);
    return s;
}

// needsErase_ becomes true as soon as any region of the server's map is flash.
void GdbServerTargetInterface::connect() {
    impl_.connect(settings());
    GdbServerClientLink& link = impl_.link();
    std::vector<TargetMemoryRange> map;
    needsErase_ = false;
    for (const auto& r : link.memoryMap()) {
        // Regions starting above 4 GiB are dropped, and lengths are clipped at the 32-bit
        // boundary: a region at 0xFFFF0000 with 0x20000 bytes keeps 0x10000.
        if (r.start > 0xFFFFFFFFu) continue;
        TargetMemoryRange range;
        range.start = uint32_t(r.start);
        range.length = uint32_t(std::min<uint64_t>(r.length, 0x100000000ull - r.start));
        range.name = r.flash ? "FLASH" : "RAM";
        range.erasable = r.flash;
        range.eraseBlock = uint32_t(r.blockSize);
        needsErase_ = needsErase_ || r.flash;
        map.push_back(range);
    }
    setMemoryMap(std::move(map));
}

void GdbServerTargetInterface::disconnect() {
    impl_.disconnect(false);
}

void GdbServerTargetInterface::detach() {
    impl_.disconnect(true);
}

bool GdbServerTargetInterface::isStopped() {
    return impl_.isStopped();
}

void GdbServerTargetInterface::reset() {
    impl_.reset(property("gdb_server_reset_command"));
}

void GdbServerTargetInterface::go() {
    impl_.go();
}

void GdbServerTargetInterface::stop() {
    impl_.stop(true);
}

void GdbServerTargetInterface::step() {
    impl_.step(true);
}

// Tries type 0 first, then type 1 with the same kind, and throws only when both are refused.
void GdbServerTargetInterface::setBreakpoint(uint64_t address) {
    GdbBreakpoint b{0, address, impl_.breakpointKindAt(address)};
    if (!impl_.setBreakpoint(b) && !impl_.setBreakpoint({1, address, b.kind})) {
        char text[64];
        std::snprintf(text, sizeof text, "cannot set a breakpoint at 0x%08llx",
                      static_cast<unsigned long long>(address));
        throw HException(text);
    }
}

void GdbServerTargetInterface::clearBreakpoint(uint64_t address) {
    for (const auto& existing : impl_.breakpoints()) {
        if (existing.address != address) continue;
        // A copy is taken because clearBreakpoint erases from the very vector being iterated; the
        // loop returns right after, so only the first match is cleared.
        GdbBreakpoint copy = existing;
        impl_.clearBreakpoint(copy);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "no breakpoint at 0x%08llx", static_cast<unsigned long long>(address));
    throw HException(text);
}

bool GdbServerTargetInterface::waitForStop(uint32_t milliseconds) {
    return impl_.link().waitForStop(int64_t(milliseconds), nullptr);
}

// A byteSize above 8 means more than 64 bits; a 65-bit register takes 9 bytes and is refused.
const GdbServerRegister& GdbServerTargetInterface::namedRegister(const std::string& name) {
    const GdbServerRegister* r = impl_.link().registers().find(name);
    if (!r) throw HException("no register " + name);
    if (r->byteSize() > 8) throw HException("register " + r->name + " is wider than 64 bits");
    return *r;
}

uint64_t GdbServerTargetInterface::registerValue(const std::string& name) {
    const GdbServerRegister& r = namedRegister(name);
    std::optional<uint64_t> value = impl_.registerValue(r);
    if (!value) throw HException("register " + r.name + " is unavailable");
    return *value;
}

void GdbServerTargetInterface::setRegisterValue(const std::string& name, uint64_t value) {
    const GdbServerRegister& r = namedRegister(name);
    if (!impl_.setRegisterValue(r, value)) throw HException("cannot write register " + r.name);
}

// Runs only while connected, because abandonFlashDownload works through the link.
void GdbServerTargetInterface::endOperation() {
    // A download that did not finish leaves nothing half-programmed behind.
    if (impl_.isConnected()) impl_.abandonFlashDownload();
}

// Summary lines: the connection and protocol features, the architecture and register count, one
// line per converted memory range, then the run state.
std::vector<std::string> GdbServerTargetInterface::description() {
    std::vector<std::string> out;
    GdbServerClientLink& link = impl_.link();
    const GdbServerSettings& s = impl_.settings();
    char text[256];
    std::snprintf(text, sizeof text, "GDB server %s:%d, packet size %u%s%s", s.hostname.c_str(), s.port,
                  link.packetSize(), link.noAckMode() ? ", no-ack mode" : "",
                  link.vContSupported() ? ", vCont" : "");
    out.push_back(text);
    const auto& regs = link.registers();
    std::string arch = regs.architecture().empty() ? "unknown architecture" : regs.architecture();
    out.push_back(arch + ", " + std::to_string(regs.registers().size()) + " registers");
    // This checks the link's raw map, while the loop below lists the ranges connect kept, so
    // regions above 4 GiB do not appear there.
    if (link.memoryMap().empty()) out.push_back("no memory map");
    for (const auto& r : memoryMap()) {
        // The printed end is inclusive: a range at 0x20000000 of 0x1000 bytes shows
        // 0x20000000-0x20000FFF.
        std::snprintf(text, sizeof text, "%s %s-%s", r.name.c_str(), formatAddress(r.start).c_str(),
                      formatAddress(uint32_t(r.end() - 1)).c_str());
        std::string line = text;
        if (r.eraseBlock) line += ", erase block " + std::to_string(r.eraseBlock) + " bytes";
        out.push_back(line);
    }
    // Exited is reported only for a stopped link.
    out.push_back(link.stopped() ? (link.exited() ? "program exited" : "stopped") : "running");
    return out;
}

// --- memory ------------------------------------------------------------------

bool GdbServerTargetInterface::writeBytes(uint32_t address, uint32_t length, const uint8_t* data) {
    return impl_.writeMemory(address, length, data);
}

bool GdbServerTargetInterface::readBytes(uint32_t address, uint32_t length, uint8_t* data) {
    return impl_.readMemory(address, length, data);
}

// The flash session begins on the first write that lands in an erasable range, and only when the
// server has a map. Later writes use the session until finishDownload ends it.
bool GdbServerTargetInterface::writeForDownload(uint32_t address, uint32_t length, const uint8_t* data) {
    GdbServerClientLink& link = impl_.link();
    if (!impl_.flashDownloadActive() && !link.memoryMap().empty()) {
        const TargetMemoryRange* range = memoryRangeAt(address);
        if (range && range->erasable) impl_.beginFlashDownload();
    }
    return impl_.writeMemory(address, length, data);
}

// Before connect connectedLink is null, and the generic kTransferBlock is used instead.
uint32_t GdbServerTargetInterface::downloadBlockSize() const {
    // Whole packets: a download's speed is its number of round trips.
    const GdbServerClientLink* link = impl_.connectedLink();
    return link ? link->writeChunk() : kTransferBlock;
}

void GdbServerTargetInterface::finishDownload() {
    // Throws only when flash was written and the closing flashDone failed.
    if (!impl_.endFlashDownload()) throw HException("flash programming failed (vFlashDone)");
}

void GdbServerTargetInterface::beginErase() {
    impl_.beginFlashDownload();
}

void GdbServerTargetInterface::endErase() {
    if (!impl_.endFlashDownload()) throw HException("flash erase failed (vFlashDone)");
}

// The implementation works in 64 bits; the reported range is truncated to 32 bits.
bool GdbServerTargetInterface::eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart,
                                          uint32_t* erasedLength) {
    uint64_t start = 0, erased = 0;
    bool ok = impl_.eraseFlash(address, length, &start, &erased);
    if (erasedStart) *erasedStart = uint32_t(start);
    if (erasedLength) *erasedLength = uint32_t(erased);
    return ok;
}

// Erase-all runs in its own flash session. endFlashDownload is called before ok is checked, so the
// session closes even when erasing failed.
bool GdbServerTargetInterface::eraseAll() {
    impl_.beginFlashDownload();
    bool ok = impl_.eraseAllFlash();
    return impl_.endFlashDownload() && ok;
}

void registerGdbTargetKind(StandardTargetInterfaceFactory& factory) {
    factory.registerKind("gdb", "gdb:HOST:PORT", [](const std::string& arguments) {
        std::string host;
        int port = 0;
        parseHostPort(arguments.starts_with(":") ? "127.0.0.1" + arguments : arguments, "gdb", host, port);
        if (port == 0) throw HException("gdb: port 0 is not a server port");
        return std::make_unique<GdbServerTargetInterface>(host, port);
    });
}

}  // namespace orrin::gdb
