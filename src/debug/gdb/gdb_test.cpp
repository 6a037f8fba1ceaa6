// The remote protocol client against a small scripted server on a loopback
// socket: framing and its failures, the reply reader, the connect sequence,
// memory chunking, registers from a target description, flash packets.
#include "debug/gdb/GdbServerTargetInterface.h"
#include "debug/gdb/GdbServerTargetInterfaceImpl.h"
#include "debug/gdb/ProgramLocations.h"

#include "base/HException.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orrin::gdb {
namespace {

// Builds a remote-protocol packet: the payload between $ and #, then the byte sum modulo 256 as
// two hex digits. frame("OK") sums 0x4f + 0x4b = 0x9a and gives "$OK#9a". upperCase and badSum
// exist to drive the client's checksum checks, and the framing cases expect upper-case digits to
// fail like a wrong sum.
std::string frame(const std::string& payload, bool upperCase = false, bool badSum = false) {
    uint8_t sum = 0;
    for (char c : payload) sum = uint8_t(sum + uint8_t(c));
    if (badSum) ++sum;
    char digits[3];
    std::snprintf(digits, sizeof digits, upperCase ? "%02X" : "%02x", sum);
    return "$" + payload + "#" + digits;
}

// The description the handshake reads: it includes core.xml and adds xpsr with an explicit regnum
// 25, which the tests check still comes after pc in the `g` reply.
const char* kTargetXml =
    "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
    "<target><architecture>arm</architecture><xi:include href=\"core.xml\"/>"
    "<feature name=\"org.gnu.gdb.arm.m-profile\"><reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>"
    "</feature></target>";

// Served for every annex other than target.xml. It holds r0 to r12, sp, lr and pc, all 32 bits
// wide, so pc is number 15 and xpsr follows at byte offset 16 × 4 = 64.
std::string coreXml() {
    std::string xml = "<feature name=\"org.gnu.gdb.arm.m-profile\">";
    for (int i = 0; i < 13; ++i) xml += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\"/>";
    return xml +
           "<reg name=\"sp\" bitsize=\"32\"/><reg name=\"lr\" bitsize=\"32\"/>"
           "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/></feature>";
}

// A GDB server that answers from a table and a small memory, and records
// every packet it receives.
class ScriptedServer {
public:
    struct Options {
        // PacketSize is hex: 100 is 256 bytes, which the handshake test reads back as 0x100.
        std::string supported = "PacketSize=100;qXfer:features:read+";
        std::string noAckReply = "OK";
        std::string memoryMap;
        // Replaces the standard answer when it gives one.
        std::function<std::optional<std::string>(const std::string&)> special;
        // Sent right after the first packet arrives, before its acknowledgement.
        std::string beforeFirstAck;
        // Replies to packets starting with this go a byte at a time, 300 ms apart.
        std::string trickle;
        // A packet starting with this makes the server close the connection.
        std::string closeOn;
    };

    // The zeroed sockaddr binds to port 0, so the kernel picks a free loopback port, which
    // getsockname reads back. A single connection is then served on the thread, against 64 KiB of
    // zeroed memory.
    explicit ScriptedServer(Options options) : options_(std::move(options)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        memory_.assign(0x10000, 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // Setting done_ ends every 50 ms poll loop of the serving thread, so the join does not
        // wait on a silent client.
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::vector<std::string> packets() {
        // A copy made under the lock, because the serving thread appends while tests read.
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    std::vector<std::string> packetsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& p : packets())
            if (p.rfind(prefix, 0) == 0) out.push_back(p);
        return out;
    }
    std::vector<uint8_t> memory_;
    // Seventeen 32-bit registers as hex, 136 characters; tests replace parts of it to set pc or
    // xpsr.
    std::string registers_ = std::string(17 * 8, '0');

private:
    // Polls in 50 ms steps so that done_ is checked between them; returns false on shutdown, end
    // of stream or read error.
    bool readByte(int fd, char& c) {
        while (!done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            return ::read(fd, &c, 1) == 1;
        }
        return false;
    }
    void send(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size() && !done_;) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; a failed send drops
            // the rest of the bytes.
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += size_t(n);
        }
    }

    // special is consulted first. Unmatched packets get an empty reply, which the protocol reads
    // as unsupported.
    std::string answer(const std::string& p) {
        if (options_.special)
            if (auto reply = options_.special(p)) return *reply;
        if (p.rfind("qSupported:vContSupported+", 0) == 0) return options_.supported;
        if (p == "QStartNoAckMode") return options_.noAckReply;
        if (p == "g") return registers_;
        if (p.rfind("qXfer:", 0) == 0) {
            // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH, served in pieces.
            size_t annexAt = p.find(":read:") + 6, offsetAt = p.find(':', annexAt) + 1;
            std::string annex = p.substr(annexAt, offsetAt - 1 - annexAt);
            unsigned offset = 0, length = 0;
            std::sscanf(p.c_str() + offsetAt, "%x,%x", &offset, &length);
            std::string object = p.rfind("qXfer:memory-map", 0) == 0 ? options_.memoryMap
                                 : annex == "target.xml"             ? std::string(kTargetXml)
                                                                     : coreXml();
            // Only half the requested length is served, so every object comes in several pieces;
            // with length 0xfe each piece is 127 characters. A leading 'm' means more follows and
            // 'l' marks the last piece.
            std::string piece = object.substr(std::min<size_t>(offset, object.size()), length / 2);
            return (offset + piece.size() < object.size() ? "m" : "l") + piece;
        }
        if (p[0] == 'm') {
            unsigned address = 0, length = 0;
            std::sscanf(p.c_str(), "m%x,%x", &address, &length);
            // Ranges past the 64 KiB answer E01, as the chunking test does at 0xFFF0 + 0x100.
            if (address + length > memory_.size()) return "E01";
            return GdbServerClientLink::toHex(memory_.data() + address, length);
        }
        if (p[0] == 'M') {
            unsigned address = 0, length = 0;
            std::sscanf(p.c_str(), "M%x,%x", &address, &length);
            GdbServerClientLink::fromHex(p.substr(p.find(':') + 1), memory_.data() + address, length);
            return "OK";
        }
        if (p.rfind("vFlash", 0) == 0 || p[0] == 'Z' || p[0] == 'z' || p[0] == 'P' || p[0] == 'H')
            return "OK";
        if (p == "s" || p == "c") return "T05";
        return "";
    }

    // Accepts one client and then reads packets byte by byte. A lone 0x03 is recorded as "^C" and
    // gets no reply, and bytes outside $...# are skipped. The two checksum digits are read but not
    // checked, and each packet is recorded before anything is sent back.
    void serve() {
        int fd = -1;
        while (!done_ && fd < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fd = ::accept(listener_, nullptr, nullptr);
        }
        bool ack = true, first = true;
        char c;
        while (fd >= 0 && readByte(fd, c)) {
            if (c == '\x03') {
                std::lock_guard<std::mutex> lock(mutex_);
                packets_.push_back("^C");
                continue;
            }
            if (c != '$') continue;
            std::string payload;
            while (readByte(fd, c) && c != '#') payload += c;
            char sum[2];
            if (!readByte(fd, sum[0]) || !readByte(fd, sum[1])) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                packets_.push_back(payload);
            }
            // Sent where the client expects the + for its first packet; the byte read afterwards
            // is taken as the client's acknowledgement of it.
            if (first && !options_.beforeFirstAck.empty()) {
                send(fd, options_.beforeFirstAck);
                char a;
                readByte(fd, a);  // the client's acknowledgement of it
            }
            first = false;
            // Leaving the loop closes the socket without a + or a reply, so the client sees the
            // connection close while it waits.
            if (!options_.closeOn.empty() && payload.rfind(options_.closeOn, 0) == 0) break;
            if (ack) send(fd, "+");
            std::string reply = answer(payload);
            // Replies beginning with "\x01" are sent as they are (framing tests).
            std::string wire = !reply.empty() && reply[0] == '\x01' ? reply.substr(1) : frame(reply);
            // Each byte of the reply goes separately, 300 ms apart.
            if (!options_.trickle.empty() && payload.rfind(options_.trickle, 0) == 0) {
                for (size_t i = 0; i < wire.size() && !done_; ++i) {
                    send(fd, wire.substr(i, 1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
            } else {
                send(fd, wire);
            }
            // While acknowledgements are on, the one byte after a reply is consumed as the
            // client's +.
            if (ack) readByte(fd, c);  // the acknowledgement of our reply
            // The OK to QStartNoAckMode is itself still acknowledged both ways; acknowledgements
            // stop only with the next packet.
            if (payload == "QStartNoAckMode" && reply == "OK") ack = false;
        }
        if (fd >= 0) ::close(fd);
    }

    Options options_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> packets_;
};

// A link helper that appends console text, and program output as the descriptor, a colon and the
// bytes.
struct Collected : GdbServerClientLinkHelper {
    std::string console, program;
    void gdbServerOutput(std::string_view text) override { console += text; }
    void programOutput(int fd, std::string_view bytes) override {
        program += std::to_string(fd) + ":" + std::string(bytes);
    }
};

// Routes console text and program writes, the latter prefixed with descriptor and colon, into one
// string. The read time-out drops to 5 seconds unless the test chose another value. connect throws
// from the constructor, which the failure tests rely on.
struct Connected {
    explicit Connected(ScriptedServer& server, GdbServerSettings settings = {})
        : impl(GdbServerTargetInterfaceImpl::Output{
              [this](std::string_view t) { output += t; },
              [this](int fd, std::string_view t) { output += std::to_string(fd) + ":" + std::string(t); },
              {}}) {
        settings.port = server.port();
        if (settings.readTimeout == GdbServerSettings{}.readTimeout) settings.readTimeout = 5;
        impl.connect(settings);
    }
    std::string output;
    GdbServerTargetInterfaceImpl impl;
};

// Each supported reply gives no packet size the client accepts: missing, 0x7f, or not hex. Every
// case is expected to end with the same user-facing text.
TEST(GdbClient, ConnectFailuresCarryTheSettingsHint) {
    struct Case {
        std::string supported, expected;
    } cases[] = {
        {"qXfer:features:read+", "Invalid packet size.\nCheck GDB Server settings and target connection."},
        {"PacketSize=7f", "Invalid packet size.\nCheck GDB Server settings and target connection."},
        {"PacketSize=zz", "Invalid packet size.\nCheck GDB Server settings and target connection."},
    };
    for (const auto& c : cases) {
        ScriptedServer server({.supported = c.supported});
        try {
            Connected connected(server);
            FAIL() << c.supported;
        } catch (const HException& e) {
            EXPECT_EQ(e.message(), c.expected) << c.supported;
        }
    }
    // The first letter is upper-cased and a full stop added. The settings hint follows, and since
    // a server was started, a line pointing to the Output Window.
    EXPECT_EQ(GdbServerTargetInterfaceImpl::connectFailureText("checksum error", true),
              "Checksum error.\nCheck GDB Server settings and target connection.\n"
              "See Output Window for GDB Server messages.");
}

// Runs once with no-ack mode accepted and once refused by an empty reply. In both runs Hg0 must
// come before target.xml is read.
TEST(GdbClient, HandshakeSelectsAThreadBeforeTheDescriptionAndKeepsAcksUnlessOK) {
    for (std::string noAck : {"OK", ""}) {
        ScriptedServer server({.noAckReply = noAck});
        Connected c(server);
        GdbServerClientLink& link = c.impl.link();
        EXPECT_EQ(link.noAckMode(), noAck == "OK");
        EXPECT_EQ(link.packetSize(), 0x100u);
        auto packets = server.packets();
        auto at = [&](const std::string& p) {
            return std::find(packets.begin(), packets.end(), p) - packets.begin();
        };
        EXPECT_LT(at("Hg0"), at("qXfer:features:read:target.xml:0,fe"));
        // Registers from the description and its include: xpsr is number 25
        // but follows pc in the `g` reply.
        const GdbServerRegister* xpsr = link.registers().find("xpsr");
        ASSERT_NE(xpsr, nullptr);
        EXPECT_EQ(xpsr->regnum, 25u);
        EXPECT_EQ(xpsr->offset, 64u);
        EXPECT_EQ(link.registers().find("pc")->regnum, 15u);
        // Characters 128 to 135 of the `g` reply hold xpsr. The bytes 00 00 00 01, read
        // little-endian, give 0x01000000.
        server.registers_.replace(128, 8, "00000001");
        EXPECT_EQ(c.impl.registerValue(*xpsr), 0x01000000u);
        // Later exchanges still work in the mode chosen.
        uint8_t byte = 0;
        EXPECT_TRUE(link.readMemory(0x10, 1, &byte));
    }
}

// The cases cover a wrong sum, upper-case sum digits, a wrong sum with checksum errors ignored,
// and a stray byte before $. They also cover console output before the reply, notifications before
// it, a run-length encoded reply and an exit notice before it. In "0*\"1", '"' is 34, and 34 − 29
// repeats 5 more zeros, giving "0000001".
TEST(GdbClient, FramingErrorsAndReplyClassification) {
    struct Case {
        std::string wire;  // what the server sends for "qRcmd"
        bool ignoreChecksums;
        std::string reply;  // "!message" for a failure
        std::string console;
    } cases[] = {
        {frame("OK", false, true), false, "!checksum error", ""},
        {frame("OK", true), false, "!checksum error", ""},
        {frame("OK", false, true), true, "OK", ""},
        {"x" + frame("OK"), false, "!$ expected", ""},
        {frame("O48690a") + frame("OK"), false, "OK", "Hi\n"},
        {frame("O") + frame("N") + frame("T05") + frame("OK"), false, "OK", ""},
        {frame("0*\"1"), false, "0000001", ""},
        {frame("W7;process:1eb2") + frame("OK"), false, "OK", ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server(
            {.noAckReply = "OK", .special = [&](const std::string& p) -> std::optional<std::string> {
                 if (p.rfind("qRcmd", 0) == 0) return "\x01" + c.wire;
                 return std::nullopt;
             }});
        GdbServerSettings settings;
        settings.ignoreChecksumErrors = c.ignoreChecksums;
        Connected con(server, settings);
        try {
            // A failure comes out as an HException; writing it as "!" plus the message lets one
            // column hold either outcome.
            EXPECT_EQ(con.impl.remoteCommand("x"), c.reply) << c.wire;
        } catch (const HException& e) {
            EXPECT_EQ("!" + e.message(), c.reply) << c.wire;
        }
        EXPECT_EQ(con.output, c.console) << c.wire;
    }
}

// The W packet reports exit code 7 and must end a wait for a stop as if the target had stopped.
TEST(GdbClient, ExitNoticeEndsTheWaitForAStop) {
    ScriptedServer server({.special = [](const std::string& p) -> std::optional<std::string> {
        if (p == "c") return "W7;process:1eb2";
        return std::nullopt;
    }});
    Connected c(server);
    c.impl.go();
    EXPECT_TRUE(c.impl.link().waitForStop(5000));
    EXPECT_TRUE(c.impl.link().exited());
    EXPECT_EQ(c.impl.link().exitCode(), 7);
}

// A stop reply where the first + belongs is kept as a pending stop rather than failing the
// handshake.
TEST(GdbClient, StopInPlaceOfTheFirstAcknowledgementIsAPendingStop) {
    ScriptedServer server({.beforeFirstAck = frame("T02thread:01;")});
    Connected c(server);
    EXPECT_TRUE(c.impl.link().stopPending());
    EXPECT_EQ(c.impl.link().lastStop(), "T02thread:01;");
}

// The HException message, or "(no error)" when nothing threw, so failures compare as strings.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const HException& e) {
        return e.message();
    }
    return "(no error)";
}

TEST(GdbHostile, DescriptionsThatFanOutOrTrickleAreBoundedInTotal) {
    // Every include names 20 more, six levels deep (64 million in all); or
    // every piece is a byte; or the pieces never end.
    auto fanOut = [](const std::string& packet) {
        // The level is the second character of the annex ("L3_7" is level 3), and target.xml is 0.
        // Below level 6, each file includes 20 more, so following them all would mean 20^6 = 64
        // million requests.
        size_t at = packet.find(":read:") + 6;
        std::string annex = packet.substr(at, packet.find(':', at) - at);
        int level = annex == "target.xml" ? 0 : annex[1] - '0';
        std::string xml = "<target>";
        for (int i = 0; level < 6 && i < 20; ++i)
            xml += "<xi:include href=\"L" + std::to_string(level + 1) + "_" + std::to_string(i) + "\"/>";
        return "l" + xml + "</target>";
    };
    struct Case {
        std::function<std::optional<std::string>(const std::string&)> special;
        std::string expected;
    } cases[] = {
        {[&](const std::string& p) -> std::optional<std::string> {
             if (p.rfind("qXfer:features", 0) == 0) return fanOut(p);
             return std::nullopt;
         },
         "came in too many pieces"},
        {[&](const std::string& p) -> std::optional<std::string> {
             if (p.rfind("qXfer:features", 0) == 0) return "mx";
             return std::nullopt;
         },
         "came in too many pieces"},
        {[&](const std::string& p) -> std::optional<std::string> {
             // PacketSize=1000 is 4096 bytes, so each 4001-character piece fits one packet. About
             // 262 such pieces pass 1 MiB, which must end the read.
             if (p.rfind("qXfer:features", 0) == 0) return "m" + std::string(4000, 'x');
             return std::nullopt;
         },
         "is too large (more than 1 MiB with its includes)"},
    };
    for (const auto& c : cases) {
        ScriptedServer server({.supported = "PacketSize=1000;qXfer:features:read+", .special = c.special});
        std::string message = messageOf([&] { Connected connected(server); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // Whatever the failure, the number of description requests stays within the client's
        // limit.
        EXPECT_LE(server.packetsStartingWith("qXfer").size(), GdbServerClientLink::kMaxDescriptionRequests);
    }
}

TEST(GdbHostile, RepliesThatNeverComeEndTheSessionWithOneMessage) {
    // Console output in place of the reply: far more than 1 MiB of it.
    std::string flood;
    // Each line is an O packet of 252 hex digits, 126 bytes of console text. 9000 of them make
    // 1,134,000 bytes, past 1 MiB, and no reply ever follows.
    std::string line = "O" + std::string(0xfc, '4');
    for (int i = 0; i < 9000; ++i) flood += frame(line);
    struct Case {
        ScriptedServer::Options options;
        std::string expected;
    } cases[] = {
        {{.special = [&](const std::string& p) -> std::optional<std::string> {
             if (p.rfind("qRcmd", 0) == 0) return "\x01" + flood;
             return std::nullopt;
         }},
         "the GDB server sent more than 1 MiB of console output in place of a reply"},
        // A byte every 300 ms: each read is in time, the whole reply is not.
        {{.special = [](const std::string& p) -> std::optional<std::string> {
              // Framed, this is 14 bytes; at 300 ms each that takes about 4.2 s, well past the
              // 1-second read time-out.
              if (p.rfind("qRcmd", 0) == 0) return "0123456789";
              return std::nullopt;
          },
          .trickle = "qRcmd"},
         "connection to the GDB server lost: no complete reply within 1 seconds"},
        {{.closeOn = "qRcmd"}, "connection to the GDB server lost: HSocketLink read connection closed"},
    };
    for (auto& c : cases) {
        ScriptedServer server(c.options);
        GdbServerSettings settings;
        settings.readTimeout = 1;
        Connected con(server, settings);
        const GdbServerRegister* pc = con.impl.link().registers().find("pc");
        // Reading pc first puts it in the cache, so the checks below show that a lost session
        // fails even where a cached value exists.
        ASSERT_TRUE(con.impl.registerValue(*pc).has_value());  // now in the register cache
        EXPECT_EQ(messageOf([&] { con.impl.remoteCommand("x"); }), c.expected);
        // Nothing is answered from before: every later operation says the same.
        EXPECT_EQ(messageOf([&] { con.impl.registerValue(*pc); }), c.expected);
        EXPECT_EQ(messageOf([&] { con.impl.link().isStopped(); }), c.expected);
        uint8_t byte;
        EXPECT_EQ(messageOf([&] { con.impl.readMemory(0, 1, &byte); }), c.expected);
    }
}

TEST(GdbHostile, AServerThatGoesAwayIsNoticedBeforeACachedAnswer) {
    auto server = std::make_unique<ScriptedServer>(ScriptedServer::Options{});
    Connected c(*server);
    const GdbServerRegister* pc = c.impl.link().registers().find("pc");
    ASSERT_TRUE(c.impl.registerValue(*pc).has_value());
    // Destroying the server closes its socket. The next register read must report the lost
    // connection instead of returning the cached pc.
    server.reset();
    EXPECT_EQ(messageOf([&] { c.impl.registerValue(*pc); }),
              "connection to the GDB server lost: HSocketLink read connection closed");
}

TEST(GdbHostile, StopsWhereAcknowledgementsBelongAndIgnoredInterrupts) {
    {
        // No-ack mode is refused, so the client waits for a + after its first packet and gets two
        // stop replies instead. Unlike a single stop, this is expected to fail the connect.
        ScriptedServer server({.noAckReply = "", .beforeFirstAck = frame("T05") + frame("T05")});
        EXPECT_EQ(messageOf([&] { Connected c(server); }),
                  "Unexpected result.\nCheck GDB Server settings and target connection.");
    }
    // The target never stops: the interrupt after a time-out is awaited for
    // the read time-out; a second Ctrl-C gives up at once.
    for (bool secondInterrupt : {false, true}) {
        ScriptedServer server({.special = [](const std::string& p) -> std::optional<std::string> {
            // An empty raw reply sends nothing, so the target seems to run forever.
            if (p == "c") return "\x01";
            return std::nullopt;
        }});
        GdbServerSettings settings;
        settings.readTimeout = 1;
        Connected c(server, settings);
        c.impl.go();
        if (secondInterrupt) {
            EXPECT_EQ(messageOf([&] { c.impl.link().waitForStop(-1, [] { return true; }); }),
                      "interrupted again before the target stopped; the session has ended");
        } else {
            // The short wait times out. stop(true) then sends one interrupt and waits the 1-second
            // read time-out for the stop.
            EXPECT_FALSE(c.impl.link().waitForStop(100));
            EXPECT_EQ(messageOf([&] { c.impl.stop(true); }),
                      "the target did not stop within 1 seconds of an interrupt; the session has ended");
        }
        // In both runs, exactly one interrupt reaches the server and the session is over, so even
        // go fails afterwards.
        EXPECT_EQ(server.packetsStartingWith("^C").size(), 1u);
        EXPECT_NE(messageOf([&] { c.impl.go(); }), "(no error)");
    }
}

TEST(GdbClient, FileIoWritesAreAnsweredAndOthersRefused) {
    ScriptedServer server({.special = [](const std::string& p) -> std::optional<std::string> {
        // The client reads 3 bytes at 0x20 from memory, passes them to program output for
        // descriptor 2 and answers F3. It refuses the open with F-1,58, and the server then
        // reports the stop.
        if (p == "c") return "Fwrite,2,20,3";
        if (p == "F3") return "Fopen,100/6,0,0";
        if (p == "F-1,58") return "T05";
        return std::nullopt;
    }});
    server.memory_[0x20] = 'h';
    server.memory_[0x21] = 'i';
    server.memory_[0x22] = '\n';
    Connected c(server);
    c.impl.go();
    EXPECT_TRUE(c.impl.link().waitForStop(5000));
    EXPECT_EQ(c.output, "2:hi\n");
    EXPECT_EQ(server.packetsStartingWith("F").size(), 2u);
}

TEST(GdbClient, MemoryChunksAndRefusalWhileRunning) {
    ScriptedServer server({.special = [](const std::string& p) -> std::optional<std::string> {
        if (p == "c") return "\x01";  // keeps running
        return std::nullopt;
    }});
    GdbServerSettings settings;
    settings.allowMemoryAccessWhileRunning = false;
    Connected c(server, settings);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_TRUE(c.impl.writeMemory(0x100, 1000, data.data()));
    auto writes = server.packetsStartingWith("M");
    // With 256-byte packets the client is expected to write 64 bytes per packet. The last of the
    // 16 packets starts at 0x100 + 15 × 64 = 0x4c0 and carries 0x28 bytes.
    ASSERT_EQ(writes.size(), 16u);  // 15 of 64 bytes and one of 40
    EXPECT_EQ(writes[0].substr(0, 8), "M100,40:");
    EXPECT_EQ(writes[15].substr(0, 8), "M4c0,28:");
    std::vector<uint8_t> back(1000);
    ASSERT_TRUE(c.impl.readMemory(0x100, 1000, back.data()));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(c.impl.readMemory(0xFFF0, 0x100, back.data()));  // "E01"

    c.impl.go();
    while (server.packets().back() != "c") std::this_thread::yield();
    size_t before = server.packets().size();
    EXPECT_FALSE(c.impl.readMemory(0x100, 4, back.data()));
    EXPECT_FALSE(c.impl.writeMemory(0x100, 4, data.data()));
    // With memory access while running turned off, the refused read and write send no packet at
    // all.
    EXPECT_EQ(server.packets().size(), before);
}

TEST(GdbClient, ContinueFromABreakpointStepsOverItFirst) {
    ScriptedServer server({});
    // pc sits in characters 120 to 127 of the `g` reply. The bytes 00 01 00 00, read
    // little-endian, give 0x100, the breakpoint's address.
    server.registers_.replace(15 * 8, 8, "00010000");  // pc = 0x100
    Connected c(server);
    ASSERT_TRUE(c.impl.setBreakpoint({0, 0x100, 2}));
    c.impl.go();
    EXPECT_TRUE(c.impl.link().waitForStop(5000));
    auto packets = server.packets();
    std::vector<std::string> tail(packets.end() - 4, packets.end());
    // Continuing from the breakpoint must remove it, step, set it again, and only then continue.
    EXPECT_EQ(tail, (std::vector<std::string>{"z0,100,2", "s", "Z0,100,2", "c"}));
}

TEST(GdbFlash, DownloadUsesFlashPacketsWithEscapesAndWholeBlocks) {
    ScriptedServer server({.supported = "PacketSize=100;qXfer:memory-map:read+",
                           .memoryMap =
                               "<memory-map><memory type=\"flash\" start=\"0x0\" length=\"0x1000\">"
                               "<property name=\"blocksize\">0x400</property></memory>"
                               "<memory type=\"ram\" start=\"0x2000\" length=\"0x1000\"/></memory-map>"});
    GdbServerTargetInterface target("127.0.0.1", server.port());
    target.connect();
    ASSERT_EQ(target.memoryMap().size(), 2u);
    EXPECT_TRUE(target.memoryMap()[0].erasable);
    EXPECT_TRUE(target.needsErase());

    target.beginErase();
    uint32_t start = 0, length = 0;
    // Erases widen to whole 0x400 blocks: 0x410 to 0x80F touches the blocks at 0x400 and 0x800, so
    // the erased range is 0x400 with length 0x800.
    ASSERT_TRUE(target.eraseRange(0x410, 0x400, &start, &length));
    EXPECT_EQ(start, 0x400u);
    EXPECT_EQ(length, 0x800u);
    EXPECT_THROW(target.eraseRange(0xF00, 0x1200), HException);  // ends in RAM: "invalid FLASH erase range"
    target.endErase();
    EXPECT_EQ(server.packetsStartingWith("vFlashErase"),
              (std::vector<std::string>{"vFlashErase:00000400,00000800"}));

    const uint8_t bytes[] = {'#', '$', '}', '*', 'a'};
    // In the binary data, #, $, } and * are each sent as } followed by the byte XOR 0x20, and 'a'
    // goes as it is. The RAM address takes a plain M packet.
    ASSERT_TRUE(target.writeForDownload(0x10, sizeof bytes, bytes));
    ASSERT_TRUE(target.writeForDownload(0x2000, sizeof bytes, bytes));  // RAM: plain write
    target.finishDownload();
    EXPECT_EQ(server.packetsStartingWith("vFlashWrite"),
              (std::vector<std::string>{"vFlashWrite:10:}\x03}\x04}]}\x0a"
                                        "a"}));
    EXPECT_EQ(server.packetsStartingWith("M").size(), 1u);
    EXPECT_EQ(server.packetsStartingWith("vFlashDone").size(), 2u);  // after the erase and after the writes
    target.disconnect();
}

// An Intel HEX file of `count` bytes of `value` at `address`.
std::string hexFile(const std::string& name, uint16_t address, int count, uint8_t value) {
    // One data record and the end record. The checksum is the two's complement of the byte sum of
    // count, both address bytes, record type 0 and the data; the file goes in the test temporary
    // directory.
    char line[80];
    uint8_t sum = uint8_t(count + (address >> 8) + address + count * value);
    std::string text = ":";
    std::snprintf(line, sizeof line, "%02X%04X00", count, address);
    text += line;
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%02X", value);
        text += line;
    }
    std::snprintf(line, sizeof line, "%02X\n:00000001FF\n", uint8_t(-sum));
    text += line;
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

TEST(GdbFlash, ARefusedDownloadOrEraseTouchesNothing) {
    ScriptedServer server({.supported = "PacketSize=100;qXfer:memory-map:read+",
                           .memoryMap =
                               "<memory-map><memory type=\"flash\" start=\"0x0\" length=\"0x1000\">"
                               "<property name=\"blocksize\">0x400</property></memory></memory-map>"});
    GdbServerTargetInterface target("127.0.0.1", server.port());
    target.connect();
    // a spans 0x100 to 0x10F and b spans 0x108 to 0x117, so they overlap. c runs from 0xFF8 to
    // 0x1007, past the flash end at 0x1000.
    std::string a = hexFile("a.hex", 0x100, 16, 0x11), b = hexFile("b.hex", 0x108, 16, 0x22),
                outside = hexFile("c.hex", 0xFF8, 16, 0x33);
    size_t before = server.packets().size();
    EXPECT_FALSE(target.downloadFiles({a, b}));
    EXPECT_NE(target.lastError().find("overlap"), std::string::npos) << target.lastError();
    EXPECT_FALSE(target.downloadFiles({outside}));
    EXPECT_NE(target.lastError().find("outside the target's memory map"), std::string::npos);
    // The erase command's path, as against the memory's own erase with its widened range.
    TargetInterface& commands = target;
    EXPECT_FALSE(commands.eraseRange(0xFFFFFFFF, 2));
    EXPECT_EQ(target.lastError(), "address range 0xFFFFFFFF + 2 runs past 0xFFFFFFFF");
    EXPECT_FALSE(commands.eraseRange(0xF00, 0x200));
    EXPECT_EQ(target.lastError(), "the range 0x00000F00-0x000010FF lies outside the target's memory map");
    EXPECT_EQ(server.packets().size(), before);  // nothing erased, nothing written
    // The download of a alone then erases only the block at 0.
    EXPECT_TRUE(target.downloadFiles({a}));
    EXPECT_EQ(server.packetsStartingWith("vFlashErase"),
              (std::vector<std::string>{"vFlashErase:00000000,00000400"}));
    target.disconnect();
}

TEST(GdbTarget, ResetCommandIsReadWhenUsedAndBreakpointsAreKeptByAddress) {
    ScriptedServer server({});
    GdbServerTargetInterface target("127.0.0.1", server.port());
    target.connect();
    // Changed after the connection, as a script does.
    target.setProperty("gdb_server_reset_command", "system_reset");
    // The reset command is read from the property at reset time, and qRcmd carries its text
    // hex-encoded.
    target.reset();
    EXPECT_EQ(server.packetsStartingWith("qRcmd"),
              (std::vector<std::string>{"qRcmd,73797374656d5f7265736574"}));
    target.setBreakpoint(0x100);
    target.clearBreakpoint(0x100);
    EXPECT_EQ(server.packetsStartingWith("Z").size(), 1u);
    EXPECT_EQ(server.packetsStartingWith("z").size(), 1u);
    // Breakpoints are kept by address, so clearing one that is no longer set throws.
    EXPECT_THROW(target.clearBreakpoint(0x100), HException);  // "no breakpoint at 0x00000100"
    EXPECT_THROW(target.registerValue("nonesuch"), HException);
    target.disconnect();
}

TEST(GdbLocations, CompilerClonesOfAFunction) {
    struct Case {
        const char* symbol;
        bool clone;
    };
    const Case cases[] = {
        {"report.constprop.0", true},
        {"report.isra.12", true},
        {"report.part.0", true},
        {"report.cold", true},
        {"report.cold.3", true},
        {"report.part.0.cold", true},
        {"report.constprop.0.isra.0", true},
        {"report.lto_priv.0", true},
        {"report.localalias", true},
        {"report", false},
        {"reporting", false},
        {"report.constprop", false},
        {"report.constprop.x", false},
        {"report.other.0", false},
        {"report.cold.", false},
        {"reportx.part.0", false},
    };
    // "report.cold." fails because its final dot has no digit after it. "reportx.part.0" fails
    // because the text after the name must begin with a suffix.
    for (const auto& c : cases) EXPECT_EQ(isCloneOf(c.symbol, "report"), c.clone) << c.symbol;
    EXPECT_FALSE(isCloneOf(".part.0", ""));
}

TEST(GdbSettings, ServerTypesWriteTheirDefaults) {
    GdbServerTargetInterface target("", 1234);
    EXPECT_EQ(target.property("gdb_server_hostname"), "127.0.0.1");
    // applyServerType writes each type's defaults into the properties. Custom keeps the
    // constructor's port, the others set the port, the memory-access rule, the reset command and
    // the register access shown, and an unknown type throws.
    target.applyServerType("Custom");
    EXPECT_EQ(target.property("gdb_server_port"), "1234");
    target.applyServerType("pyOCD");
    EXPECT_EQ(target.property("gdb_server_port"), "3333");
    EXPECT_EQ(target.property("gdb_server_allow_memory_access_during_execution"), "No");
    target.applyServerType("OpenOCD");
    EXPECT_EQ(target.property("gdb_server_reset_command"), "reset halt");
    EXPECT_EQ(target.settings().registerAccess, GdbRegisterAccess::GeneralAndIndividual);
    target.applyServerType("V-Probe");
    EXPECT_EQ(target.settings().registerAccess, GdbRegisterAccess::IndividualOnly);
    EXPECT_THROW(target.applyServerType("Nonesuch"), HException);
}

TEST(GdbRegisters, NumbersAndOffsets) {
    GdbServerRegisters regs;
    regs.parse(
        "<target><feature><reg name=\"a\" bitsize=\"64\"/><reg name=\"b\" bitsize=\"32\" regnum=\"5\"/>"
        "<reg name=\"c\" bitsize=\"16\"/><xi:include href=\"x\"/></feature></target>",
        [](const std::string&) { return std::string("<feature><reg name=\"d\" bitsize=\"8\"/></feature>"); });
    // A register without regnum takes the next number after the one before: a is 0 and b is set to
    // 5, so c is 6 and the included d is 7. Offsets add up in bytes from bitsize, giving b at 8, c
    // at 12 and d at 14.
    ASSERT_EQ(regs.registers().size(), 4u);
    EXPECT_EQ(regs.find("c")->regnum, 6u);
    EXPECT_EQ(regs.find("d")->regnum, 7u);
    EXPECT_EQ(regs.find("b")->offset, 8u);
    EXPECT_EQ(regs.find("d")->offset, 14u);
    // A description that includes itself ends with an error, not a hang.
    GdbServerRegisters loop;
    // An include that names itself must end in an HException and not recurse forever.
    EXPECT_THROW(loop.parse("<target><xi:include href=\"t\"/></target>",
                            [](const std::string&) {
                                return std::string("<target><xi:include href=\"t\"/></target>");
                            }),
                 HException);
}

TEST(GdbClient, BreakpointKindIsTheLengthOfTheInstruction) {
    struct Case {
        const char* architecture;
        bool x86;
        std::optional<uint16_t> first;
        uint64_t kind;
    } cases[] = {
        {"riscv:rv32", false, 0x4501, 2},        // c.li a0, 0: compressed, c.ebreak
        {"riscv:rv32", false, 0x0513, 4},        // the first half of addi a0, zero, 0: ebreak
        {"riscv:rv32", false, std::nullopt, 4},  // unreadable: ebreak, which every core has
        {"arm", false, 0xb580, 2},
        {"i386:x86-64", true, std::nullopt, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(breakpointKindFor(c.architecture, c.x86, c.first), c.kind) << c.architecture;
}

}  // namespace
}  // namespace orrin::gdb
