// A loader target in software: memories with flash semantics (erase before
// write, erase in whole blocks, writes to unerased flash refused) served
// through the loader protocol, with faults that tests can ask for. The
// servers below put it on a TCP port or a pseudo-terminal.
#pragma once

#include "debug/links/HDataLink.h"
#include "debug/target/LoaderProtocol.h"
#include "objfile/LoadFile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

class LoaderSimulator {
public:
    // Largest write or read one request may carry.
    static constexpr uint32_t kMaxTransfer = 64 * 1024;
    // Largest memory the simulator models (all memories together).
    static constexpr uint64_t kMaxTotalMemory = uint64_t(256) << 20;
    // A request whose bytes stop arriving for this long is abandoned.
    static constexpr int kRequestGapMs = 2000;

    struct Options {
        std::vector<TargetMemoryRange>
            memories;  // default: 256K flash at 0 (4K blocks), 64K RAM at 0x20000000
        bool bigEndian = false;
        uint32_t busy = 0;          // answer this many connect requests with busy
        uint8_t badTagCommand = 0;  // answer this command with a wrong tag
        uint64_t dropAfter = 0;     // drop the link once this many bytes have arrived (0: never)
    };

    // Stop polling: returns true when the server should finish.
    using StopRequested = std::function<bool()>;

    explicit LoaderSimulator(Options options);

    // KIND:START:SIZE[:BLOCK], KIND flash, eeprom or ram; numbers decimal or
    // 0x hex, sizes with an optional K or M. Throws HException.
    static TargetMemoryRange parseMemory(const std::string& description);

    // Programs the image's bytes (flash counts as written). Throws
    // HException when a section falls outside the memories.
    void loadImage(LoadFileInterface& image);
    // Writes every memory as a section of a load file whose format follows
    // the file name (srec, hex, ...). Throws HException.
    void dump(const std::string& path) const;

    // Answers requests from `link` until the peer closes it, a fault drops
    // it, a malformed request arrives or `stop` says so. Returns false when
    // the link should be closed (or, on a pty, flushed) before serving again.
    bool serve(HDataLink& link, const StopRequested& stop);

    const std::vector<TargetMemoryRange>& memories() const { return options_.memories; }
    uint64_t requestCount() const { return requests_; }
    uint64_t connectRequests() const { return connectRequests_; }
    // Bytes of a memory, for tests.
    const std::vector<uint8_t>& memoryBytes(size_t i) const { return memories_[i].bytes; }

private:
    struct Memory {
        TargetMemoryRange range;
        std::vector<uint8_t> bytes;
        std::vector<bool> written;  // flash: programmed since the last erase
    };
    enum class ReadResult { Ok, Closed, Stopped, Gap };

    ReadResult readExact(HDataLink& link, uint8_t* data, size_t size, bool inRequest,
                         const StopRequested& stop);
    Memory* memoryFor(uint32_t address, uint32_t length);
    bool handle(HDataLink& link, uint8_t command, const StopRequested& stop);
    void reply(HDataLink& link, uint8_t command, std::vector<uint8_t> bytes);
    bool write(uint32_t address, uint32_t length, const uint8_t* data);
    bool eraseRange(uint32_t address, uint32_t length);

    Options options_;
    std::vector<Memory> memories_;
    uint32_t busyLeft_;
    uint64_t received_ = 0;
    bool dropped_ = false;
    uint64_t requests_ = 0;
    uint64_t connectRequests_ = 0;
};

// A TCP listener for the simulator: connections are served one after
// another on the calling thread.
class LoaderSimulatorTcpServer {
public:
    // Binds HOST:PORT (port 0 picks a free one). Throws HException.
    LoaderSimulatorTcpServer(const std::string& host, int port);
    ~LoaderSimulatorTcpServer();
    LoaderSimulatorTcpServer(const LoaderSimulatorTcpServer&) = delete;
    LoaderSimulatorTcpServer& operator=(const LoaderSimulatorTcpServer&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    void run(LoaderSimulator& simulator, const LoaderSimulator::StopRequested& stop);

private:
    std::string host_;
    int port_ = 0;
    int socket_ = -1;
};

// A pseudo-terminal for the simulator: clients open device() as a serial port.
class LoaderSimulatorPty {
public:
    LoaderSimulatorPty();
    ~LoaderSimulatorPty();
    LoaderSimulatorPty(const LoaderSimulatorPty&) = delete;
    LoaderSimulatorPty& operator=(const LoaderSimulatorPty&) = delete;

    const std::string& device() const { return device_; }
    void run(LoaderSimulator& simulator, const LoaderSimulator::StopRequested& stop);

private:
    std::string device_;
    std::unique_ptr<HDataLink> master_;
    int slave_ = -1;
};

// A data link over a file descriptor it owns (an accepted socket, a pty master).
std::unique_ptr<HDataLink> makeDescriptorLink(int fd);

}  // namespace orrin
