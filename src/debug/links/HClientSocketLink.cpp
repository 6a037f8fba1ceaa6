/*
 * Connects a TCP client to a host and port, retrying until an attempt succeeds or the time-out
 * passes, then offers socket options, line reads and a graceful close. connect loops over
 * attemptConnect, which resolves the name, starts a non-blocking connect, waits up to one second
 * for it to finish and rejects a socket connected to itself. A success becomes a link owning that
 * socket; a failure carries the message thrown and the reason reported.
 */
#include "debug/links/HClientSocketLink.h"

#include "base/HException.h"
#include "debug/links/MonotonicClock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orrin {
namespace {

// The outcome of one connection attempt: a socket, or a message ("" when the
// socket could not even be created).
struct Attempt {
    int socket = -1;
    std::string message;
    std::string reason;  // the system's, when there is one
};

bool resolve(const std::string& host, int port, sockaddr_storage& address, socklen_t& length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    std::string service = std::to_string(port);
    // Only the first address returned is used; later ones are never tried.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0 || !results) return false;
    std::memcpy(&address, results->ai_addr, results->ai_addrlen);
    length = results->ai_addrlen;
    ::freeaddrinfo(results);
    return true;
}

// Retrying against a local port where nothing listens can end in TCP's
// simultaneous open with our own ephemeral port; that is no server.
bool isConnectedToItself(int s) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}

Attempt attemptConnect(int port, const std::string& host) {
    Attempt attempt;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!resolve(host, port, address, length)) {
        attempt.message = "unknown host " + host;
        return attempt;
    }
    int s = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return attempt;

    char failure[512];
    std::snprintf(failure, sizeof failure, "unable to connect to %s:%d", host.c_str(), port);
    // The socket is non-blocking only for connect(), so that connect() returns at once with
    // EINPROGRESS; the original flags are restored before the socket is handed over.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), length);
    bool pending = rc != 0 && errno == EINPROGRESS;
    // errno is saved here because the fcntl() call below may overwrite it.
    int connectError = errno;
    ::fcntl(s, F_SETFL, flags);
    if (rc != 0 && !pending) {
        ::close(s);
        attempt.message = failure;
        attempt.reason = std::strerror(connectError);
        return attempt;
    }
    // A socket becomes writable when the connect finishes, whether it succeeded or failed, so
    // SO_ERROR is read afterwards to tell which.
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t errorLength = sizeof error;
    const int ready = ::poll(&p, 1, 1000);
    if (ready <= 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0 ||
        isConnectedToItself(s)) {
        ::close(s);
        attempt.message = failure;
        // The reason stays empty when the only fault was a connection to itself or a failed
        // getsockopt().
        attempt.reason = ready <= 0 ? "no answer within a second" : error != 0 ? std::strerror(error) : "";
        return attempt;
    }
    attempt.socket = s;
    return attempt;
}

void setSecondsOption(int socket, int option, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

std::unique_ptr<HClientSocketLink> HClientSocketLink::connect(int port, const std::string& host,
                                                              uint32_t timeoutSeconds, std::string* reason) {
    int64_t start = monotonicMilliseconds();
    while (true) {
        Attempt attempt = attemptConnect(port, host);
        if (attempt.socket >= 0)
            return std::unique_ptr<HClientSocketLink>(new HClientSocketLink(attempt.socket));
        // Elapsed time is compared in whole seconds with '>': with a time-out of 2, attempts go on
        // until at least 3000 ms have passed, since 2999 / 1000 is still 2.
        if (timeoutSeconds == kSingleAttempt ||
            (monotonicMilliseconds() - start) / 1000 > int64_t(timeoutSeconds)) {
            if (reason) *reason = attempt.reason;
            throw HException(attempt.message);
        }
        // A refused connection fails at once; pause so that retries do not spin.
        ::usleep(100 * 1000);
    }
}

void HClientSocketLink::setSendTimeout(int seconds) {
    setSecondsOption(socket_, SO_SNDTIMEO, seconds);
}
void HClientSocketLink::setReceiveTimeout(int seconds) {
    setSecondsOption(socket_, SO_RCVTIMEO, seconds);
}

void HClientSocketLink::setLowDelay(bool enabled) {
    int flag = enabled ? 1 : 0;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
}

int HClientSocketLink::readLine(char* buffer, int size) {
    if (size <= 0) return -1;
    int length = 0;
    // One byte is kept for the NUL, so a longer line is cut short: with size 4 and "abcdef\n" the
    // call returns 3 with "abc", and "def\n" stays in the socket.
    while (length < size - 1) {
        char c;
        ssize_t n;
        do {
            n = ::recv(socket_, &c, 1, 0);
        } while (n < 0 && errno == EINTR);
        // On end of stream or error the partial text is still terminated, but -1 is returned.
        if (n <= 0) {
            buffer[length] = '\0';
            return -1;
        }
        if (c == '\n') {
            // A carriage return is dropped only when it comes directly before the line feed.
            if (length > 0 && buffer[length - 1] == '\r') --length;
            break;
        }
        buffer[length++] = c;
    }
    buffer[length] = '\0';
    return length;
}

void HClientSocketLink::closeGracefully() {
    ::shutdown(socket_, SHUT_WR);
    char discard[1024];
    // Draining ends when recv() returns 0 (the peer closed) or fails with anything but EINTR.
    while (true) {
        ssize_t n = ::recv(socket_, discard, sizeof discard, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

}  // namespace orrin
