// A serial port driven through termios.
#pragma once

#include "debug/links/HDataLink.h"

#include <termios.h>
#include <memory>
#include <string>

namespace orrin {

class HSerialLink : public HDataLink {
public:
    enum Parity { ParityNone = 0, ParityEven = 1, ParityOdd = 2 };
    enum FlowControl { FlowNone = 0, FlowSoftware = 1, FlowHardware = 2 };

    // Opens and configures the port; throws HException "open error ...",
    // "tcgetattr error ...", "tcflush error ..." or "tcsetattr error ...".
    // `stopBits`: 0 gives one stop bit, anything else two.
    static std::unique_ptr<HSerialLink> open(const std::string& device, uint32_t baudRate, int dataBits = 8,
                                             int parity = ParityNone, int stopBits = 0,
                                             int flowControl = FlowNone);
    ~HSerialLink() override;

    void setBaudRate(uint32_t baudRate);

    // Both loop until every byte is transferred or the first time-out has
    // elapsed; a time-out returns the shorter count and is not an error.
    size_t read(uint8_t* buffer, size_t count) override;
    size_t write(const uint8_t* buffer, size_t count) override;
    void flush() override;
    size_t readAvailable(uint8_t* buffer, size_t max, int waitMs) override;
    size_t writeAvailable(const uint8_t* buffer, size_t count) override;
    int descriptor() const override;

    // Raise or drop the DTR and RTS modem lines. Throw HException
    // "cannot set DTR: <reason>" (RTS likewise) when the port has no such line.
    void setDtr(bool on);
    void setRts(bool on);

private:
    struct Port;
    explicit HSerialLink(std::unique_ptr<Port> port);
    std::unique_ptr<Port> port_;
};

// Fills terminal attributes for a raw link with these line settings.
void configureSerialAttributes(termios& attributes, uint32_t baudRate, int dataBits, int parity, int stopBits,
                               int flowControl);

// The termios speed constant for a standard rate; other numbers unchanged.
uint32_t serialSpeedConstant(uint32_t baudRate);

}  // namespace orrin
