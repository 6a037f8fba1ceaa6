/*
 * Wraps a connected socket that it owns and closes on destruction. read and write loop until every
 * byte is transferred and throw HException on closure, time-out or any other failure.
 * readAvailable and writeAvailable make one attempt and return 0 when nothing could be moved. The
 * constructor gives the socket a send time-out when it has none, which lets a stuck write end with
 * "timed out".
 */
#include "debug/links/HSocketLink.h"

#include "base/HException.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

namespace orrin {

HSocketLink::HSocketLink(int socket) : socket_(socket) {
    // A peer that stops reading must not hold a write for ever: unless the
    // owner chose a send time-out already, writes get the default one.
    timeval current{};
    socklen_t length = sizeof current;
    // A zero timeval means no time-out is set; if getsockopt fails, the socket is left as it is.
    if (::getsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &current, &length) == 0 && current.tv_sec == 0 &&
        current.tv_usec == 0) {
        timeval timeout{kDefaultSendTimeoutSeconds, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
}

HSocketLink::~HSocketLink() {
    if (socket_ >= 0) ::close(socket_);
}

size_t HSocketLink::read(uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::recv(socket_, buffer + done, count - done, 0);
        // recv returning 0 means the peer closed its side, not that no data is ready yet.
        if (n == 0) throw HException("HSocketLink read connection closed");
        if (n < 0) {
            // A signal interruption retries at the same offset.
            if (errno == EINTR) continue;
            throw HException("HSocketLink read error");
        }
        done += size_t(n);
    }
    return done;
}

size_t HSocketLink::write(const uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL: a closed peer is reported as an error, not a SIGPIPE
        // that would end the whole process.
        ssize_t n = ::send(socket_, buffer + done, count - done, MSG_NOSIGNAL);
        if (n == 0) throw HException("HSocketLink write connection closed");
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET)
                throw HException("HSocketLink write connection closed");
            // The send time-out passed without the peer taking a byte.
            if (errno == EAGAIN || errno == EWOULDBLOCK) throw HException("HSocketLink write timed out");
            throw HException("HSocketLink write error");
        }
        done += size_t(n);
    }
    return done;
}

size_t HSocketLink::readAvailable(uint8_t* buffer, size_t max, int waitMs) {
    pollfd p{socket_, POLLIN, 0};
    // An error or time-out from poll gives 0; a negative waitMs waits without limit.
    if (::poll(&p, 1, waitMs) <= 0) return 0;
    ssize_t n;
    do {
        n = ::recv(socket_, buffer, max, 0);
    } while (n < 0 && errno == EINTR);
    // Readable but no bytes means the peer closed the connection.
    if (n == 0) throw HException("HSocketLink read connection closed");
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw HException("HSocketLink read error");
    }
    return size_t(n);
}

size_t HSocketLink::writeAvailable(const uint8_t* buffer, size_t count) {
    if (count == 0) return 0;
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps this single send from blocking even on a blocking socket, so a full
        // send buffer yields 0.
        n = ::send(socket_, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return size_t(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EPIPE || errno == ECONNRESET) throw HException("HSocketLink write connection closed");
    throw HException("HSocketLink write error");
}

bool HSocketLink::bytesAvailable() {
    int pending = 0;
    // A failing ioctl also gives false.
    return ::ioctl(socket_, FIONREAD, &pending) == 0 && pending > 0;
}

bool HSocketLink::waitWritable(int seconds) {
    pollfd p{socket_, POLLOUT, 0};
    // seconds is converted to milliseconds; testing revents for POLLOUT keeps an error or hang-up
    // on its own from counting as writable.
    return ::poll(&p, 1, seconds * 1000) > 0 && (p.revents & POLLOUT);
}

}  // namespace orrin
