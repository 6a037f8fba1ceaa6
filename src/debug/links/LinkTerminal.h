// A plain terminal over a data link: bytes from an input descriptor go to the
// link, bytes from the link go to an output descriptor and an optional log.
// This is what firmware engineers watch UART output with.
#pragma once

#include "debug/links/HDataLink.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

struct SerialSettings {
    uint32_t baudRate = 115200;
    int dataBits = 8;
    int parity = 0;       // HSerialLink::Parity
    int stopBits = 0;     // 0 one, else two
    int flowControl = 0;  // HSerialLink::FlowControl
};

// Modem lines to set once a serial port is open.
enum class ModemLine { Keep, On, Off };

// Opens "HOST:PORT" (or "[IPv6]:PORT") as a TCP client link, anything else
// as a serial port. An address without '/' that has a ':' is taken for
// HOST:PORT, so one that does not parse as such is refused rather than
// opened as a device. Errors name the address and the reason.
std::unique_ptr<HDataLink> openLink(const std::string& address, const SerialSettings& serial,
                                    uint32_t connectTimeoutSeconds, ModemLine dtr = ModemLine::Keep,
                                    ModemLine rts = ModemLine::Keep);

// How line ends (CR, LF or CR LF) passing one way are rewritten.
enum class LineEndMap { Keep, CR, LF, CRLF };

// Rewrites each line end of a stream of pieces; a CR at the end of one piece
// and an LF at the start of the next count as one line end.
class LineEndMapper {
public:
    explicit LineEndMapper(LineEndMap map = LineEndMap::Keep) : map_(map) {}
    void map(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

private:
    LineEndMap map_;
    bool afterCR_ = false;
};

class LinkTerminal {
public:
    struct Options {
        int inputFd = 0;
        int outputFd = 1;
        std::FILE* log = nullptr;
        // Each log line starts with the local date and time of its first byte.
        bool logTimestamps = false;
        // Byte from the input that ends the session (Ctrl-]); -1 for none.
        int escapeByte = 0x1D;
        // End after this many milliseconds without link output; 0: never.
        int idleExitMs = 0;
        // A write the link takes no byte of for this long ends the session
        // with an error; 0: never.
        int writeTimeoutMs = 5000;
        LineEndMap sendLineEnds = LineEndMap::Keep;     // input to the link
        LineEndMap receiveLineEnds = LineEndMap::Keep;  // link to output and log
        // Show what is sent on the output as well.
        bool localEcho = false;
    };

    LinkTerminal(HDataLink& link, Options options);

    // Runs until the escape byte, the idle limit or the link closes (then the
    // HException of the link propagates). End of input stops forwarding but
    // keeps showing link output. Input waiting for a link that does not read
    // is held up to a limit while the link output, the escape byte and the
    // idle limit are still served; past it, piped input is no longer read
    // and a console's keys are read for the escape byte only. A write
    // time-out then ends the session with an HException.
    void run();

private:
    bool forwardInput();
    size_t showLinkOutput();
    void sendPending();
    void writeLog(const uint8_t* data, size_t length);

    HDataLink& link_;
    Options options_;
    bool inputOpen_ = true;
    std::vector<uint8_t> pending_;  // input the link has not taken yet
    size_t pendingStart_ = 0;
    int64_t lastProgress_ = 0;  // when the link last took bytes, or pending_ filled
    LineEndMapper sendMapper_;
    LineEndMapper receiveMapper_;
    LineEndMapper echoMapper_;
    bool logAtLineStart_ = true;
    bool inputIsConsole_;
};

}  // namespace orrin
