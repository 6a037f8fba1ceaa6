// A data link over a connected TCP socket.
#pragma once

#include "debug/links/HDataLink.h"

namespace orrin {

class HSocketLink : public HDataLink {
public:
    // Writes that the peer takes no byte of for this long fail, unless the
    // socket came with a send time-out of its own (SO_SNDTIMEO).
    static constexpr int kDefaultSendTimeoutSeconds = 10;

    // Takes ownership of a connected socket.
    explicit HSocketLink(int socket);
    ~HSocketLink() override;
    HSocketLink(const HSocketLink&) = delete;
    HSocketLink& operator=(const HSocketLink&) = delete;

    // Both loop until every byte is transferred. Throw "HSocketLink read
    // connection closed" / "HSocketLink read error" (write likewise, and
    // "HSocketLink write timed out" past the send time-out).
    size_t read(uint8_t* buffer, size_t count) override;
    size_t write(const uint8_t* buffer, size_t count) override;
    size_t readAvailable(uint8_t* buffer, size_t max, int waitMs) override;
    size_t writeAvailable(const uint8_t* buffer, size_t count) override;
    int descriptor() const override { return socket_; }

    // True when the socket has unread bytes.
    virtual bool bytesAvailable();
    // True when the socket becomes writable within `seconds`.
    virtual bool waitWritable(int seconds);

    int socket() const { return socket_; }

protected:
    int socket_;
};

}  // namespace orrin
