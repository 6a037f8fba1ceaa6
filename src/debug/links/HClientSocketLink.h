// The client end of a TCP connection (to a GDB server, a probe, a target).
#pragma once

#include "debug/links/HSocketLink.h"

#include <memory>
#include <string>

namespace orrin {

class HClientSocketLink : public HSocketLink {
public:
    // A time-out of kSingleAttempt makes one attempt only.
    static constexpr uint32_t kSingleAttempt = 0xFFFFFFFFu;

    // Connects, retrying until an attempt succeeds or more than
    // `timeoutSeconds` have passed since the first; each attempt waits up to
    // one second. Throws HException "unknown host <name>" or
    // "unable to connect to <host>:<port>". `reason`, when given, receives the
    // system's reason for the last failed attempt ("Connection refused").
    static std::unique_ptr<HClientSocketLink> connect(int port, const std::string& host,
                                                      uint32_t timeoutSeconds, std::string* reason = nullptr);

    void setSendTimeout(int seconds);
    void setReceiveTimeout(int seconds);
    void setLowDelay(bool enabled);
    // Reads one line (line feed not stored, a carriage return before it
    // dropped) into a NUL-terminated buffer of `size` bytes; -1 on a failed read.
    int readLine(char* buffer, int size);
    // Shuts down sending, then drains until the peer closes.
    void closeGracefully();

private:
    using HSocketLink::HSocketLink;
};

}  // namespace orrin
