/*
 * Answers the loader protocol so the client can be exercised without hardware. Memories are byte
 * vectors filled with 0xFF, and erasable ones also keep a per-byte written flag, so a write is
 * refused until those bytes are erased, as on flash. serve reads each header and passes the
 * command to handle, which reads any arguments, updates memory and replies. Options inject faults:
 * busy replies to connect, a dropped link after a byte count, or an inverted tag for one command.
 * DescriptorLink adapts a descriptor to HDataLink, and the TCP and pseudo-terminal front ends keep
 * calling serve until stop reports true.
 */
#include "debug/target/LoaderSimulator.h"

#include "base/ByteOrder.h"
#include "base/Crc32.h"
#include "base/HException.h"
#include "debug/links/MonotonicClock.h"
#include "debug/target/TargetNumbers.h"
#include "debug/target/UploadLoadFileSection.h"
#include "objfile/LoadFileConverter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orrin {

using namespace loader;

namespace {

// Bounds every blocking wait, so stop callbacks and request gaps are checked several times a
// second.
constexpr int kPollMs = 200;

// A rejected value raises an error quoting both the bad text and the whole memory description.
uint64_t parseSize(const std::string& text, const std::string& description) {
    if (auto value = parseTargetNumber(text, uint64_t(1) << 32, true)) return *value;
    throw HException("invalid number '" + text + "' in memory " + description);
}

// Owns the descriptor and closes it on destruction.
class DescriptorLink : public HDataLink {
public:
    explicit DescriptorLink(int fd) : fd_(fd) {}
    ~DescriptorLink() override { ::close(fd_); }

    // Keeps reading until count bytes arrive or one wait of firstTimeout_ ms brings nothing, so
    // the result may be short.
    size_t read(uint8_t* buffer, size_t count) override {
        size_t done = 0;
        while (done < count) {
            size_t n = readAvailable(buffer + done, count - done, int(firstTimeout_));
            if (n == 0) break;
            done += n;
        }
        return done;
    }
    size_t write(const uint8_t* buffer, size_t count) override {
        size_t done = 0;
        while (done < count) {
            // MSG_NOSIGNAL keeps a send to a closed socket from raising SIGPIPE. A pty or serial
            // descriptor is no socket, so send fails with ENOTSOCK and plain write is used
            // instead.
            ssize_t n = ::send(fd_, buffer + done, count - done, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, buffer + done, count - done);
            // On an interrupted or full descriptor, waits up to kPollMs for room and then retries
            // the remaining bytes.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, kPollMs);
                continue;
            }
            if (n <= 0) throw HException("link write failed: " + std::string(std::strerror(errno)));
            done += size_t(n);
        }
        return done;
    }
    size_t readAvailable(uint8_t* buffer, size_t max, int waitMs) override {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        // A timeout and a poll error both read as no data yet.
        if (ready <= 0) return 0;
        ssize_t n = ::read(fd_, buffer, max);
        // End of stream throws, so callers can tell a closed link from silence.
        if (n == 0) throw HException("link closed");
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return 0;
            throw HException("link read failed: " + std::string(std::strerror(errno)));
        }
        return size_t(n);
    }
    void flush() override {
        // Only terminals have queues to discard; on sockets flush does nothing.
        if (::isatty(fd_)) ::tcflush(fd_, TCIOFLUSH);
    }
    int descriptor() const override { return fd_; }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<HDataLink> makeDescriptorLink(int fd) {
    return std::make_unique<DescriptorLink>(fd);
}

// --- simulator ---------------------------------------------------------------

TargetMemoryRange LoaderSimulator::parseMemory(const std::string& description) {
    // Splits on every colon and keeps empty fields: "flash:0x0:256K:4K" gives four parts.
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t colon = description.find(':', start);
        parts.push_back(description.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4)
        throw HException("memory " + description + ": expected KIND:START:SIZE[:BLOCK]");
    TargetMemoryRange range;
    const std::string& kind = parts[0];
    if (kind == "flash")
        range.name = "FLASH", range.erasable = true;
    else if (kind == "eeprom")
        range.name = "EEPROM", range.erasable = true;
    else if (kind == "ram")
        range.name = "RAM";
    else
        throw HException("memory " + description + ": unknown kind '" + kind +
                         "' (use flash, eeprom or ram)");
    uint64_t start = parseSize(parts[1], description), size = parseSize(parts[2], description);
    // A range may end exactly at 2^32: start 0xFFFFF000 with size 0x1000 passes, but size 0x1001
    // fails.
    if (start > 0xFFFFFFFFu || size == 0 || start + size > (uint64_t(1) << 32))
        throw HException("memory " + description + ": range must be non-empty and end within 32 bits");
    range.start = uint32_t(start);
    range.length = uint32_t(size);
    if (range.erasable) {
        // Without a fourth field the erase block is 4096. It must divide the size, as 0x1000
        // divides 0x40000 into 64 blocks, which keeps eraseRange's rounding inside the memory.
        uint64_t block = parts.size() == 4 ? parseSize(parts[3], description) : 4096;
        if (block == 0 || block > size || size % block != 0)
            throw HException("memory " + description + ": the erase block must divide the size");
        range.eraseBlock = uint32_t(block);
    } else if (parts.size() == 4) {
        throw HException("memory " + description + ": only flash and eeprom have erase blocks");
    }
    return range;
}

LoaderSimulator::LoaderSimulator(Options options) : options_(std::move(options)), busyLeft_(options_.busy) {
    // With no memories given, one flash and one RAM region are used.
    if (options_.memories.empty()) {
        options_.memories.push_back(parseMemory("flash:0x0:256K:4K"));
        options_.memories.push_back(parseMemory("ram:0x20000000:64K"));
    }
    if (options_.memories.size() > LoaderInformation::kMaxMemories)
        throw HException("the loader reports at most 3 memories");
    uint64_t total = 0;
    for (size_t i = 0; i < options_.memories.size(); ++i) {
        const auto& r = options_.memories[i];
        total += r.length;
        for (size_t j = 0; j < i; ++j) {
            const auto& o = options_.memories[j];
            // Ranges are half-open: [0, 0x100) and [0x100, 0x200) touch but do not overlap.
            if (r.start < o.end() && o.start < r.end()) throw HException("memories overlap");
        }
    }
    if (total > kMaxTotalMemory) throw HException("the simulated memories exceed 256 MiB");
    for (const auto& r : options_.memories) {
        // 0xFF is the erased value. Only erasable memories get written flags, so an empty written
        // vector marks RAM everywhere below.
        Memory m{r, std::vector<uint8_t>(r.length, 0xFF), {}};
        if (r.erasable) m.written.assign(r.length, false);
        memories_.push_back(std::move(m));
    }
}

// Returns the first memory holding the whole range, so a range that crosses from one memory into
// the next finds none.
LoaderSimulator::Memory* LoaderSimulator::memoryFor(uint32_t address, uint32_t length) {
    for (auto& m : memories_)
        if (m.range.contains(address, length)) return &m;
    return nullptr;
}

// Skips sections with no bytes or no data. Loaded bytes count as written, so flash must be erased
// before the client can write over them.
void LoaderSimulator::loadImage(LoadFileInterface& image) {
    for (const auto& section : image.sections()) {
        if (section->size() == 0 || !section->data(true)) continue;
        Memory* m = memoryFor(section->address(), section->size());
        if (!m)
            throw HException("image section " + std::string(section->name()) + " at " +
                             std::to_string(section->address()) + " (" + std::to_string(section->size()) +
                             " bytes) lies outside the simulated memories");
        uint32_t offset = section->address() - m->range.start;
        std::memcpy(m->bytes.data() + offset, section->data(true), section->size());
        if (!m->written.empty()) std::fill_n(m->written.begin() + offset, section->size(), true);
    }
}

// Writes each memory as one section named after its kind, in the format chosen by the file's
// extension.
void LoaderSimulator::dump(const std::string& path) const {
    auto kind = writerKindFromFileName(path);
    if (!kind) throw HException("cannot tell the dump format from " + path + " (use .srec, .hex or .bin)");
    UploadLoadFile file;
    for (const auto& m : memories_) {
        auto& section = file.addRange(m.range.start, m.range.length, m.range.name);
        std::memcpy(section.writableData(), m.bytes.data(), m.bytes.size());
    }
    auto writer = createConversionWriter(*kind, path, CodeBuffer::Mode::Atomic);
    if (!writer) throw HException("cannot write " + path);
    writeLoadFile(file, *writer);
    if (!writer->close()) throw HException(writer->error());
}

bool LoaderSimulator::write(uint32_t address, uint32_t length, const uint8_t* data) {
    // A zero-length write succeeds even at an address outside every memory.
    if (length == 0) return true;
    Memory* m = memoryFor(address, length);
    if (!m) return false;
    uint32_t offset = address - m->range.start;
    // Flash refuses the whole write, changing nothing, if any byte in the range was written since
    // its last erase; RAM always accepts.
    if (!m->written.empty()) {
        // Flash takes a write only where it has been erased since the last one.
        if (std::any_of(m->written.begin() + offset, m->written.begin() + offset + length,
                        [](bool w) { return w; }))
            return false;
        std::fill_n(m->written.begin() + offset, length, true);
    }
    std::memcpy(m->bytes.data() + offset, data, length);
    return true;
}

// Erases whole blocks around the range: with 0x1000-byte blocks, offset 0x1800 and length 0x100
// clear offsets 0x1000 to 0x2000. With a zero erase block, only the exact range becomes 0xFF.
bool LoaderSimulator::eraseRange(uint32_t address, uint32_t length) {
    if (length == 0) return true;
    Memory* m = memoryFor(address, length);
    if (!m) return false;
    uint64_t start = address - m->range.start, end = start + length;
    if (uint32_t block = m->range.eraseBlock) {
        start -= start % block;
        end = (end + block - 1) / block * block;
    }
    std::fill(m->bytes.begin() + start, m->bytes.begin() + end, 0xFF);
    if (!m->written.empty()) std::fill(m->written.begin() + start, m->written.begin() + end, false);
    return true;
}

// Reads exactly size bytes unless stop fires, the link closes or a gap shows. received_ counts
// bytes across the session for the drop option.
LoaderSimulator::ReadResult LoaderSimulator::readExact(HDataLink& link, uint8_t* data, size_t size,
                                                       bool inRequest, const StopRequested& stop) {
    int64_t lastByte = monotonicMilliseconds();
    size_t done = 0;
    while (done < size) {
        if (stop && stop()) return ReadResult::Stopped;
        size_t want = size - done;
        // Reads are capped so received_ lands exactly on dropAfter. The next read then reports
        // Closed, only once, as if the link had dropped mid-stream.
        if (options_.dropAfter && !dropped_) {
            if (received_ >= options_.dropAfter) {
                dropped_ = true;
                return ReadResult::Closed;
            }
            want = size_t(std::min<uint64_t>(want, options_.dropAfter - received_));
        }
        size_t n;
        try {
            n = link.readAvailable(data + done, want, kPollMs);
        } catch (const HException&) {
            return ReadResult::Closed;
        }
        if (n == 0) {
            // Silence counts as a gap only inside a request or after a partial read, so waiting
            // for a new request's first byte never times out. The gap runs from the last byte
            // received in this call, or from the call's start.
            if ((inRequest || done > 0) && monotonicMilliseconds() - lastByte > kRequestGapMs)
                return ReadResult::Gap;
            continue;
        }
        lastByte = monotonicMilliseconds();
        done += n;
        received_ += n;
    }
    return ReadResult::Ok;
}

// Inverting the tag for the chosen command exercises the client's tag check and drain.
void LoaderSimulator::reply(HDataLink& link, uint8_t command, std::vector<uint8_t> bytes) {
    if (command == options_.badTagCommand) bytes[0] = uint8_t(~bytes[0]);
    link.write(bytes.data(), bytes.size());
}

// Returns true when the exchange completed, even with a status 0 reply. Returns false when the
// stream cannot continue, which ends serve.
bool LoaderSimulator::handle(HDataLink& link, uint8_t command, const StopRequested& stop) {
    uint8_t fields[16];
    uint32_t address = 0, length = 0;
    const uint8_t tag = replyTag(command);
    // These four commands carry an eight-byte address and length after the header.
    if (command == Write || command == Read || command == EraseRange || command == Checksum) {
        if (readExact(link, fields, 8, true, stop) != ReadResult::Ok) return false;
        address = readU32(fields, Endian::Little);
        length = readU32(fields + 4, Endian::Little);
    }
    switch (command) {
        case Connect:
            ++connectRequests_;
            // The first options.busy connect requests are answered busy; later ones succeed.
            if (busyLeft_ > 0) {
                --busyLeft_;
                reply(link, command, {tag, kBusy});
            } else {
                reply(link, command, {tag, 1});
            }
            return true;
        case Disconnect:
            reply(link, command, {tag, 1});
            return true;
        case Write: {
            // The data cannot be skipped safely past this size: the stream is lost.
            if (length > kMaxTransfer) return false;
            std::vector<uint8_t> data(length);
            if (readExact(link, data.data(), length, true, stop) != ReadResult::Ok) return false;
            // The data has already been consumed, so a refused write still leaves the stream
            // aligned for the next request.
            reply(link, command, {tag, uint8_t(write(address, length, data.data()) ? 1 : 0)});
            return true;
        }
        case Read: {
            // Oversized or out-of-range reads get status 0 and no data, matching the client, which
            // stops reading on 0. A zero-length read gets status 1 and no data, even outside every
            // memory.
            Memory* m = length <= kMaxTransfer ? memoryFor(address, length) : nullptr;
            if (!m && length != 0) {
                reply(link, command, {tag, 0});
                return true;
            }
            std::vector<uint8_t> out{tag, 1};
            if (m) {
                const uint8_t* p = m->bytes.data() + (address - m->range.start);
                out.insert(out.end(), p, p + length);
            }
            reply(link, command, std::move(out));
            return true;
        }
        case EraseRange:
            reply(link, command, {tag, uint8_t(eraseRange(address, length) ? 1 : 0)});
            return true;
        case EraseAll:
            for (auto& m : memories_)
                if (m.range.erasable) eraseRange(m.range.start, m.range.length);
            // Always succeeds, and the reply is padded to the four bytes replySize expects.
            reply(link, command, {tag, 1, 0, 0});
            return true;
        case Checksum: {
            Memory* m = memoryFor(address, length);
            std::vector<uint8_t> out{tag, 0, 0, 0, 0, 0};
            // A zero-length checksum succeeds with value 0 at any address.
            if (m || length == 0) {
                out[1] = 1;
                uint32_t crc =
                    m ? Crc32Bzip2::compute(m->bytes.data() + (address - m->range.start), length) : 0;
                writeU32(out.data() + 2, crc, Endian::Little);
            }
            reply(link, command, std::move(out));
            return true;
        }
        case Information: {
            LoaderInformation info;
            info.bigEndian = options_.bigEndian;
            // The constructor allows at most three memories, so encode drops none of them.
            info.memories = options_.memories;
            auto encoded = info.encode();
            reply(link, command, std::vector<uint8_t>(encoded.begin(), encoded.end()));
            return true;
        }
        case Control:
            // The four parameters are consumed and ignored; the reply is status 1 padded to five
            // bytes.
            if (readExact(link, fields, 16, true, stop) != ReadResult::Ok) return false;
            reply(link, command, {tag, 1, 0, 0, 0});
            return true;
        default:
            return false;
    }
}

// Returns true only when stop ended the session. Any other return means the link closed or the
// stream can no longer be followed.
bool LoaderSimulator::serve(HDataLink& link, const StopRequested& stop) {
    while (true) {
        uint8_t header[kHeaderSize];
        ReadResult r = readExact(link, header, 1, false, stop);
        if (r == ReadResult::Gap) continue;
        if (r != ReadResult::Ok) return r == ReadResult::Stopped;
        r = readExact(link, header + 1, kHeaderSize - 1, true, stop);
        // After a gap inside a header, the partial header is dropped and the next byte is taken as
        // a new command.
        if (r == ReadResult::Gap) continue;
        if (r != ReadResult::Ok) return r == ReadResult::Stopped;
        // A wrong magic or an unknown command byte leaves the framing untrustworthy, so the
        // session ends.
        if (!std::equal(kMagic.begin(), kMagic.end(), header + 1) || !failureMessage(header[0])) return false;
        ++requests_;
        try {
            // A failed handler counts as a stop only if stop now reports true.
            if (!handle(link, header[0], stop)) return stop && stop();
        } catch (const HException&) {
            return false;
        }
    }
}

// --- TCP -----------------------------------------------------------------------

LoaderSimulatorTcpServer::LoaderSimulatorTcpServer(const std::string& host, int port) : host_(host) {
    // AI_PASSIVE asks for addresses suited to binding a listening socket.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0 || !results)
        throw HException("unknown host " + host);
    // Only the first resolved address is tried.
    socket_ = ::socket(results->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // SO_REUSEADDR allows rebinding the port while an earlier connection on it is still in
    // TIME_WAIT.
    if (socket_ >= 0) ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bool ok = socket_ >= 0 && ::bind(socket_, results->ai_addr, results->ai_addrlen) == 0 &&
              ::listen(socket_, 4) == 0;
    ::freeaddrinfo(results);
    if (!ok) {
        // errno is saved before close can change it.
        std::string reason = std::strerror(errno);
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        throw HException("cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    // The port is read back from the bound socket, so a request for port 0 reports the port the
    // system chose.
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

LoaderSimulatorTcpServer::~LoaderSimulatorTcpServer() {
    if (socket_ >= 0) ::close(socket_);
}

// Serves one client at a time. Polling before accept keeps stop checked while no one connects.
void LoaderSimulatorTcpServer::run(LoaderSimulator& simulator, const LoaderSimulator::StopRequested& stop) {
    while (!(stop && stop())) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The link owns the client descriptor and closes it when destroyed after serve returns.
        auto link = makeDescriptorLink(client);
        simulator.serve(*link, stop);
    }
}

// --- pseudo-terminal -------------------------------------------------------------

LoaderSimulatorPty::LoaderSimulatorPty() {
    // grantpt and unlockpt must succeed before the terminal side can be opened.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        throw HException("cannot create a pseudo-terminal: " + std::string(std::strerror(errno)));
    }
    // device_ is the terminal path that clients open.
    const char* name = ::ptsname(master);
    device_ = name ? name : "";
    master_ = makeDescriptorLink(master);
    // Holding the terminal side open keeps the pty alive between clients; it
    // is raw from the start so that nothing is echoed back into the stream.
    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw HException("cannot open " + device_ + ": " + std::strerror(errno));
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    termios m{};
    if (::tcgetattr(master, &m) == 0) {
        ::cfmakeraw(&m);
        ::tcsetattr(master, TCSANOW, &m);
    }
}

LoaderSimulatorPty::~LoaderSimulatorPty() {
    if (slave_ >= 0) ::close(slave_);
}

// Each serve call is one client session. A true result means stop was requested, so the loop
// condition then ends run.
void LoaderSimulatorPty::run(LoaderSimulator& simulator, const LoaderSimulator::StopRequested& stop) {
    while (!(stop && stop())) {
        if (simulator.serve(*master_, stop)) continue;
        // A dropped or garbled link cannot be closed on a pty: go silent until
        // the client gives up, then start again from a clean buffer.
        uint8_t discard[512];
        // Discards input until 500 ms pass with nothing arriving, restarting the wait on every
        // byte.
        int64_t quietSince = monotonicMilliseconds();
        while (!(stop && stop()) && monotonicMilliseconds() - quietSince < 500) {
            try {
                // A read error pauses 100 ms without resetting the quiet timer.
                if (master_->readAvailable(discard, sizeof discard, 100) > 0)
                    quietSince = monotonicMilliseconds();
            } catch (const HException&) {
                ::usleep(100 * 1000);
            }
        }
    }
}

}  // namespace orrin
