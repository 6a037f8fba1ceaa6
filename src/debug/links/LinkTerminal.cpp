#include "debug/links/LinkTerminal.h"

#include "base/HException.h"
#include "debug/links/HClientSocketLink.h"
#include "debug/links/HSerialLink.h"
#include "debug/links/MonotonicClock.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace orrin {
namespace {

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

// "host:port" with a numeric port and no '/' in it.
bool splitHostPort(const std::string& address, std::string& host, int& port) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || address.find('/') != std::string::npos) return false;
    std::string digits = address.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    if (port < 1 || port > 65535) return false;
    host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

}  // namespace

std::unique_ptr<HDataLink> openLink(const std::string& address, const SerialSettings& serial,
                                    uint32_t connectTimeoutSeconds) {
    std::string host;
    int port = 0;
    if (splitHostPort(address, host, port)) {
        auto link = HClientSocketLink::connect(port, host, connectTimeoutSeconds);
        link->setLowDelay(true);
        return link;
    }
    return HSerialLink::open(address, serial.baudRate, serial.dataBits, serial.parity, serial.stopBits,
                             serial.flowControl);
}

void LinkTerminal::run() {
    int64_t lastOutput = monotonicMilliseconds();
    while (true) {
        pollfd fds[2] = {{link_.descriptor(), POLLIN, 0}, {options_.inputFd, POLLIN, 0}};
        int count = inputOpen_ ? 2 : 1;
        int wait = 200;
        if (::poll(fds, nfds_t(count), wait) < 0 && errno != EINTR)
            throw HException(std::string("poll failed: ") + std::strerror(errno));
        if (fds[0].revents) {
            if (showLinkOutput() > 0) {
                lastOutput = monotonicMilliseconds();
            } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                throw HException("link closed");
            }
        }
        if (count == 2 && fds[1].revents && !forwardInput()) return;
        if (options_.idleExitMs > 0 && monotonicMilliseconds() - lastOutput >= options_.idleExitMs) return;
    }
}

bool LinkTerminal::forwardInput() {
    uint8_t buffer[4096];
    ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        inputOpen_ = false;
        return true;
    }
    size_t length = size_t(n);
    if (options_.escapeByte >= 0) {
        auto* escape = static_cast<uint8_t*>(std::memchr(buffer, options_.escapeByte, length));
        if (escape) {
            link_.write(buffer, size_t(escape - buffer));
            return false;
        }
    }
    if (link_.write(buffer, length) != length) throw HException("link write timed out");
    return true;
}

size_t LinkTerminal::showLinkOutput() {
    uint8_t buffer[4096];
    size_t n = link_.readAvailable(buffer, sizeof buffer, 0);
    if (n == 0) return 0;
    if (!writeAllTo(options_.outputFd, buffer, n)) throw HException("cannot write output");
    if (options_.log) {
        std::fwrite(buffer, 1, n, options_.log);
        std::fflush(options_.log);
    }
    return n;
}

}  // namespace orrin
