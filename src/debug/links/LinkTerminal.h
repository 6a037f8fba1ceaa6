// A plain terminal over a data link: bytes from an input descriptor go to the
// link, bytes from the link go to an output descriptor and an optional log.
// This is what firmware engineers watch UART output with.
#pragma once

#include "debug/links/HDataLink.h"

#include <cstdio>
#include <memory>
#include <string>

namespace orrin {

struct SerialSettings {
    uint32_t baudRate = 115200;
    int dataBits = 8;
    int parity = 0;      // HSerialLink::Parity
    int stopBits = 0;    // 0 one, else two
    int flowControl = 0; // HSerialLink::FlowControl
};

// Opens "HOST:PORT" as a TCP client link, anything else (a device path) as
// a serial port.
std::unique_ptr<HDataLink> openLink(const std::string& address, const SerialSettings& serial,
                                    uint32_t connectTimeoutSeconds);

class LinkTerminal {
public:
    struct Options {
        int inputFd = 0;
        int outputFd = 1;
        std::FILE* log = nullptr;
        // Byte from the input that ends the session (Ctrl-]); -1 for none.
        int escapeByte = 0x1D;
        // End after this many milliseconds without link output; 0: never.
        int idleExitMs = 0;
    };

    LinkTerminal(HDataLink& link, Options options) : link_(link), options_(options) {}

    // Runs until the escape byte, the idle limit or the link closes (then the
    // HException of the link propagates). End of input stops forwarding but
    // keeps showing link output.
    void run();

private:
    bool forwardInput();
    size_t showLinkOutput();

    HDataLink& link_;
    Options options_;
    bool inputOpen_ = true;
};

}  // namespace orrin
