/*
 * Tests serial links over pseudo-terminals, TCP client links against local sockets, the
 * synchronous server, and the terminal's address parsing and line-end mapping. PtyPair, Listener
 * and ReservedPort give each test its own terminal or loopback port. exceptionMessage turns a
 * thrown HException into its text, so many tests compare exact messages and break when those texts
 * change. Timing tests measure with monotonicMilliseconds and assert only lower bounds.
 */
#include "base/HException.h"
#include "debug/links/HClientSocketLink.h"
#include "debug/links/HSerialLink.h"
#include "debug/links/HSynchronousServer.h"
#include "debug/links/LinkTerminal.h"
#include "debug/links/MonotonicClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <thread>

using namespace orrin;

namespace {

// A pseudo-terminal pair: the link opens the subsidiary side by name, the
// test drives the controlling side.
struct PtyPair {
    int controller = -1;
    int subsidiary = -1;
    std::string name;
    PtyPair() {
        char path[256];
        // EXPECT rather than ASSERT, since fatal assertions cannot be used in a constructor.
        EXPECT_EQ(::openpty(&controller, &subsidiary, path, nullptr, nullptr), 0);
        name = path;
    }
    ~PtyPair() {
        ::close(controller);
        ::close(subsidiary);
    }
};

// A plain listening socket on a free loopback port.
struct Listener {
    int fd;
    int port;
    Listener() {
        // Binding port 0 on loopback lets the kernel pick a free port, which getsockname then
        // reads back.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Blocks until a client connects.
    int accept() { return ::accept(fd, nullptr, nullptr); }
};

// A loopback port held by a bound socket that does not listen yet: connects
// to it are refused until listen(), and no other program can take the port
// in the meantime (as it could one that was closed after being found free).
struct ReservedPort {
    int fd;
    int port;
    // Same as Listener without listen(), so connects are refused until listen() is called.
    ReservedPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ReservedPort() { ::close(fd); }
    void listen() { ::listen(fd, 1); }
};

// Any exception type other than HException propagates out of the test.
std::string exceptionMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const HException& e) {
        return e.message();
    }
    return "(no exception)";
}

}  // namespace

TEST(HSerialLink, ReadsAndWritesThroughAPty) {
    PtyPair pty;
    auto link = HSerialLink::open(pty.name, 115200);
    ASSERT_EQ(::write(pty.controller, "hello", 5), 5);
    uint8_t buffer[5];
    // All 5 bytes are already in the terminal, so the read returns without waiting.
    EXPECT_EQ(link->read(buffer, 5), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");

    EXPECT_EQ(link->write(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
    char echoed[3];
    ASSERT_EQ(::read(pty.controller, echoed, 3), 3);
    EXPECT_EQ(std::string(echoed, 3), "abc");
    // A zero-length read returns 0 at once.
    EXPECT_EQ(link->read(buffer, 0), 0u);
}

TEST(HSerialLink, SilentPortTimesOutWithShortCount) {
    PtyPair pty;
    auto link = HSerialLink::open(pty.name, 9600);
    // Only 1 of 4 bytes ever arrives, so the read must wait the 250 ms and then return the short
    // count. The bound of 240 allows for clock granularity.
    link->setTimeout(250);
    ASSERT_EQ(::write(pty.controller, "x", 1), 1);
    uint8_t buffer[4];
    int64_t start = monotonicMilliseconds();
    EXPECT_EQ(link->read(buffer, 4), 1u);
    EXPECT_GE(monotonicMilliseconds() - start, 240) << "the time-out must not end the read early";
}

TEST(HSerialLink, LineSettings) {
    termios t{};
    // configureSerialAttributes only fills a termios structure, so the line settings are checked
    // without a device. A stop-bits value of 1 means two.
    configureSerialAttributes(t, 19200, 7, HSerialLink::ParityOdd, 1, HSerialLink::FlowHardware);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_TRUE((t.c_cflag & PARENB) && (t.c_cflag & PARODD));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE((t.c_cflag & CREAD) && (t.c_cflag & CLOCAL));

    // 9 data bits fall back to CS8. A rate with no constant, such as 12345, is passed through
    // unchanged by serialSpeedConstant.
    configureSerialAttributes(t, 4000000, 9, HSerialLink::ParityEven, 0, HSerialLink::FlowSoftware);
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B4000000));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << "anything else is 8 bits";
    EXPECT_TRUE((t.c_cflag & PARENB) && !(t.c_cflag & PARODD));
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(serialSpeedConstant(12345), 12345u);
}

TEST(HSerialLink, BaudRateChangesOnAnOpenPort) {
    PtyPair pty;
    auto link = HSerialLink::open(pty.name, 19200);
    termios t{};
    // Reads the attributes through the subsidiary descriptor, the same terminal the link opened by
    // name.
    ASSERT_EQ(::tcgetattr(pty.subsidiary, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    link->setBaudRate(115200);
    ASSERT_EQ(::tcgetattr(pty.subsidiary, &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B115200));
}

TEST(HSerialLink, OpenFailureMessage) {
    std::string message = exceptionMessage([] { HSerialLink::open("/nonexistent/tty", 9600); });
    EXPECT_EQ(message.rfind("open error ", 0), 0u) << message;
    // "(2)" is the errno of a missing file. /dev/null opens but is not a terminal, so tcgetattr
    // fails.
    EXPECT_NE(message.find("(2)"), std::string::npos) << message;
    EXPECT_EQ(exceptionMessage([] { HSerialLink::open("/dev/null", 9600); }).rfind("tcgetattr error ", 0),
              0u);
}

TEST(HClientSocketLink, ConnectsReadsLinesAndSeesClosedPeer) {
    Listener listener;
    auto link = HClientSocketLink::connect(listener.port, "localhost", 5);
    link->setLowDelay(true);
    link->setReceiveTimeout(5);
    int peer = listener.accept();
    ASSERT_GE(peer, 0);
    // The 8-byte buffer holds 7 characters and a terminator, so "longer line" comes back cut to
    // "longer ". With size 1 only the terminator fits and the result is 0.
    const char text[] = "first\r\nsecond\nlonger line\n";
    ASSERT_EQ(::send(peer, text, sizeof text - 1, 0), ssize_t(sizeof text - 1));
    char line[8];
    EXPECT_EQ(link->readLine(line, sizeof line), 5);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(link->readLine(line, sizeof line), 6);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(link->readLine(line, sizeof line), 7) << "stops when the buffer is full";
    EXPECT_STREQ(line, "longer ");
    EXPECT_EQ(link->readLine(line, 1), 0);
    EXPECT_STREQ(line, "");

    link->write(reinterpret_cast<const uint8_t*>("ping"), 4);
    char got[4];
    ASSERT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
    EXPECT_TRUE(link->waitWritable(1));

    // Closing after 100 ms means read is already waiting when the peer goes, and it must then
    // throw rather than hang.
    std::thread closer([peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(peer);
    });
    uint8_t buffer[64];
    EXPECT_EQ(exceptionMessage([&] { link->read(buffer, sizeof buffer); }),
              "HSocketLink read connection closed");
    closer.join();
}

TEST(HClientSocketLink, ConnectFailures) {
    // The bound but non-listening port refuses connections, so every attempt fails fast.
    ReservedPort refusing;
    int port = refusing.port;
    EXPECT_EQ(exceptionMessage(
                  [&] { HClientSocketLink::connect(port, "127.0.0.1", HClientSocketLink::kSingleAttempt); }),
              "unable to connect to 127.0.0.1:" + std::to_string(port));

    // Checks that a 1-second connect keeps retrying for at least 1900 ms before giving up.
    int64_t start = monotonicMilliseconds();
    EXPECT_EQ(exceptionMessage([&] { HClientSocketLink::connect(port, "127.0.0.1", 1); }),
              "unable to connect to 127.0.0.1:" + std::to_string(port));
    EXPECT_GE(monotonicMilliseconds() - start, 1900) << "retries until more than a second has passed";

    // Names under .invalid never resolve, so the failure is the host lookup, not the connect.
    EXPECT_EQ(exceptionMessage([] {
                  HClientSocketLink::connect(1, "no-such-host.invalid", HClientSocketLink::kSingleAttempt);
              }),
              "unknown host no-such-host.invalid");
}

TEST(HClientSocketLink, RetriesUntilTheServerAppears) {
    // The listener appears only after 400 ms, so a connect with a 5-second limit succeeds only by
    // retrying.
    ReservedPort late;
    int port = late.port;
    std::atomic<int> acceptedFd{-1};
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        late.listen();
        acceptedFd = ::accept(late.fd, nullptr, nullptr);
    });
    auto link = HClientSocketLink::connect(port, "127.0.0.1", 5);
    EXPECT_NE(link, nullptr);
    server.join();
    ::close(acceptedFd);
    link->closeGracefully();  // returns once the peer has closed
}

namespace {

// Echoes 4-byte requests; "quit" closes the connection, "stop" stops the
// server, "fail" throws.
class EchoServer : public HSynchronousServer {
public:
    using HSynchronousServer::HSynchronousServer;
    // Messages passed to error(), in order.
    std::vector<std::string> errors;
    int idleCalls = 0;

protected:
    // The server core reads each request as 4 bytes. A peer that leaves mid-request makes read
    // throw, and the server reports that through error().
    void handleRequest(HServerSocketLink& link) override {
        uint8_t request[4];
        link.read(request, 4);
        std::string text(reinterpret_cast<char*>(request), 4);
        if (text == "quit") return link.setClosed();
        if (text == "stop") return stop();
        if (text == "fail") throw HException("request failed");
        link.write(request, 4);
    }
    void error(const std::string& message) override { errors.push_back(message); }
    void idle() override {
        // Stopping on the first idle call ends the idle-timeout test.
        if (++idleCalls == 1) stop();
    }
};

std::string roundTrip(HClientSocketLink& link, const char* request) {
    link.write(reinterpret_cast<const uint8_t*>(request), 4);
    uint8_t reply[4];
    link.read(reply, 4);
    return std::string(reinterpret_cast<char*>(reply), 4);
}

}  // namespace

TEST(HSynchronousServer, ServesSeveralClientsAndHonoursTheClosedFlag) {
    // Idle timeout 0 means no idle calls, so only the "stop" request ends run().
    EchoServer server(0, true, 0);
    std::thread clients([port = server.port()] {
        auto a = HClientSocketLink::connect(port, "127.0.0.1", 5);
        auto b = HClientSocketLink::connect(port, "127.0.0.1", 5);
        EXPECT_EQ(roundTrip(*a, "abcd"), "abcd");
        EXPECT_EQ(roundTrip(*b, "wxyz"), "wxyz");
        a->write(reinterpret_cast<const uint8_t*>("quit"), 4);
        uint8_t byte;
        // After "quit" the server drops the link, so the client's read sees the closed connection.
        EXPECT_EQ(exceptionMessage([&] { a->read(&byte, 1); }), "HSocketLink read connection closed");
        b->write(reinterpret_cast<const uint8_t*>("fail"), 4);
        // The peer is still open after "fail", so the link is kept and still answers.
        EXPECT_EQ(roundTrip(*b, "more"), "more") << "an error does not end the loop";
        b->write(reinterpret_cast<const uint8_t*>("stop"), 4);
    });
    server.run();
    clients.join();
    EXPECT_EQ(server.errors, std::vector<std::string>{"request failed"});
    // run() clears every link on exit.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HSynchronousServer, IdleTimeoutAndVanishedPeer) {
    // The client sends half a request and leaves. The failed read is reported, the closed peer is
    // dropped, and 1 second without activity brings the idle call that stops the server.
    EchoServer server(0, false, 1);
    std::thread client([port = server.port()] {
        auto a = HClientSocketLink::connect(port, "127.0.0.1", 5);
        a->write(reinterpret_cast<const uint8_t*>("ab"), 2);  // half a request, then gone
    });
    int64_t start = monotonicMilliseconds();
    server.run();
    client.join();
    EXPECT_EQ(server.idleCalls, 1);
    EXPECT_GE(monotonicMilliseconds() - start, 900);
    EXPECT_FALSE(server.errors.empty());
}

// The server is reachable on loopback but not on the machine's other
// addresses unless asked.
TEST(HSynchronousServer, ListensOnLoopbackByDefault) {
    std::string external;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        // Skips 127.x addresses and takes the first other IPv4 address.
        if (ntohl(a->sin_addr.s_addr) >> 24 == 127) continue;
        char text[INET_ADDRSTRLEN];
        external = ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        break;
    }
    ::freeifaddrs(list);

    EchoServer server(0, false, 0);
    EXPECT_NE(HClientSocketLink::connect(server.port(), "127.0.0.1", HClientSocketLink::kSingleAttempt),
              nullptr);
    // The skip comes after the loopback check, so that part always runs.
    if (external.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    EXPECT_THROW(HClientSocketLink::connect(server.port(), external, HClientSocketLink::kSingleAttempt),
                 HException);

    EchoServer open(0, false, 0, "0.0.0.0");
    EXPECT_NE(HClientSocketLink::connect(open.port(), external, HClientSocketLink::kSingleAttempt), nullptr);
    // Host names are not parsed as listen addresses, so construction throws.
    EXPECT_THROW(EchoServer(0, false, 0, "not-an-address"), HException);
}

TEST(LinkTerminal, LineEndsAreMappedAcrossPieces) {
    struct Case {
        LineEndMap map;
        std::vector<std::string> pieces;
        std::string want;
    };
    // Covers a CR LF split between two pieces, and LF CR counting as two line ends.
    const Case cases[] = {
        {LineEndMap::Keep, {"a\rb\r\nc\n"}, "a\rb\r\nc\n"},
        {LineEndMap::LF, {"a\rb\r\nc\n"}, "a\nb\nc\n"},
        {LineEndMap::CRLF, {"a\r", "\nb\n\n"}, "a\r\nb\r\n\r\n"},  // CR LF split between reads
        {LineEndMap::CR, {"a\n\r", "b"}, "a\r\rb"},                // LF CR is two line ends
    };
    for (const auto& c : cases) {
        LineEndMapper mapper(c.map);
        std::vector<uint8_t> out;
        for (const auto& piece : c.pieces)
            mapper.map(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want);
    }
}

TEST(LinkTerminal, AddressesThatLookLikeHostAndPortMustParse) {
    SerialSettings serial;
    // Each address fails differently: port 0, port 65536 out of range, "http" not digits, ":4000"
    // empty host and "[::1]:" empty port.
    for (const char* address : {"localhost:0", "localhost:65536", "host:http", ":4000", "[::1]:"})
        EXPECT_EQ(exceptionMessage([&] { openLink(address, serial, 0); }).rfind("invalid address ", 0), 0u)
            << address;
    // A path is a device whatever it holds; the error names it.
    EXPECT_EQ(exceptionMessage([&] {
                  // The '/' makes this a device path despite the colon.
                  openLink("/nonexistent/tty:1", serial, 0);
              }).rfind("/nonexistent/tty:1: open error ", 0),
              0u);
}

// A socket whose peer never reads stops taking bytes instead of blocking,
// and a blocking write to it fails once the send time-out has passed.
TEST(HSocketLink, WritesToAPeerThatStopsReadingDoNotBlock) {
    Listener listener;
    auto link = HClientSocketLink::connect(listener.port, "127.0.0.1", HClientSocketLink::kSingleAttempt);
    int peer = listener.accept();
    // Writes 64 KiB chunks until writeAvailable takes 0 because the peer never reads, with 100000
    // rounds as a cap.
    std::vector<uint8_t> chunk(1 << 16, 0x55);
    size_t total = 0, taken = 1;
    for (int i = 0; i < 100000 && taken != 0; ++i)
        total += taken = link->writeAvailable(chunk.data(), chunk.size());
    EXPECT_EQ(taken, 0u);
    EXPECT_GT(total, 0u);
    // With a 1-second send timeout, the blocking write throws instead of hanging.
    link->setSendTimeout(1);
    EXPECT_EQ(exceptionMessage([&] { link->write(chunk.data(), chunk.size()); }),
              "HSocketLink write timed out");
    ::close(peer);
}
