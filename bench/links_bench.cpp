// Loopback throughput of HClientSocketLink with HMessage framing against a
// plain socket loop, and round trips per second through HSynchronousServer.
#include "debug/links/HClientSocketLink.h"
#include "debug/links/HMessage.h"
#include "debug/links/HSynchronousServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <thread>
#include <vector>

using namespace orrin;

namespace {

// 256 frames of 4096 bytes make 1 MiB per iteration for both send benchmarks.
constexpr size_t kFrame = 4096;
constexpr size_t kFramesPerIteration = 256;

// Accepts one connection and discards everything until the peer closes.
class Sink {
public:
    // The zeroed address has port 0, so bind picks a free loopback port, which getsockname then
    // reads back; the thread accepts a single connection and reads until recv returns 0 or an
    // error.
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            std::vector<char> buffer(1 << 16);
            while (::recv(c, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(c);
        });
    }
    // join waits until the sender closes its connection, so every client socket must be closed
    // before the Sink is destroyed.
    ~Sink() {
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_;
    std::thread thread_;
};

void BM_PlainSocketSend(benchmark::State& state) {
    Sink sink;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(sink.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<uint8_t> frame(kFrame, 0x55);
    for (auto _ : state) {
        for (size_t i = 0; i < kFramesPerIteration; ++i) {
            // The first 4 bytes of each frame hold the frame index in network byte order, and the
            // remaining bytes stay 0x55.
            uint32_t header = htonl(uint32_t(i));
            std::memcpy(frame.data(), &header, 4);
            size_t done = 0;
            // send can accept only part of the buffer, so the loop keeps sending until the whole
            // frame is gone.
            while (done < frame.size())
                done += size_t(::send(s, frame.data() + done, frame.size() - done, 0));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kFramesPerIteration * kFrame));
    ::close(s);
}
BENCHMARK(BM_PlainSocketSend)->UseRealTime();

void BM_HMessageOverClientLink(benchmark::State& state) {
    Sink sink;
    // link is declared after sink, so it is destroyed first and closes the connection before ~Sink
    // joins the reading thread.
    auto link = HClientSocketLink::connect(sink.port(), "127.0.0.1", 5);
    HMessage message(kFrame);
    for (auto _ : state) {
        for (size_t i = 0; i < kFramesPerIteration; ++i) {
            // Each frame rewinds the message and rewrites only its first six bytes: a big-endian
            // index, then a little-endian 7.
            message.seek(0);
            message.putUint32(uint32_t(i), orrin::Endian::Big);
            message.putUint16(7, orrin::Endian::Little);
            message.send(*link);
        }
    }
    // Counted as kFrame bytes per send, the same figure as the plain loop, so the two rates can be
    // compared.
    state.SetBytesProcessed(int64_t(state.iterations() * kFramesPerIteration * kFrame));
}
BENCHMARK(BM_HMessageOverClientLink)->UseRealTime();

class Echo : public HSynchronousServer {
public:
    using HSynchronousServer::HSynchronousServer;

protected:
    // Reads an 8-byte request and writes it back unchanged; a first byte of 'Q' stops the server
    // instead, and no reply is sent.
    void handleRequest(HServerSocketLink& link) override {
        uint8_t request[8];
        link.read(request, sizeof request);
        if (request[0] == 'Q') {
            stop();
            return;
        }
        link.write(request, sizeof request);
    }
};

void BM_SynchronousServerRoundTrip(benchmark::State& state) {
    Echo server(0, true, 0);
    // The server runs on its own thread while this thread acts as the client.
    std::thread serving([&server] { server.run(); });
    auto link = HClientSocketLink::connect(server.port(), "127.0.0.1", 5);
    link->setLowDelay(true);
    // The first byte is 'R' and the rest are zero; any first byte other than 'Q' is echoed back.
    uint8_t request[8] = {'R'};
    for (auto _ : state) {
        link->write(request, sizeof request);
        // Waiting for the echo makes each iteration one full round trip.
        link->read(request, sizeof request);
    }
    // The 'Q' request gets no reply, so the client does not read after writing it; join then waits
    // for the serving thread to finish.
    request[0] = 'Q';
    link->write(request, sizeof request);
    serving.join();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SynchronousServerRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
