/*
 * Runs a single-threaded poll loop over one listening TCP socket and the connections it accepts,
 * handing each readable connection to a subclass handler one at a time. The constructor parses a
 * numeric address, binds and listens, then reads back the port really bound. Each pass of run()
 * rebuilds the poll set, accepts pending connections and serves the readable ones. On a timeout it
 * calls idle() instead. Connections stay in links_ until they are marked closed or a failing
 * handler finds their peer gone, and run() drops all of them when it returns.
 */
#include "debug/links/HSynchronousServer.h"

#include "base/HException.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace orrin {
namespace {

// Accepts only numeric IPv4 or IPv6 literals and resolves no host names, so "localhost" returns
// false. IPv4 is tried first, and length is set to the size of whichever structure was filled.
bool makeAddress(const std::string& host, int port, sockaddr_storage& address, socklen_t& length) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Peeks one byte without blocking or consuming it. A return of 0 is an orderly shutdown, and any
// error other than would-block or interrupt also counts as gone. Waiting data, or none yet, means
// the peer is still there.
bool peerHasClosed(int socket) {
    char byte;
    ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

HSynchronousServer::HSynchronousServer(int port, bool lowDelay, int idleTimeoutSeconds,
                                       const std::string& listenAddress)
    : port_(port), lowDelay_(lowDelay), idleTimeoutSeconds_(idleTimeoutSeconds) {
    // Zero-initialised so that the fields makeAddress does not set, such as IPv6 flow info and
    // scope id, are 0.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!makeAddress(listenAddress, port, address, length)) throw HException("cannot bind socket");
    // The socket family follows the parsed address, so an IPv6 literal gives an IPv6 listener.
    listenSocket_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ < 0) throw HException("cannot create accept socket");
    int reuse = 1;
    ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(listenSocket_);
        throw HException("cannot bind socket");
    }
    if (::listen(listenSocket_, 128) != 0) {
        ::close(listenSocket_);
        throw HException("cannot listen on socket");
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // With port 0 the kernel picks the port, and reading it back makes port() report the real
    // number. If getsockname fails, port_ keeps the requested value.
    if (::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
}

HSynchronousServer::~HSynchronousServer() {
    links_.clear();
    if (listenSocket_ >= 0) ::close(listenSocket_);
}

std::unique_ptr<HServerSocketLink> HSynchronousServer::createLink(int socket) {
    return std::make_unique<HServerSocketLink>(socket);
}

void HSynchronousServer::run() {
    running_ = true;
    std::vector<pollfd> watched;
    while (running_) {
        // poll() rather than select(): no limit on descriptor numbers.
        watched.clear();
        // Index 0 is always the listener and entries 1 onward follow links_. The scan below relies
        // on this by starting at 1.
        watched.push_back({listenSocket_, POLLIN, 0});
        for (auto& link : links_) watched.push_back({link->socket(), POLLIN, 0});
        int timeout = idleTimeout();
        // Seconds become milliseconds (1 gives 1000). A timeout of 0 or less waits forever, so
        // idle() is then never called.
        int ready = ::poll(watched.data(), watched.size(), timeout > 0 ? timeout * 1000 : -1);
        if (ready < 0) {
            // A signal interrupting poll only restarts the pass.
            if (errno == EINTR) continue;
            error("poll failed");
            break;
        }
        if (ready == 0) {
            idle();
            continue;
        }
        std::vector<int> readable;
        // Hang-up and error count as readable so the handler meets the closed peer, and the link
        // can be dropped instead of staying in the poll set.
        for (size_t i = 1; i < watched.size(); ++i)
            if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) readable.push_back(watched[i].fd);
        // A new connection is accepted after readable was gathered, so it is first polled on the
        // next pass.
        if (watched[0].revents & POLLIN) acceptConnection();
        serveReadable(readable);
    }
    links_.clear();
}

void HSynchronousServer::acceptConnection() {
    int s = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    auto link = createLink(s);
    if (lowDelay_) {
        int flag = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
    }
    links_.push_back(std::move(link));
}

void HSynchronousServer::serveReadable(const std::vector<int>& readable) {
    // Index loop because erase shifts later links down; i advances only when the current link
    // stays.
    for (size_t i = 0; i < links_.size();) {
        HServerSocketLink& link = *links_[i];
        if (std::find(readable.begin(), readable.end(), link.socket()) == readable.end()) {
            ++i;
            continue;
        }
        // An HException from the handler goes to error() and does not end the loop; any other
        // exception type leaves run().
        try {
            handleRequest(link);
        } catch (const HException& e) {
            error(e.message());
            // A peer that has gone would otherwise stay readable forever and
            // spin the loop: drop its connection.
            if (peerHasClosed(link.socket())) link.setClosed();
        }
        // Erasing destroys the link object; this is the only place where a connection leaves
        // links_ during the loop.
        if (link.closed()) {
            links_.erase(links_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

}  // namespace orrin
