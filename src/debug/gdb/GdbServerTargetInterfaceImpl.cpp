/*
 * Holds the connection state behind the GDB target interface: an optional server process, the
 * protocol link, the recorded breakpoints and two flash flags. Every operation that calls link()
 * throws until connect has succeeded. Flash work runs in a session. beginFlashDownload opens it
 * only when the server has a memory map. Flash writes and erases inside it set flashWritten_.
 * endFlashDownload sends flashDone only when something was written. disconnect clears all of this
 * state and stops a server it started.
 */
#include "debug/gdb/GdbServerTargetInterfaceImpl.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "debug/links/HClientSocketLink.h"
#include "debug/links/MonotonicClock.h"

#include <cctype>
#include <cstdio>

namespace orrin::gdb {

GdbServerTargetInterfaceImpl::~GdbServerTargetInterfaceImpl() {
    try {
        // Errors are swallowed so that destruction never propagates an exception.
        disconnect();
    } catch (...) {
    }
}

GdbServerClientLink& GdbServerTargetInterfaceImpl::link() {
    if (!link_) throw HException("target is not connected");
    return *link_;
}

// "connection refused" becomes "Connection refused." plus the settings hint; the output-window
// hint is added only when a server was started.
std::string GdbServerTargetInterfaceImpl::connectFailureText(const std::string& message, bool serverStarted) {
    std::string text = message;
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    text += ".\nCheck GDB Server settings and target connection.";
    if (serverStarted) text += "\nSee Output Window for GDB Server messages.";
    return text;
}

// Any earlier connection is closed first. On any failure the link and the started server are torn
// down, and the message is rewritten by connectFailureText.
void GdbServerTargetInterfaceImpl::connect(const GdbServerSettings& settings) {
    disconnect();
    settings_ = settings;
    bool started = false;
    try {
        std::unique_ptr<HClientSocketLink> socket;
        if (settings.autostartServer) {
            process_ = std::make_unique<GdbServerProcess>();
            process_->start(settings.commandLine, output_.serverLine);
            started = true;
            // The server needs a moment before it listens: try until it does,
            // it ends, or the start time is up.
            int64_t deadline = monotonicMilliseconds() + GdbServerProcess::kStartTimeoutMs;
            while (!socket) {
                try {
                    socket = HClientSocketLink::connect(settings.port, settings.hostname,
                                                        HClientSocketLink::kSingleAttempt);
                } catch (const HException&) {
                    process_->pump(100);
                    if (!process_->running())
                        throw HException("Failed to start " + process_->program() + " (exit status " +
                                         std::to_string(process_->exitStatus()) + ")");
                    if (monotonicMilliseconds() > deadline) throw;
                }
            }
        } else {
            socket = HClientSocketLink::connect(settings.port, settings.hostname, settings.connectTimeout);
        }
        socket->setSendTimeout(int(settings.writeTimeout));
        socket->setLowDelay(true);
        link_ = std::make_unique<GdbServerClientLink>(std::move(socket), this);
        link_->setIgnoreChecksumErrors(settings.ignoreChecksumErrors);
        link_->setAllowMemoryAccessWhileRunning(settings.allowMemoryAccessWhileRunning);
        link_->setReadTimeout(settings.readTimeout);
        link_->setRegisterAccess(settings.registerAccess);
        // Installed only for a started server; pump(0) passes on output that has already arrived,
        // without waiting.
        if (process_) link_->setIdleHandler([this] { process_->pump(0); });
        if (!settings.logFile.empty()) link_->openLog(settings.logFile);
        std::string targetXml;
        // With no target XML file configured, handshake receives an empty string.
        if (!settings.targetXmlFile.empty()) targetXml = readFileText(settings.targetXmlFile);
        link_->handshake(targetXml);
    } catch (const std::exception& e) {
        link_.reset();
        if (process_) {
            process_->stop();
            process_.reset();
        }
        throw HException(connectFailureText(e.what(), started));
    }
}

void GdbServerTargetInterfaceImpl::disconnect(bool detachFirst) {
    // Detach errors are ignored so teardown always completes. The link is dropped before the
    // server is stopped.
    if (link_ && detachFirst) {
        try {
            link_->detach();
        } catch (const std::exception&) {
            // The connection goes anyway.
        }
    }
    link_.reset();
    breakpoints_.clear();
    flashDownloadActive_ = flashWritten_ = false;
    if (process_) {
        process_->stop();
        process_.reset();
    }
}

void GdbServerTargetInterfaceImpl::gdbServerOutput(std::string_view text) {
    if (output_.console) output_.console(text);
}

void GdbServerTargetInterfaceImpl::programOutput(int fd, std::string_view bytes) {
    if (output_.program) output_.program(fd, bytes);
}

// --- run control -------------------------------------------------------------

const GdbBreakpoint* GdbServerTargetInterfaceImpl::breakpointAt(uint64_t address) const {
    for (const auto& b : breakpoints_)
        if (b.address == address) return &b;
    return nullptr;
}

// Returns quietly when the target is running or the program has exited.
void GdbServerTargetInterfaceImpl::go() {
    GdbServerClientLink& l = link();
    l.requireSession();
    if (!l.stopped() || l.exited()) return;
    // Continuing from a breakpoint would stop on it again at once: step off
    // it first with the breakpoint out of the way.
    if (!breakpoints_.empty()) {
        // If the pc sits on a recorded breakpoint, that breakpoint is removed, one step is taken
        // and it is reinserted; a failed reinsertion throws.
        std::optional<uint64_t> pc = programCounter();
        if (const GdbBreakpoint* b = pc ? breakpointAt(*pc) : nullptr) {
            GdbBreakpoint saved = *b;
            l.breakpoint(false, saved.type, saved.address, saved.kind);
            l.step(true);
            if (!l.breakpoint(true, saved.type, saved.address, saved.kind)) {
                char text[64];
                std::snprintf(text, sizeof text, "cannot reinsert the breakpoint at 0x%llx",
                              static_cast<unsigned long long>(saved.address));
                throw HException(text);
            }
            // The single step may have ended the program, and then there is nothing to continue.
            if (l.exited()) return;
        }
    }
    l.go();
}

std::string GdbServerTargetInterfaceImpl::remoteCommand(const std::string& text) {
    return link().remoteCommand(text);
}

void GdbServerTargetInterfaceImpl::reset(const std::string& command) {
    std::string reply = remoteCommand(command);
    // Registers are invalidated even when the command fails, since the target may have been reset
    // anyway. Any reply not starting with 'E' passes, so "E01" throws while "" and "OK" do not.
    link().invalidateRegisters();
    if (reply != "OK" && !reply.empty() && reply[0] == 'E')
        throw HException("reset command '" + command + "' failed: " + reply);
}

// --- memory and flash --------------------------------------------------------

const GdbMemoryRegion* GdbServerTargetInterfaceImpl::flashRegionAt(uint64_t address) const {
    // Uses link_ without the check that link() makes, so callers must already be connected.
    for (const auto& r : link_->memoryMap())
        if (r.flash && r.contains(address)) return &r;
    return nullptr;
}

bool GdbServerTargetInterfaceImpl::writeMemory(uint64_t address, uint32_t length, const uint8_t* data) {
    GdbServerClientLink& l = link();
    // The flash path is chosen by the start address alone, and only while a download session is
    // active.
    if (flashDownloadActive_ && flashRegionAt(address)) {
        flashWritten_ = true;
        return l.flashWrite(address, length, data);
    }
    return l.writeMemory(address, length, data);
}

void GdbServerTargetInterfaceImpl::beginFlashDownload() {
    // The flash packets only make sense with the server's memory map.
    flashDownloadActive_ = !link().memoryMap().empty();
    flashWritten_ = false;
}

bool GdbServerTargetInterfaceImpl::endFlashDownload() {
    bool ok = true;
    // Always closes the session; it returns true when nothing was written.
    if (flashDownloadActive_ && flashWritten_) ok = link().flashDone();
    flashDownloadActive_ = flashWritten_ = false;
    return ok;
}

bool GdbServerTargetInterfaceImpl::eraseFlash(uint64_t start, uint64_t length, uint64_t* erasedStart,
                                              uint64_t* erasedLength) {
    // The outputs default to the requested range. Outside a session, outside flash or for length 0
    // nothing is erased, and the call returns true.
    if (erasedStart) *erasedStart = start;
    if (erasedLength) *erasedLength = length;
    const GdbMemoryRegion* first = flashDownloadActive_ ? flashRegionAt(start) : nullptr;
    if (!first || length == 0) return true;
    uint64_t end = start + length;
    const GdbMemoryRegion* last = flashRegionAt(end - 1);
    if (!last) throw HException("invalid FLASH erase range");
    uint64_t begin = start, finish = end;
    // The start is rounded down to a block boundary and the end rounded up, capped at the region's
    // end. With blockSize 0x800 at 0x08000000, erasing 0x100 bytes from 0x08000100 erases
    // 0x08000000..0x08000800.
    if (first->blockSize) begin = first->start + (start - first->start) / first->blockSize * first->blockSize;
    if (last->blockSize) {
        uint64_t block = (end - 1 - last->start) / last->blockSize;
        finish = std::min(last->start + (block + 1) * last->blockSize, last->start + last->length);
    }
    flashWritten_ = true;
    if (!link().flashErase(begin, finish - begin)) return false;
    if (erasedStart) *erasedStart = begin;
    if (erasedLength) *erasedLength = finish - begin;
    return true;
}

bool GdbServerTargetInterfaceImpl::eraseAllFlash() {
    // Outside a session nothing is erased. Inside one each flash region is erased whole, stopping
    // at the first failure.
    if (!flashDownloadActive_) return true;
    for (const auto& r : link().memoryMap()) {
        if (!r.flash) continue;
        flashWritten_ = true;
        if (!link().flashErase(r.start, r.length)) return false;
    }
    return true;
}

// --- breakpoints -------------------------------------------------------------

uint64_t breakpointKindFor(const std::string& architecture, bool x86, std::optional<uint16_t> firstHalfword) {
    // Non-x86 targets other than RISC-V default to kind 2.
    if (x86) return 1;  // a one-byte trap
    if (architecture.starts_with("riscv")) {
        // An instruction whose two lowest bits are not both set is a 16-bit
        // one; an unreadable one gets ebreak, which every core has.
        return firstHalfword && (*firstHalfword & 3) != 3 ? 2 : 4;
    }
    return 2;  // the Arm targets here run Thumb code
}

uint64_t GdbServerTargetInterfaceImpl::breakpointKindAt(uint64_t address) {
    const GdbServerRegisters& regs = link_->registers();
    bool x86 = regs.find("rip") || regs.find("eip");
    std::optional<uint16_t> first;
    if (regs.architecture().starts_with("riscv")) {
        uint8_t bytes[2];
        // The two bytes are read little-endian and only for RISC-V; a failed read leaves first
        // empty, which gives kind 4.
        if (link().readMemory(address, 2, bytes)) first = uint16_t(bytes[0] | (bytes[1] << 8));
    }
    return breakpointKindFor(regs.architecture(), x86, first);
}

bool GdbServerTargetInterfaceImpl::setBreakpoint(const GdbBreakpoint& breakpoint) {
    // A second breakpoint at a recorded address returns true without sending a packet, whatever
    // its type.
    if (breakpointAt(breakpoint.address)) return true;
    if (!link().breakpoint(true, breakpoint.type, breakpoint.address, breakpoint.kind)) return false;
    breakpoints_.push_back(breakpoint);
    return true;
}

bool GdbServerTargetInterfaceImpl::clearBreakpoint(const GdbBreakpoint& breakpoint) {
    // The record is removed even when the server refuses; only entries with the same address and
    // type are erased.
    bool ok = link().breakpoint(false, breakpoint.type, breakpoint.address, breakpoint.kind);
    std::erase_if(breakpoints_, [&](const GdbBreakpoint& b) {
        return b.address == breakpoint.address && b.type == breakpoint.type;
    });
    return ok;
}

// --- registers ---------------------------------------------------------------

std::optional<uint64_t> GdbServerTargetInterfaceImpl::registerValue(const GdbServerRegister& reg) {
    auto bytes = link().registerBytes(reg);
    if (!bytes) return std::nullopt;
    uint64_t value = 0;
    size_t n = std::min<size_t>(bytes->size(), 8);
    // Little-endian assembly of at most the first 8 bytes: the bytes 34 12 give 0x1234.
    for (size_t i = 0; i < n; ++i) value |= uint64_t((*bytes)[i]) << (8 * i);
    return value;
}

bool GdbServerTargetInterfaceImpl::setRegisterValue(const GdbServerRegister& reg, uint64_t value) {
    std::vector<uint8_t> bytes(reg.byteSize());
    // The value's low bytes fill the register's width, and bytes beyond 8 stay zero; a 16-bit
    // register gets only the two lowest bytes.
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return link().setRegisterBytes(reg, bytes);
}

std::optional<uint64_t> GdbServerTargetInterfaceImpl::programCounter() {
    const GdbServerRegister* pc = link().registers().programCounter();
    // Empty when the description has no pc, rip or eip, or when the value is unavailable.
    return pc ? registerValue(*pc) : std::nullopt;
}

bool GdbServerTargetInterfaceImpl::setProgramCounter(uint64_t value) {
    const GdbServerRegister* pc = link().registers().programCounter();
    return pc && setRegisterValue(*pc, value);
}

}  // namespace orrin::gdb
