/*
 * Drives the loader protocol from the client side. Each public command builds a fixed request, and
 * transact sends it with any payload, reads that command's fixed-size reply and checks its tag
 * before the caller checks the status byte. send and receive rewrap link errors through fail, so
 * every message starts with the command's failure text. read pulls its data after the two-byte
 * reply. drain discards pending input so that a fresh connect, or the exchange after a wrong tag,
 * starts on a clean stream.
 */
#include "debug/target/LoaderConnection.h"

#include "base/ByteOrder.h"
#include "base/HException.h"
#include "debug/links/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orrin {

using namespace loader;

namespace {

// Builds the five-byte frame for commands without arguments: the command byte followed by the
// magic bytes.
std::array<uint8_t, kHeaderSize> headerRequest(uint8_t command) {
    return {command, kMagic[0], kMagic[1], kMagic[2], kMagic[3]};
}

}  // namespace

void LoaderConnection::fail(uint8_t command, const std::string& detail) {
    throw HException(std::string(failureMessage(command)) + " failed" + detail);
}

// Reads 256 bytes at a time with a zero wait until nothing more is pending.
void LoaderConnection::drain() {
    link_.flush();
    uint8_t discard[256];
    try {
        while (link_.readAvailable(discard, sizeof discard, 0) > 0) {
        }
    } catch (const HException&) {
        // A closed link has nothing left to drain; the next transfer reports it.
    }
}

void LoaderConnection::send(const uint8_t* data, size_t size, uint8_t command) {
    try {
        if (link_.write(data, size) != size) fail(command, ", the link did not take the request");
    } catch (const HException& e) {
        // An exception thrown by fail inside the try already carries the command's text, so it
        // passes on unchanged. Any other link error, such as "link closed", becomes "memory write
        // failed: link closed".
        if (std::string_view(e.what()).starts_with(failureMessage(command))) throw;
        fail(command, std::string(": ") + e.what());
    }
}

void LoaderConnection::receive(uint8_t* data, size_t size, uint8_t command, uint32_t timeoutMs) {
    // The deadline covers the whole reply, not each chunk. Each wait is capped at one second so
    // the deadline is rechecked. With 2000 ms and 3 of 6 bytes in when time runs out, the message
    // reports "3 of 6 bytes".
    int64_t deadline = monotonicMilliseconds() + timeoutMs;
    size_t done = 0;
    while (done < size) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0)
            fail(command, ", no reply from the loader within " + std::to_string(timeoutMs) + " ms (" +
                              std::to_string(done) + " of " + std::to_string(size) + " bytes)");
        size_t n;
        try {
            n = link_.readAvailable(data + done, size - done, int(std::min<int64_t>(left, 1000)));
        } catch (const HException& e) {
            fail(command, std::string(": ") + e.what());
        }
        done += n;
    }
}

void LoaderConnection::transact(const uint8_t* request, size_t requestSize, uint8_t* reply,
                                const uint8_t* payload, size_t payloadSize, uint32_t timeoutMs) {
    uint8_t command = request[0];
    send(request, requestSize, command);
    if (payloadSize) send(payload, payloadSize, command);
    // A zero timeout means the connection's default.
    receive(reply, replySize(command), command, timeoutMs ? timeoutMs : timeoutMs_);
    // Counted once the full reply is in, even when its tag then proves wrong.
    ++roundTrips_;
    if (reply[0] != replyTag(command)) {
        // Whatever follows a wrong tag cannot be trusted to line up.
        drain();
        fail(command, ", unexpected tag returned");
    }
}

void LoaderConnection::connect() {
    auto request = headerRequest(Connect);
    uint8_t reply[2];
    // Each attempt drains first so bytes left by an earlier busy or failed exchange cannot shift
    // this reply. Status 0 is a refusal, kBusy retries and any other value is success; with
    // kConnectAttempts at 10, a tenth busy reply throws.
    for (connectAttempts_ = 1;; ++connectAttempts_) {
        drain();
        transact(request.data(), request.size(), reply);
        if (reply[1] == 0) fail(Connect, "");
        if (reply[1] != kBusy) return;
        if (connectAttempts_ >= kConnectAttempts) fail(Connect, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoaderConnection::disconnect() {
    auto request = headerRequest(Disconnect);
    uint8_t reply[2];
    transact(request.data(), request.size(), reply);
    if (reply[1] == 0) fail(Disconnect, "");
}

void LoaderConnection::write(uint32_t address, uint32_t length, const uint8_t* data) {
    auto request = rangeRequest(Write, address, length);
    uint8_t reply[2];
    transact(request.data(), request.size(), reply, data, length);
    if (reply[1] == 0) fail(Write, "");
}

void LoaderConnection::read(uint32_t address, uint32_t length, uint8_t* data) {
    auto request = rangeRequest(Read, address, length);
    uint8_t reply[2];
    transact(request.data(), request.size(), reply);
    // A refused read carries no data.
    if (reply[1] == 0) fail(Read, "");
    // The data follows the two-byte reply and gets a full timeout of its own.
    receive(data, length, Read, timeoutMs_);
}

void LoaderConnection::eraseRange(uint32_t address, uint32_t length) {
    auto request = rangeRequest(EraseRange, address, length);
    uint8_t reply[2];
    // Erases wait kEraseTimeoutFactor times longer: 20000 ms with the default timeout.
    transact(request.data(), request.size(), reply, nullptr, 0, timeoutMs_ * kEraseTimeoutFactor);
    if (reply[1] == 0) fail(EraseRange, "");
}

void LoaderConnection::eraseAll() {
    auto request = headerRequest(EraseAll);
    uint8_t reply[4];
    transact(request.data(), request.size(), reply, nullptr, 0, timeoutMs_ * kEraseTimeoutFactor);
    if (reply[1] == 0) fail(EraseAll, "");
}

uint32_t LoaderConnection::checksum(uint32_t address, uint32_t length) {
    auto request = rangeRequest(Checksum, address, length);
    uint8_t reply[6];
    transact(request.data(), request.size(), reply);
    if (reply[1] == 0) fail(Checksum, "");
    // The checksum occupies reply bytes 2 to 5.
    return readU32(reply + 2, Endian::Little);
}

LoaderInformation LoaderConnection::information() {
    auto request = headerRequest(Information);
    uint8_t reply[LoaderInformation::kSize];
    transact(request.data(), request.size(), reply);
    LoaderInformation info;
    if (!LoaderInformation::decode(reply, sizeof reply, info)) fail(Information, ", malformed reply");
    return info;
}

uint8_t LoaderConnection::control(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
    std::array<uint8_t, kControlRequestSize> request{Control, kMagic[0], kMagic[1], kMagic[2], kMagic[3]};
    uint32_t parameters[4] = {p0, p1, p2, p3};
    // The parameters fill offsets 5, 9, 13 and 17, completing the 21-byte request.
    for (int i = 0; i < 4; ++i) writeU32(request.data() + 5 + 4 * i, parameters[i], Endian::Little);
    uint8_t reply[5];
    transact(request.data(), request.size(), reply);
    // The status byte is returned as is, without the check for 0 that other commands make.
    return reply[1];
}

}  // namespace orrin
