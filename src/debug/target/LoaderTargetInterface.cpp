/*
 * Connects a TargetInterface to a target-resident loader and serves that target's memory
 * operations through LoaderConnection requests. connect builds the data link through the
 * subclass's createDataLink, wraps it in a connection and takes the loader's byte order and memory
 * map. The memory calls cut each transfer into fixed blocks and send one request per block. Each
 * of them goes through connection(), which throws while no loader is connected.
 */
#include "debug/target/LoaderTargetInterface.h"

#include "base/Crc32.h"
#include "base/HException.h"

#include <algorithm>

namespace orrin {

LoaderTargetInterface::LoaderTargetInterface(std::string name) : TargetInterface(std::move(name)) {
    // The reply timeout is a property so that it can be set per project or from the command line;
    // timeoutMs() accepts 1 to 3600000 ms.
    addProperty({"loader_timeout", std::to_string(LoaderConnection::kDefaultTimeoutMs),
                 "Loader Timeout: milliseconds to wait for each reply of the loader"});
}

LoaderTargetInterface::~LoaderTargetInterface() = default;

uint32_t LoaderTargetInterface::timeoutMs() const {
    return numericProperty("loader_timeout", 1, 3600000);
}

void LoaderTargetInterface::connect() {
    if (connection_) return;
    // Read before the link is opened, so a bad timeout value throws while nothing is open yet.
    uint32_t timeout = timeoutMs();
    link_ = createDataLink();
    auto connection = std::make_unique<LoaderConnection>(*link_, timeout);
    try {
        connection->connect();
        information_ = connection->information();
    } catch (...) {
        // The connection holds a reference to *link_, so it is released before the link;
        // connection_ is still null, so the target stays disconnected.
        connection.reset();
        link_.reset();
        throw;
    }
    setBigEndian(information_.bigEndian);
    setMemoryMap(information_.memories);
    // Flash-like memory is reported through needsErase_, which download planning uses to erase
    // before writing; a map with no erasable range needs no erase step.
    needsErase_ = std::any_of(memoryMap_.begin(), memoryMap_.end(), [](const auto& r) { return r.erasable; });
    // Stored last, so isConnected() turns true only after every step above has succeeded.
    connection_ = std::move(connection);
}

void LoaderTargetInterface::disconnect() {
    if (!connection_) return;
    // The link goes whatever the loader answers.
    std::unique_ptr<LoaderConnection> connection = std::move(connection_);
    std::unique_ptr<HDataLink> link = std::move(link_);
    // Both members were moved out first, so the interface counts as disconnected even if this
    // request throws.
    connection->disconnect();
}

LoaderConnection& LoaderTargetInterface::connection() {
    if (!connection_) throw HException("target is not connected");
    return *connection_;
}

std::vector<std::string> LoaderTargetInterface::description() {
    std::vector<std::string> lines = TargetInterface::description();
    // Placed just after the "Target:" line, ahead of "Connected:" and the memory map.
    lines.insert(lines.begin() + 1, "Link:        " + linkDescription());
    if (isConnected())
        lines.push_back("Loader:      protocol version " + std::to_string(information_.version) +
                        ", transfer block " + std::to_string(information_.transferBlock) + " bytes, " +
                        std::to_string(roundTrips()) + " requests answered");
    return lines;
}

bool LoaderTargetInterface::writeBytes(uint32_t address, uint32_t length, const uint8_t* data) {
    LoaderConnection& c = connection();
    for (uint32_t done = 0; done < length;) {
        // With kWriteBlock 1024, a 2500-byte write goes out as requests of 1024, 1024 and 452
        // bytes.
        uint32_t n = std::min(length - done, kWriteBlock);
        c.write(address + done, n, data + done);
        done += n;
    }
    return true;
}

bool LoaderTargetInterface::readBytes(uint32_t address, uint32_t length, uint8_t* data) {
    LoaderConnection& c = connection();
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(length - done, kReadBlock);
        c.read(address + done, n, data + done);
        done += n;
    }
    return true;
}

bool LoaderTargetInterface::verify(uint32_t address, uint32_t length, const uint8_t* data) {
    LoaderConnection& c = connection();
    for (uint32_t done = 0; done < length;) {
        // The loader computes CRC-32/BZIP2 over each block of up to 64 KiB and only that number
        // comes back, so the bytes are never read back; the first block that differs returns
        // false.
        uint32_t n = std::min(length - done, kChecksumBlock);
        if (c.checksum(address + done, n) != Crc32Bzip2::compute(data + done, n)) return false;
        done += n;
    }
    return true;
}

bool LoaderTargetInterface::eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart,
                                       uint32_t* erasedLength) {
    LoaderConnection& c = connection();
    // end is 64-bit so that address + length past 0xFFFFFFFF does not wrap.
    uint64_t start = address, end = uint64_t(address) + length;
    if (const TargetMemoryRange* range = memoryRangeAt(address);
        range && range->eraseBlock > 1 && length > 0) {
        // Only the memory that holds `address` sets the widening. With start 0 and 4K blocks,
        // 0x1100 + 0x200 becomes start 0x1000 and end 0x2000, cut at the end of that memory.
        start -= (start - range->start) % range->eraseBlock;
        uint64_t tail = (end - range->start) % range->eraseBlock;
        if (tail) end = std::min(range->end(), end + (range->eraseBlock - tail));
    }
    for (uint64_t at = start; at < end;) {
        uint32_t n = uint32_t(std::min<uint64_t>(end - at, kEraseChunk));
        // Chunks are rounded down to whole blocks: with 4K blocks a 10240-byte chunk becomes 8192.
        // A remainder smaller than one block is sent as it is.
        if (const TargetMemoryRange* range = memoryRangeAt(uint32_t(at)); range && range->eraseBlock > 1)
            n = uint32_t(std::max<uint64_t>(n - n % range->eraseBlock,
                                            std::min<uint64_t>(range->eraseBlock, end - at)));
        c.eraseRange(uint32_t(at), n);
        at += n;
    }
    // Callers learn the widened range; with length 0 nothing is sent and they get `address` and 0.
    if (erasedStart) *erasedStart = uint32_t(start);
    if (erasedLength) *erasedLength = uint32_t(end - start);
    return true;
}

bool LoaderTargetInterface::eraseAll() {
    connection().eraseAll();
    return true;
}

uint8_t LoaderTargetInterface::control(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
    return connection().control(p0, p1, p2, p3);
}

}  // namespace orrin
