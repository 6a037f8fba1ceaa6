// A single-threaded accept-and-serve loop: every connection is served on the
// thread that calls run(), one request at a time.
#pragma once

#include "debug/links/HServerSocketLink.h"

#include <memory>
#include <string>
#include <vector>

namespace orrin {

class HSynchronousServer {
public:
    static constexpr const char* kLoopback = "127.0.0.1";

    // Binds and listens (backlog 128). The server listens on the loopback
    // address unless the creator names another: an unauthenticated debug
    // service is never reachable from the network by default. Port 0 picks a
    // free port (see port()). Throws HException "cannot create accept socket",
    // "cannot bind socket" or "cannot listen on socket".
    HSynchronousServer(int port, bool lowDelay, int idleTimeoutSeconds,
                       const std::string& listenAddress = kLoopback);
    virtual ~HSynchronousServer();
    HSynchronousServer(const HSynchronousServer&) = delete;
    HSynchronousServer& operator=(const HSynchronousServer&) = delete;

    // Serves until stop() is called from a handler, error() or idle().
    void run();
    void stop() { running_ = false; }
    bool running() const { return running_; }
    // The port actually bound.
    int port() const { return port_; }
    size_t connectionCount() const { return links_.size(); }

protected:
    // Called with the message of an HException that escaped request handling.
    virtual void error(const std::string& message) {}
    virtual int idleTimeout() { return idleTimeoutSeconds_; }
    // Reads one request from the link and answers it.
    virtual void handleRequest(HServerSocketLink& link) = 0;
    // Called when the wait times out.
    virtual void idle() {}
    virtual std::unique_ptr<HServerSocketLink> createLink(int socket);

private:
    void acceptConnection();
    void serveReadable(const std::vector<int>& readable);

    int port_;
    int listenSocket_ = -1;
    std::vector<std::unique_ptr<HServerSocketLink>> links_;
    bool running_ = false;
    bool lowDelay_;
    int idleTimeoutSeconds_;
};

}  // namespace orrin
