// The client side of the GDB remote serial protocol over a byte link:
// framing, acknowledgements, the reply reader that sets stop, exit, console
// and file-I/O packets aside, and the packet-level operations (memory,
// registers, run control, breakpoints, flash, remote commands, qXfer).
#pragma once

#include "debug/gdb/GdbServerRegisters.h"
#include "debug/links/HDataLink.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::gdb {

// What the engine hands to its owner.
class GdbServerClientLinkHelper {
public:
    virtual ~GdbServerClientLinkHelper() = default;
    // Console output of the server ("O" packets, remote command output).
    virtual void gdbServerOutput(std::string_view text) = 0;
    // A write of the program through file-I/O: 1 standard output, 2 standard error.
    virtual void programOutput(int fd, std::string_view bytes) = 0;
};

struct GdbMemoryRegion {
    uint64_t start = 0;
    uint64_t length = 0;
    bool flash = false;
    uint64_t blockSize = 0;  // flash erase block

    bool contains(uint64_t address) const { return address >= start && address - start < length; }
};

enum class GdbRegisterAccess { GeneralOnly, IndividualOnly, GeneralAndIndividual };

class GdbServerClientLink {
public:
    // Receive capacity until the server has told its packet size.
    static constexpr uint32_t kInitialPacketSize = 16384;
    // Larger packet sizes are clamped to this (buffers are sized from it).
    static constexpr uint32_t kMaxPacketSize = 1u << 20;
    static constexpr size_t kMaxConsoleOutput = 1024;
    // Console output a server may send while an answer is awaited.
    static constexpr size_t kMaxConsoleWhileWaiting = 1u << 20;
    // The target description and memory map, every include counted, and
    // the qXfer requests that may fetch them.
    static constexpr size_t kMaxDescriptionBytes = 1u << 20;
    static constexpr size_t kMaxDescriptionRequests = 4096;

    GdbServerClientLink(std::unique_ptr<HDataLink> link, GdbServerClientLinkHelper* helper);
    ~GdbServerClientLink();

    // --- settings ---------------------------------------------------------
    void setIgnoreChecksumErrors(bool ignore) { ignoreChecksumErrors_ = ignore; }
    void setAllowMemoryAccessWhileRunning(bool allow) { allowMemoryAccessWhileRunning_ = allow; }
    // Each read waits at most this long, and a whole reply (every packet
    // set aside before it included) must arrive within it too, so a server
    // that trickles bytes cannot hold a command for ever.
    void setReadTimeout(uint32_t seconds) { readTimeoutMs_ = int64_t(seconds) * 1000; }
    // Polled while waiting for the server; true (Ctrl-C) gives up the wait,
    // which ends the session since the reply may still come.
    void setInterruptCheck(std::function<bool()> check) { interrupted_ = std::move(check); }
    void setRegisterAccess(GdbRegisterAccess mode) { registerAccess_ = mode; }
    // Opens (truncates) the transaction log; throws HException when it cannot.
    void openLog(const std::string& path);
    // Runs while a read waits (in slices of at most 100 ms): the owner pumps
    // a server process's output there.
    void setIdleHandler(std::function<void()> idle) { idle_ = std::move(idle); }

    // --- the connect sequence ---------------------------------------------
    // qSupported, packet size, vMustReplyEmpty, no-ack mode, extended mode,
    // memory map, thread selection and the target description. `targetXml`,
    // when not empty, is used instead of the server's description.
    void handshake(const std::string& targetXml = {});

    // --- framing ----------------------------------------------------------
    void sendPacket(std::string_view payload);
    // The next reply, stop, exit, console and file-I/O packets set aside.
    // Without `wait`, returns nullopt once such a packet was handled.
    std::optional<std::string> readReply(bool wait);
    std::string exchange(std::string_view payload);
    // The interrupt byte, unframed.
    void sendInterrupt();

    // --- state ------------------------------------------------------------
    uint32_t packetSize() const { return packetSize_; }
    int serverKind() const { return serverKind_; }
    bool noAckMode() const { return noAck_; }
    bool stopped() const { return stopped_; }
    bool stopPending() const { return stopPending_; }
    // The last stop or exit packet ("T05...", "W00").
    const std::string& lastStop() const { return lastStop_; }
    bool exited() const { return exited_; }
    int exitCode() const { return exitCode_; }
    bool vContSupported() const { return vCont_; }
    bool multiprocess() const { return multiprocess_; }
    bool memoryMapReadable() const { return memoryMapReadable_; }
    bool featuresReadable() const { return featuresReadable_; }
    bool threadsReadable() const { return threadsReadable_; }
    const std::vector<GdbMemoryRegion>& memoryMap() const { return memoryMap_; }
    const GdbServerRegisters& registers() const { return registers_; }
    HDataLink& link() { return *link_; }
    // True when bytes are waiting to be read.
    bool inputWaiting();
    // Packets written and read since the link was made.
    uint64_t packetsSent() const { return packetsSent_; }
    // Once the connection is lost (or a reply was given up, which leaves
    // the byte stream out of step) every operation throws this message;
    // empty while the session is sound.
    const std::string& sessionEnded() const { return ended_; }
    void requireSession() const;
    // requireSession, and a look at the socket: a peer that has closed it
    // ends the session before anything is answered from a cache.
    void requireLiveConnection();

    // --- operations -------------------------------------------------------
    void go();
    void step(bool wait);
    void stop(bool wait);
    // True when stopped; drains waiting input. `justStopped` tells whether
    // this call saw the stop arrive.
    bool isStopped(bool* justStopped = nullptr);
    // Waits for a stop for up to `timeoutMs` (-1: without limit); true once stopped.
    bool waitForStop(int64_t timeoutMs, const std::function<bool()>& interrupted = {});

    bool writeMemory(uint64_t address, uint32_t length, const uint8_t* data);
    bool readMemory(uint64_t address, uint32_t length, uint8_t* data);
    // The largest data chunk of an `M` or `vFlashWrite` packet, and of `m`.
    uint32_t writeChunk() const { return packetSize_ / 2 - 64; }
    uint32_t readChunk() const { return packetSize_ / 2 - 4; }

    // `g` into `buffer`; the byte count, or -1 when refused.
    int readRegisters(uint8_t* buffer, size_t size);
    std::string writeRegisters(const uint8_t* bytes, size_t count);
    bool readRegister(uint32_t number, uint8_t* buffer, size_t size);
    bool writeRegister(uint32_t number, const uint8_t* bytes, size_t count);
    // A register's value through the configured access mode (cached `g`
    // reads); nullopt when unavailable. Little- or big-endian as the target.
    std::optional<std::vector<uint8_t>> registerBytes(const GdbServerRegister& reg);
    bool setRegisterBytes(const GdbServerRegister& reg, const std::vector<uint8_t>& bytes);
    // Writes a dirty register cache back with `G`.
    bool flushRegisters();
    void invalidateRegisters() { cacheValid_ = false; }

    // Output arriving before the reply goes to the helper.
    std::string remoteCommand(std::string_view text);
    // "Z"/"z" + type + "," + address + "," + kind: true on "OK".
    bool breakpoint(bool insert, uint32_t type, uint64_t address, uint64_t kind);
    // vFlash packets; each true on "OK".
    bool flashErase(uint64_t start, uint64_t length);
    bool flashWrite(uint64_t address, uint32_t length, const uint8_t* data);
    bool flashDone();
    // How far the server loaded a position-independent program from its
    // link addresses: `qOffsets` ("Text=..."), else the entry point in the
    // process's auxiliary vector less `linkedEntry` (words of `wordSize`
    // bytes); nullopt when the server tells neither.
    std::optional<uint64_t> loadOffset(uint64_t linkedEntry, int wordSize);
    // Reads a whole qXfer object (escapes decoded).
    std::string readObject(std::string_view object, std::string_view annex);
    // "D": the server lets the target run on and drops the connection.
    void detach();

    // Hex helpers shared with the target side.
    static std::string toHex(const uint8_t* data, size_t length);
    static bool fromHex(std::string_view text, uint8_t* out, size_t length);

private:
    int nextByte();
    void fillInput();
    void writeRaw(std::string_view bytes);
    std::string frame(std::string_view payload);
    void sendAcknowledged(std::string_view payload);
    void receivePacket();
    void receiveBody();
    bool classify();  // true: rx_ is a reply
    void fileIoRequest(std::string_view request);
    // Marks the session over and throws `message` (HException).
    [[noreturn]] void endSession(const std::string& message);
    [[noreturn]] void loseConnection(const std::string& cause);
    void log(const char* direction, std::string_view framed);
    bool accessAllowed() const { return stopped_ || allowMemoryAccessWhileRunning_; }
    void readMemoryMap();
    void readTargetDescription(const std::string& targetXml);
    void resize(uint32_t packetSize);
    bool loadRegisterCache();

    std::unique_ptr<HDataLink> link_;
    GdbServerClientLinkHelper* helper_;
    std::function<void()> idle_;
    std::function<bool()> interrupted_;
    std::string ended_;
    // Until when the reply being read may take; 0 outside a reply.
    int64_t replyDeadline_ = 0;
    size_t consoleWhileWaiting_ = 0;
    size_t descriptionBytesLeft_ = kMaxDescriptionBytes;
    size_t descriptionRequestsLeft_ = kMaxDescriptionRequests;
    std::ofstream log_;

    // Input is read in blocks; packets are taken from it byte by byte.
    std::vector<uint8_t> in_;
    size_t inPos_ = 0, inLen_ = 0;
    std::string rx_;   // the last packet's payload, run-length expanded
    std::string raw_;  // as it came on the wire
    size_t rxCapacity_ = kInitialPacketSize;
    size_t txCapacity_ = kInitialPacketSize;

    uint32_t packetSize_ = 0;
    int serverKind_ = 0;
    bool memoryMapReadable_ = false, featuresReadable_ = false, threadsReadable_ = false;
    bool vCont_ = false, multiprocess_ = false;
    bool ignoreChecksumErrors_ = false;
    bool allowMemoryAccessWhileRunning_ = true;
    bool noAck_ = false;
    int64_t readTimeoutMs_ = 60000;
    GdbRegisterAccess registerAccess_ = GdbRegisterAccess::GeneralAndIndividual;

    bool stopped_ = true;
    bool stopPending_ = false;
    bool exited_ = false;
    int exitCode_ = 0;
    std::string lastStop_;
    uint64_t packetsSent_ = 0;

    std::vector<GdbMemoryRegion> memoryMap_;
    GdbServerRegisters registers_;
    std::vector<uint8_t> cache_;
    bool cacheValid_ = false, cacheDirty_ = false;
};

}  // namespace orrin::gdb
