// The client side of the loader protocol over a data link. Every reply is
// read against a deadline, so a loader that stops answering gives an error
// instead of a hang; each failure carries the command's message.
#pragma once

#include "debug/links/HDataLink.h"
#include "debug/target/LoaderProtocol.h"

#include <cstdint>

namespace orrin {

class LoaderConnection {
public:
    static constexpr int kConnectAttempts = 10;
    static constexpr uint32_t kDefaultTimeoutMs = 2000;
    // Erasing whole memories may take much longer than a transfer.
    static constexpr uint32_t kEraseTimeoutFactor = 10;

    // `link` must outlive the connection.
    explicit LoaderConnection(HDataLink& link, uint32_t timeoutMs = kDefaultTimeoutMs)
        : link_(link), timeoutMs_(timeoutMs) {}

    // Sends connect until the loader answers other than busy: a busy loader
    // is asked again after 1 ms, ten attempts in all. Throws "connect failed".
    void connect();
    void disconnect();
    void write(uint32_t address, uint32_t length, const uint8_t* data);
    void read(uint32_t address, uint32_t length, uint8_t* data);
    void eraseRange(uint32_t address, uint32_t length);
    void eraseAll();
    uint32_t checksum(uint32_t address, uint32_t length);
    loader::LoaderInformation information();
    uint8_t control(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3);

    uint64_t roundTrips() const { return roundTrips_; }
    int lastConnectAttempts() const { return connectAttempts_; }
    void setTimeout(uint32_t ms) { timeoutMs_ = ms; }

private:
    void send(const uint8_t* data, size_t size, uint8_t command);
    // Reads exactly `size` bytes or throws "<command> failed, ..." on a
    // time-out or a closed link.
    void receive(uint8_t* data, size_t size, uint8_t command, uint32_t timeoutMs);
    // Sends a request and reads its fixed reply, checking the tag; throws
    // on a wrong tag and, unless `allowBusy`, on status 0.
    void transact(const uint8_t* request, size_t requestSize, uint8_t* reply,
                  const uint8_t* payload = nullptr, size_t payloadSize = 0, uint32_t timeoutMs = 0);
    [[noreturn]] void fail(uint8_t command, const std::string& detail);
    // Discards whatever the link still holds (stale or out-of-step bytes).
    void drain();

    HDataLink& link_;
    uint32_t timeoutMs_;
    uint64_t roundTrips_ = 0;
    int connectAttempts_ = 0;
};

}  // namespace orrin
