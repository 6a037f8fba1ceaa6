// A byte-stream connection to a target, probe or server with blocking reads
// and writes bounded by time-outs. Protocol code above does not care whether
// it runs over a serial port or TCP.
#pragma once

#include "debug/links/HIOInterface.h"

namespace orrin {

class HDataLink : public HIOInterface {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 1000;

    // Discards pending input and output.
    virtual void flush() {}
    virtual void setTimeouts(uint32_t firstMs, uint32_t secondMs) {
        firstTimeout_ = firstMs;
        secondTimeout_ = secondMs;
    }
    void setTimeout(uint32_t ms) { setTimeouts(ms, ms); }
    uint32_t firstTimeout() const { return firstTimeout_; }
    uint32_t secondTimeout() const { return secondTimeout_; }

    // Reads whatever is available now, at most `max` bytes, waiting up to
    // `waitMs` for the first byte. 0 means nothing arrived. Used by
    // interactive consumers such as a terminal.
    virtual size_t readAvailable(uint8_t* buffer, size_t max, int waitMs) = 0;
    // Writes what the link takes now, at most `count` bytes, without waiting
    // for a peer that does not read; 0 means nothing was taken. Links that
    // cannot tell fall back on write(), which is bounded by the time-out.
    virtual size_t writeAvailable(const uint8_t* buffer, size_t count) { return write(buffer, count); }
    // The descriptor to wait on with poll(), or -1.
    virtual int descriptor() const = 0;

protected:
    uint32_t firstTimeout_ = kDefaultTimeoutMs;
    uint32_t secondTimeout_ = kDefaultTimeoutMs;
};

}  // namespace orrin
