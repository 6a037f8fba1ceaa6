/*
 * Drives a serial device through termios on a non-blocking descriptor. open creates the Port that
 * owns the descriptor before configuring it, so any failing step throws and the descriptor is
 * closed when the Port is destroyed. read and write repeat non-blocking transfers and poll between
 * empty attempts. They stop when the count is done or when firstTimeout_ milliseconds have passed
 * since the call began. readAvailable and writeAvailable make a single attempt.
 * configureSerialAttributes and serialSpeedConstant work on values alone, without a device.
 */
#include "debug/links/HSerialLink.h"

#include "base/HException.h"
#include "debug/links/MonotonicClock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace orrin {

struct HSerialLink::Port {
    int fd = -1;
    // The descriptor is closed only when open succeeded; otherwise fd stays -1.
    ~Port() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

[[noreturn]] void throwSystemError(const char* what) {
    // errno is saved first because snprintf and strerror may change it; the message reads "<what>
    // error <reason>(<number>)".
    int err = errno;
    char message[256];
    std::snprintf(message, sizeof message, "%s error %s(%d)", what, std::strerror(err), err);
    throw HException(message);
}

struct SpeedEntry {
    uint32_t rate;
    speed_t constant;
};

// serialSpeedConstant passes on unchanged any rate with no entry here.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

void setSpeed(termios& attributes, uint32_t baudRate) {
    // Input and output speeds are always set to the same value.
    speed_t speed = serialSpeedConstant(baudRate);
    ::cfsetispeed(&attributes, speed);
    ::cfsetospeed(&attributes, speed);
}

}  // namespace

void configureSerialAttributes(termios& t, uint32_t baudRate, int dataBits, int parity, int stopBits,
                               int flowControl) {
    ::cfmakeraw(&t);
    // Software flow bits and input parity checking are cleared so that only the flowControl
    // argument below can turn flow control on.
    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0, a read returns at once with whatever is queued, which suits the
    // polling loops.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // The baseline has no hardware flow, no hang-up on close and one stop bit; only the arguments
    // below add these.
    t.c_cflag &= ~(CRTSCTS | HUPCL | CSTOPB);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    t.c_cflag |= CREAD | CLOCAL;
    setSpeed(t, baudRate);

    t.c_cflag &= ~CSIZE;
    // Any data-bit count other than 5, 6 or 7 gives 8.
    switch (dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    // An unknown parity value keeps what cfmakeraw left, which has parity off.
    switch (parity) {
        case HSerialLink::ParityNone:
            t.c_cflag &= ~(PARENB | PARODD);
            break;
        case HSerialLink::ParityEven:
            t.c_cflag = (t.c_cflag | PARENB) & ~PARODD;
            break;
        case HSerialLink::ParityOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        default:
            break;
    }
    // Any non-zero stopBits selects two stop bits.
    if (stopBits != 0) t.c_cflag |= CSTOPB;
    switch (flowControl) {
        case HSerialLink::FlowSoftware:
            t.c_iflag |= IXON | IXOFF | IXANY;
            break;
        case HSerialLink::FlowHardware:
            t.c_cflag |= CRTSCTS;
            break;
        default:
            break;
    }
}

namespace {

// Waits until `fd` is ready for `events` or `timeoutMs` passes.
void waitReady(int fd, short events, int64_t timeoutMs) {
    // A zero poll time-out would not wait and a negative one would wait without limit, so both are
    // skipped; callers try the transfer whatever poll reports.
    if (timeoutMs <= 0) return;
    pollfd p{fd, events, 0};
    ::poll(&p, 1, int(timeoutMs));
}

// One pass of the read or write loop: transfers what it can, 0 on "try again".
template <typename Transfer>
size_t transferWithTimeout(int fd, size_t count, uint32_t timeoutMs, short events, Transfer transfer) {
    // An empty request returns at once without reading the clock.
    if (count == 0) return 0;
    // The clock starts once, so timeoutMs bounds the whole call, not each pass: with 100 ms and 3
    // of 10 bytes in by 40 ms, the loop waits at most 60 ms more.
    int64_t start = monotonicMilliseconds();
    size_t done = 0;
    while (done < count) {
        ssize_t n = transfer(done);
        if (n < 0) {
            // EAGAIN, EWOULDBLOCK and EINTR count as a pass with no bytes; any other error ends
            // the loop with the count so far.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            n = 0;
        }
        done += size_t(n);
        if (done >= count) break;
        int64_t elapsed = monotonicMilliseconds() - start;
        if (elapsed >= int64_t(timeoutMs)) break;
        // Only an empty pass waits; after progress the loop tries again at once. With a time-out
        // of 0 exactly one pass is made.
        if (n == 0) waitReady(fd, events, int64_t(timeoutMs) - elapsed);
    }
    return done;
}

}  // namespace

uint32_t serialSpeedConstant(uint32_t baudRate) {
    for (const auto& entry : kSpeeds)
        if (entry.rate == baudRate) return entry.constant;
    // For example, 250000 has no entry and comes back as 250000.
    return baudRate;
}

HSerialLink::HSerialLink(std::unique_ptr<Port> port) : port_(std::move(port)) {}
HSerialLink::~HSerialLink() = default;

std::unique_ptr<HSerialLink> HSerialLink::open(const std::string& device, uint32_t baudRate, int dataBits,
                                               int parity, int stopBits, int flowControl) {
    auto port = std::make_unique<Port>();
    // O_NONBLOCK makes each read and write return at once, so waiting happens only in poll;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    port->fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->fd < 0) throwSystemError("open");
    termios attributes{};
    if (::tcgetattr(port->fd, &attributes) != 0) throwSystemError("tcgetattr");
    configureSerialAttributes(attributes, baudRate, dataBits, parity, stopBits, flowControl);
    // Input queued before the new settings is discarded before they apply.
    if (::tcflush(port->fd, TCIFLUSH) != 0) throwSystemError("tcflush");
    if (::tcsetattr(port->fd, TCSANOW, &attributes) != 0) throwSystemError("tcsetattr");
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<HSerialLink>(new HSerialLink(std::move(port)));
}

void HSerialLink::setBaudRate(uint32_t baudRate) {
    termios attributes{};
    if (::tcgetattr(port_->fd, &attributes) != 0) throwSystemError("tcgetattr");
    // Only the speed changes; every other setting comes back from tcgetattr unchanged.
    setSpeed(attributes, baudRate);
    if (::tcflush(port_->fd, TCIFLUSH) != 0) throwSystemError("tcflush");
    if (::tcsetattr(port_->fd, TCSANOW, &attributes) != 0) throwSystemError("tcsetattr");
}

size_t HSerialLink::read(uint8_t* buffer, size_t count) {
    int fd = port_->fd;
    // firstTimeout_ is the time-out in milliseconds for the whole transfer.
    return transferWithTimeout(fd, count, firstTimeout_, POLLIN,
                               [&](size_t done) { return ::read(fd, buffer + done, count - done); });
}

size_t HSerialLink::write(const uint8_t* buffer, size_t count) {
    int fd = port_->fd;
    return transferWithTimeout(fd, count, firstTimeout_, POLLOUT,
                               [&](size_t done) { return ::write(fd, buffer + done, count - done); });
}

void HSerialLink::flush() {
    ::tcflush(port_->fd, TCIOFLUSH);
}

size_t HSerialLink::readAvailable(uint8_t* buffer, size_t max, int waitMs) {
    // A waitMs of 0 or less reads at once without waiting.
    waitReady(port_->fd, POLLIN, waitMs);
    ssize_t n = ::read(port_->fd, buffer, max);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throwSystemError("read");
    // 0 covers no data, an interrupted or would-block read, and end of file.
    return n > 0 ? size_t(n) : 0;
}

size_t HSerialLink::writeAvailable(const uint8_t* buffer, size_t count) {
    if (count == 0) return 0;
    ssize_t n = ::write(port_->fd, buffer, count);  // the port is non-blocking
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throwSystemError("write");
    return n > 0 ? size_t(n) : 0;
}

namespace {
void setModemLine(int fd, int line, bool on, const char* name) {
    // TIOCMBIS raises the bits given in line; TIOCMBIC drops them.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0)
        throw HException(std::string("cannot set ") + name + ": " + std::strerror(errno));
}
}  // namespace

void HSerialLink::setDtr(bool on) {
    setModemLine(port_->fd, TIOCM_DTR, on, "DTR");
}
void HSerialLink::setRts(bool on) {
    setModemLine(port_->fd, TIOCM_RTS, on, "RTS");
}

int HSerialLink::descriptor() const {
    return port_->fd;
}

}  // namespace orrin
