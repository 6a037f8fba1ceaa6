// What a GDB-server target delegates to: it starts the server when asked,
// connects, runs the handshake, and adds the flash-download state and the
// breakpoint records to the client's operations.
#pragma once

#include "debug/gdb/GdbServerClientLink.h"
#include "debug/gdb/GdbServerProcess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orrin::gdb {

struct GdbServerSettings {
    std::string hostname = "127.0.0.1";
    int port = 2331;
    std::string commandLine;  // macros already expanded
    bool autostartServer = false;
    std::string resetCommand = "reset";
    bool ignoreChecksumErrors = false;
    bool allowMemoryAccessWhileRunning = true;
    GdbRegisterAccess registerAccess = GdbRegisterAccess::GeneralAndIndividual;
    std::string logFile;
    std::string targetXmlFile;
    uint32_t connectTimeout = 5;
    uint32_t readTimeout = 60;
    uint32_t writeTimeout = 60;
};

struct GdbBreakpoint {
    uint32_t type = 0;  // the `Z` type: 0 software, 1 hardware
    uint64_t address = 0;
    uint64_t kind = 0;  // length or kind of the breakpoint instruction
};

// The breakpoint kind for a target whose target description names
// `architecture` ("riscv:rv32", "arm", "i386:x86-64"), given the first 16 bits
// of the instruction when they could be read.
uint64_t breakpointKindFor(const std::string& architecture, bool x86, std::optional<uint16_t> firstHalfword);

class GdbServerTargetInterfaceImpl : public GdbServerClientLinkHelper {
public:
    // Where console and program output and server messages go.
    struct Output {
        std::function<void(std::string_view)> console;          // server console output
        std::function<void(int fd, std::string_view)> program;  // file-I/O writes
        std::function<void(const std::string&)> serverLine;     // a line of the server process
    };

    explicit GdbServerTargetInterfaceImpl(Output output) : output_(std::move(output)) {}
    ~GdbServerTargetInterfaceImpl() override;

    // Throws HException with the user-facing text: the failure's message
    // with its first letter upper-cased and the settings hint.
    void connect(const GdbServerSettings& settings);
    // Detaches when asked, closes the link and the log, stops a server we started.
    void disconnect(bool detachFirst = false);
    bool isConnected() const { return link_ != nullptr; }
    GdbServerClientLink& link();
    const GdbServerClientLink* connectedLink() const { return link_.get(); }
    const GdbServerSettings& settings() const { return settings_; }

    void go();
    void step(bool wait) { link().step(wait); }
    void stop(bool wait) { link().stop(wait); }
    bool isStopped(bool* justStopped = nullptr) { return link().isStopped(justStopped); }
    std::string remoteCommand(const std::string& text);
    // Sends the reset command of the settings, or `command`.
    void reset() { reset(settings_.resetCommand); }
    void reset(const std::string& command);

    bool writeMemory(uint64_t address, uint32_t length, const uint8_t* data);
    bool readMemory(uint64_t address, uint32_t length, uint8_t* data) {
        return link().readMemory(address, length, data);
    }

    // Breakpoints: the record is kept while the breakpoint is set.
    bool setBreakpoint(const GdbBreakpoint& breakpoint);
    bool clearBreakpoint(const GdbBreakpoint& breakpoint);
    const std::vector<GdbBreakpoint>& breakpoints() const { return breakpoints_; }
    // The breakpoint kind for the instruction at `address`: its length
    // where the architecture has two (RISC-V's compressed instructions take
    // the 2-byte c.ebreak, the others ebreak; the instruction is read from
    // the target).
    uint64_t breakpointKindAt(uint64_t address);

    void beginFlashDownload();
    // Sends vFlashDone when anything was written; false when the server refuses.
    bool endFlashDownload();
    // Drops the flash state without programming (a download that failed).
    void abandonFlashDownload() { flashDownloadActive_ = flashWritten_ = false; }
    bool flashDownloadActive() const { return flashDownloadActive_; }
    bool eraseFlash(uint64_t start, uint64_t length, uint64_t* erasedStart = nullptr,
                    uint64_t* erasedLength = nullptr);
    // Every flash region of the memory map (during flash download).
    bool eraseAllFlash();

    // The program counter, when the description names it.
    std::optional<uint64_t> programCounter();
    bool setProgramCounter(uint64_t value);
    std::optional<uint64_t> registerValue(const GdbServerRegister& reg);
    bool setRegisterValue(const GdbServerRegister& reg, uint64_t value);

    // GdbServerClientLinkHelper
    void gdbServerOutput(std::string_view text) override;
    void programOutput(int fd, std::string_view bytes) override;

    // The user-facing form of a connect failure.
    static std::string connectFailureText(const std::string& message, bool serverStarted);

private:
    const GdbMemoryRegion* flashRegionAt(uint64_t address) const;
    const GdbBreakpoint* breakpointAt(uint64_t address) const;

    Output output_;
    GdbServerSettings settings_;
    std::unique_ptr<GdbServerProcess> process_;
    std::unique_ptr<GdbServerClientLink> link_;
    bool flashDownloadActive_ = false;
    bool flashWritten_ = false;
    std::vector<GdbBreakpoint> breakpoints_;
};

}  // namespace orrin::gdb
