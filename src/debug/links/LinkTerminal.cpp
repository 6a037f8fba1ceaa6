/*
 * Opens a data link from an address string and runs an interactive terminal over it. openLink
 * picks a TCP client or a serial port by the form of the address. LineEndMapper rewrites CR, LF
 * and CR LF even when a pair is split between pieces. LinkTerminal::run polls the link and the
 * input descriptor in turn: link output is mapped, written out and optionally logged with
 * timestamps, while input is mapped into pending_. sendPending drains pending_ from pendingStart_
 * as the link takes bytes, and lastProgress_ drives the write timeout.
 */
#include "debug/links/LinkTerminal.h"

#include "base/HException.h"
#include "debug/links/HClientSocketLink.h"
#include "debug/links/HSerialLink.h"
#include "debug/links/MonotonicClock.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace orrin {
namespace {

// Input held for a link that does not keep up; past this, input is not read.
constexpr size_t kMaxPending = 1 << 20;
// Bounds how late the idle and write timeouts are noticed, since both are checked only once per
// pass.
constexpr int kPollMs = 100;

// Repeats short writes until every byte is out. EINTR is retried and any other error returns
// false.
bool writeAllTo(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// An address without '/' that has a ':' is meant as HOST:PORT. Returns false
// for a device path; throws HException for a HOST:PORT that does not parse.
bool splitHostPort(const std::string& address, std::string& host, int& port) {
    // rfind lets the last colon split off the port, so "[::1]:80" leaves "[::1]" as the host.
    auto colon = address.rfind(':');
    // A '/' anywhere makes the address a path, so "/dev/tty:1" is still a device. Without a colon
    // the address is a device too.
    if (colon == std::string::npos || address.find('/') != std::string::npos) return false;
    auto refuse = [&](const std::string& why) {
        throw HException("invalid address " + address + ": " + why +
                         " (a serial device whose name has a ':' is given as a path, such as ./" + address +
                         ")");
    };
    std::string digits = address.substr(colon + 1);
    // The digit and length checks come before stoi, so stoi cannot throw or overflow. "http" and
    // "" are refused here, while "65536" passes this check and fails the range test below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        refuse("the port must be a number from 1 to 65535");
    port = std::stoi(digits);
    if (port < 1 || port > 65535) refuse("the port must be a number from 1 to 65535");
    host = address.substr(0, colon);
    // Brackets are stripped only around at least one character: "[::1]" becomes "::1", while "[]"
    // is kept as it stands.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // ":4000" ends up here with an empty host.
    if (host.empty()) refuse("no host name before the ':'");
    return true;
}

}  // namespace

std::unique_ptr<HDataLink> openLink(const std::string& address, const SerialSettings& serial,
                                    uint32_t connectTimeoutSeconds, ModemLine dtr, ModemLine rts) {
    std::string host;
    int port = 0;
    if (splitHostPort(address, host, port)) {
        // Modem-line requests are refused for TCP before any connect is tried.
        if (dtr != ModemLine::Keep || rts != ModemLine::Keep)
            throw HException(address + ": DTR and RTS belong to serial ports, not to TCP connections");
        // reason is handed to connect and, when it is non-empty after a failure, is appended to
        // the exception message.
        std::string reason;
        try {
            auto link = HClientSocketLink::connect(port, host, connectTimeoutSeconds, &reason);
            link->setLowDelay(true);
            return link;
        } catch (const HException& e) {
            throw HException(reason.empty() ? e.message() : e.message() + ": " + reason);
        }
    }
    try {
        auto link = HSerialLink::open(address, serial.baudRate, serial.dataBits, serial.parity,
                                      serial.stopBits, serial.flowControl);
        // DTR and RTS change only when asked; Keep leaves the port as it was opened.
        if (dtr != ModemLine::Keep) link->setDtr(dtr == ModemLine::On);
        if (rts != ModemLine::Keep) link->setRts(rts == ModemLine::On);
        return link;
    } catch (const HException& e) {
        // Serial errors are prefixed with the address, giving "/nonexistent/tty:1: open error ..."
        // as the test expects.
        throw HException(address + ": " + e.message());
    }
}

void LineEndMapper::map(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    // Keep copies the bytes unchanged and leaves afterCR_ alone.
    if (map_ == LineEndMap::Keep) {
        out.insert(out.end(), data, data + length);
        return;
    }
    static constexpr uint8_t kCR[] = {'\r'}, kLF[] = {'\n'}, kCRLF[] = {'\r', '\n'};
    const uint8_t* end = map_ == LineEndMap::CR ? kCR : map_ == LineEndMap::LF ? kLF : kCRLF;
    const size_t endLength = map_ == LineEndMap::CRLF ? 2 : 1;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        // afterCR_ carries across calls. So "a\r" then "\nb" gives one line end: the CR emits the
        // mapped end, and the LF opening the next piece is skipped.
        const bool lfAfterCR = c == '\n' && afterCR_;
        // Set for every byte, so only a CR directly before the LF pairs with it. With the CR map,
        // "a\n\r" becomes "a\r\r", two line ends.
        afterCR_ = c == '\r';
        if (lfAfterCR) continue;  // the CR already stood for this line end
        if (c == '\r' || c == '\n')
            out.insert(out.end(), end, end + endLength);
        else
            out.push_back(c);
    }
}

// Echo always maps to LF, so a console's Enter (CR) shows as a new line on the output. isatty
// decides whether the input counts as a console.
LinkTerminal::LinkTerminal(HDataLink& link, Options options)
    : link_(link),
      options_(options),
      sendMapper_(options.sendLineEnds),
      receiveMapper_(options.receiveLineEnds),
      echoMapper_(LineEndMap::LF),
      inputIsConsole_(::isatty(options.inputFd) == 1) {}

void LinkTerminal::run() {
    int64_t lastOutput = monotonicMilliseconds();
    while (true) {
        // POLLOUT is asked for only while bytes wait, so a writable link with nothing to send does
        // not wake the loop.
        const bool pending = pendingStart_ < pending_.size();
        pollfd fds[2] = {{link_.descriptor(), short(POLLIN | (pending ? POLLOUT : 0)), 0},
                         {options_.inputFd, POLLIN, 0}};
        // Piped input waits while the link holds too much of it (the idle
        // and write time-outs still end the wait); a console is still read,
        // so that the escape byte works while the link takes nothing.
        const bool room = pending_.size() - pendingStart_ < kMaxPending;
        // With count 1 the input is left out of the poll. This happens after end of input, or when
        // piped input has filled the pending limit.
        const int count = inputOpen_ && (room || inputIsConsole_) ? 2 : 1;
        // After EINTR the revents stay at their initial 0, so nothing is served on that pass.
        if (::poll(fds, nfds_t(count), kPollMs) < 0 && errno != EINTR)
            throw HException(std::string("poll failed: ") + std::strerror(errno));
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            // Any bytes read refresh lastOutput. Only a hang-up or error with nothing left to read
            // ends the session, so trailing output is still shown first.
            if (showLinkOutput() > 0) {
                lastOutput = monotonicMilliseconds();
            } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                throw HException("link closed");
            }
        }
        // forwardInput returns false only when the escape byte was seen; count is checked because
        // fds[1] was not polled otherwise.
        if (count == 2 && fds[1].revents && !forwardInput()) return;
        // Sending is tried on every pass, not only when POLLOUT came back.
        if (pendingStart_ < pending_.size()) sendPending();
        const int64_t now = monotonicMilliseconds();
        // With 5000 ms, input queued at t=0 that the link never takes throws on the first pass
        // where now reaches 5000.
        if (options_.writeTimeoutMs > 0 && pendingStart_ < pending_.size() &&
            now - lastProgress_ >= options_.writeTimeoutMs)
            throw HException("write timed out: the other end took no byte for " +
                             std::to_string(options_.writeTimeoutMs) + " ms");
        // Only link output resets the idle clock; typed input does not.
        if (options_.idleExitMs > 0 && now - lastOutput >= options_.idleExitMs) return;
    }
}

void LinkTerminal::sendPending() {
    size_t n = link_.writeAvailable(pending_.data() + pendingStart_, pending_.size() - pendingStart_);
    // Taking nothing leaves lastProgress_ unchanged, so the write timeout keeps running.
    if (n == 0) return;
    lastProgress_ = monotonicMilliseconds();
    pendingStart_ += n;
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ >= kMaxPending / 4) {
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(pendingStart_));
        pendingStart_ = 0;
    }
}

bool LinkTerminal::forwardInput() {
    uint8_t buffer[4096];
    ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
    // EINTR and EAGAIN keep input open. End of input or any other error stops forwarding for the
    // rest of the session, while link output is still shown.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        inputOpen_ = false;
        return true;
    }
    size_t length = size_t(n);
    bool quit = false;
    if (options_.escapeByte >= 0) {
        // Only bytes before the escape are forwarded, and bytes after it in the same read are
        // dropped: "ab", escape, "cd" sends "ab".
        if (auto* escape = static_cast<uint8_t*>(std::memchr(buffer, options_.escapeByte, length))) {
            length = size_t(escape - buffer);
            quit = true;
        }
    }
    // Restarts the write-timeout clock when the buffer was empty, so time spent with nothing to
    // send is not counted against new input.
    if (pendingStart_ == pending_.size()) lastProgress_ = monotonicMilliseconds();
    // Keys typed past the limit go nowhere, as they would on a line that
    // does not take them.
    if (pending_.size() - pendingStart_ >= kMaxPending) length = 0;
    sendMapper_.map(buffer, length, pending_);
    // Echo uses the possibly cut length, so keys that were dropped are not echoed.
    if (options_.localEcho && length > 0) {
        std::vector<uint8_t> echo;
        echoMapper_.map(buffer, length, echo);
        if (!writeAllTo(options_.outputFd, echo.data(), echo.size())) throw HException("cannot write output");
    }
    // Leaving sends what the link takes at once and drops the rest.
    if (quit) sendPending();
    return !quit;
}

void LinkTerminal::writeLog(const uint8_t* data, size_t length) {
    if (!options_.logTimestamps) {
        std::fwrite(data, 1, length, options_.log);
        return;
    }
    // logAtLineStart_ carries across calls, so a line split between two reads gets one stamp,
    // written before its first byte.
    for (size_t i = 0; i < length;) {
        if (logAtLineStart_) {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            tm local{};
            ::localtime_r(&now.tv_sec, &local);
            char stamp[48];
            // The strftime part is 20 characters; the nanoseconds divided by 1000000 give
            // milliseconds, so 42500000 ns appends ".042] ".
            size_t used = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S", &local);
            std::snprintf(stamp + used, sizeof stamp - used, ".%03ld] ", now.tv_nsec / 1000000);
            std::fputs(stamp, options_.log);
            logAtLineStart_ = false;
        }
        const void* feed = std::memchr(data + i, '\n', length - i);
        // end is one past the newline, so the newline stays with its line and the next byte opens
        // a newly stamped line. Without a newline the rest is written and the line stays open.
        size_t end = feed ? size_t(static_cast<const uint8_t*>(feed) - data) + 1 : length;
        std::fwrite(data + i, 1, end - i, options_.log);
        logAtLineStart_ = feed != nullptr;
        i = end;
    }
}

size_t LinkTerminal::showLinkOutput() {
    uint8_t buffer[4096];
    size_t n = link_.readAvailable(buffer, sizeof buffer, 0);
    if (n == 0) return 0;
    std::vector<uint8_t> shown;
    // The log receives the mapped bytes that were shown, not the raw ones.
    receiveMapper_.map(buffer, n, shown);
    if (!writeAllTo(options_.outputFd, shown.data(), shown.size())) throw HException("cannot write output");
    if (options_.log) {
        writeLog(shown.data(), shown.size());
        // Flushed after each chunk so the log file follows the session as it runs.
        std::fflush(options_.log);
    }
    // Returns the raw byte count, not the mapped length; run only tests it for zero.
    return n;
}

}  // namespace orrin
