// A target reached through a GDB server: the target interface's operations
// on top of the remote protocol client. It is its own memory interface;
// memory in the server's flash regions is programmed with the flash packets.
#pragma once

#include "debug/gdb/GdbServerTargetInterfaceImpl.h"
#include "debug/target/TargetInterface.h"
#include "debug/target/TargetMemoryInterface.h"

#include <functional>
#include <string>

namespace orrin {
class StandardTargetInterfaceFactory;
}

namespace orrin::gdb {

class GdbServerTargetInterface : public TargetInterface, public TargetMemoryInterface {
public:
    GdbServerTargetInterface(std::string host, int port);
    ~GdbServerTargetInterface() override;

    // Where the server's console output, the program's file-I/O writes
    // (fd 1 or 2) and the server process's lines go. By default: standard
    // output and error, and the target log.
    void setConsoleOutput(std::function<void(int stream, std::string_view text)> output) {
        console_ = std::move(output);
    }

    void connect() override;
    void disconnect() override;
    // Detaches (the target runs on), then disconnects.
    void detach();
    bool isConnected() const override { return impl_.isConnected(); }
    bool isStopped() override;
    TargetMemoryInterface* getTargetMemoryInterface() override { return this; }
    TargetMemoryInterface* getScriptMemoryInterface() override { return this; }
    bool hasRunControl() const override { return true; }
    // The reset command (a remote command), the target left stopped. The
    // command is the property's value now, so that it may change after connect.
    void reset() override;
    void go() override;
    void stop() override;
    void step() override;
    // A software breakpoint, else a hardware one where the server has no
    // software breakpoints for that memory.
    void setBreakpoint(uint64_t address) override;
    void clearBreakpoint(uint64_t address) override;
    bool waitForStop(uint32_t milliseconds) override;
    // Registers by the names of the server's target description.
    uint64_t registerValue(const std::string& name) override;
    void setRegisterValue(const std::string& name, uint64_t value) override;
    void endOperation() override;
    std::vector<std::string> description() override;

    // Memory through the server.
    bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) override;
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override;
    bool writeForDownload(uint32_t address, uint32_t length, const uint8_t* data) override;
    uint32_t downloadBlockSize() const override;
    void finishDownload() override;
    void beginErase() override;
    void endErase() override;
    bool eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart = nullptr,
                    uint32_t* erasedLength = nullptr) override;
    bool eraseAll() override;

    using TargetInterface::blankCheck;
    using TargetInterface::eraseAll;
    using TargetInterface::eraseRange;
    using TargetInterface::verify;

    GdbServerTargetInterfaceImpl& impl() { return impl_; }
    // The settings as the properties give them now.
    GdbServerSettings settings() const;
    // Writes the defaults of a server type ("OpenOCD", ...) into the
    // properties; nothing for "Custom". Throws for an unknown type.
    void applyServerType(const std::string& type);

private:
    // Throws HException for a name the target description lacks or a
    // register wider than 64 bits.
    const GdbServerRegister& namedRegister(const std::string& name);

    GdbServerTargetInterfaceImpl impl_;
    std::function<void(int, std::string_view)> console_;
};

// Adds the kind "gdb:HOST:PORT" (HOST defaults to the loopback address
// when empty, as in "gdb::3333").
void registerGdbTargetKind(StandardTargetInterfaceFactory& factory);

}  // namespace orrin::gdb
