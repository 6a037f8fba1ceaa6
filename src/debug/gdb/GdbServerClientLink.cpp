/*
 * Implements the client side of the GDB remote serial protocol over a byte link. Packets are
 * framed with a modulo-256 checksum, acknowledged with '+'/'-' until no-ack mode is agreed,
 * run-length decoded on receipt and logged when a log is open. readReply is the single receive
 * path: classify takes asynchronous packets (stop and exit reports, console output, file-I/O
 * requests) out of the stream, records stops in stopPending_/lastStop_ for isStopped and
 * waitForStop, and hands back only real replies. handshake must come first, since it fixes the
 * packet size, buffer capacities, optional features, memory map and register description. A lost
 * connection, time-out or interrupt ends the session, and any later call that reaches the link
 * throws the stored message.
 */
#include "debug/gdb/GdbServerClientLink.h"

#include "base/HException.h"
#include "debug/links/MonotonicClock.h"
#include "xml/XMLDocument.h"
#include "xml/XMLElement.h"
#include "xml/XMLText.h"

#include <poll.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace orrin::gdb {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives the value of one hex digit in either case, or -1 for any other character; isHex and
// fromHex test for that -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHex(char c) {
    return hexValue(c) >= 0;
}

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isHex);
}

// A hexadecimal field with or without "0x"; false when it is not one.
bool parseHexField(std::string_view text, uint64_t& out) {
    // std::from_chars in base 16 does not accept a "0x" prefix, so it is stripped here. "0x" alone
    // leaves empty text and fails, and trailing characters such as "1f;" fail because the parse
    // must reach the end.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// A memory-map number: "0x" hexadecimal or decimal.
bool parseMapNumber(std::string_view text, uint64_t& out) {
    // Only a prefixed number is read as hexadecimal, so "0010" reads as decimal ten.
    if (text.starts_with("0x") || text.starts_with("0X")) return parseHexField(text, out);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// Produces lower-case digits with no prefix or padding, e.g. 4096 gives "1000". Twenty-four bytes
// hold the sixteen digits of any 64-bit value.
std::string hexNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Every separator makes a cut, so empty fields are kept: "a;;b" gives "a", "", "b", and empty text
// gives one empty part. The last part is taken when find returns npos.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Binary packet data: the four bytes with a meaning in the framing go as
// "}" followed by the byte exclusive-or 0x20.
bool needsEscape(uint8_t c) {
    return c == '#' || c == '$' || c == '}' || c == '*';
}

}  // namespace

// in_ is the 65536-byte receive buffer, and fillInput refills all of it at once.
GdbServerClientLink::GdbServerClientLink(std::unique_ptr<HDataLink> link, GdbServerClientLinkHelper* helper)
    : link_(std::move(link)), helper_(helper), in_(65536) {}

GdbServerClientLink::~GdbServerClientLink() = default;

void GdbServerClientLink::openLog(const std::string& path) {
    // Each log starts empty. Failing to open it throws, so a session never runs with a requested
    // log that is not being written.
    log_.open(path, std::ios::out | std::ios::trunc);
    if (!log_) throw HException("cannot open log file " + path);
}

void GdbServerClientLink::log(const char* direction, std::string_view framed) {
    if (!log_.is_open()) return;
    log_ << direction << ": " << framed << '\n';
    // The log is flushed after each packet, so it is complete up to the point where an exception
    // ends the session.
    log_.flush();
}

std::string GdbServerClientLink::toHex(const uint8_t* data, size_t length) {
    // Writes two digits per byte, high nibble first: {0x1f, 0xa0} gives "1fa0".
    std::string out(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHexDigits[data[i] >> 4];
        out[2 * i + 1] = kHexDigits[data[i] & 15];
    }
    return out;
}

bool GdbServerClientLink::fromHex(std::string_view text, uint8_t* out, size_t length) {
    // Decodes exactly `length` bytes from the front of `text` and ignores extra characters. Short
    // text or a non-hex digit returns false, possibly after part of `out` has been written.
    if (text.size() < length * 2) return false;
    for (size_t i = 0; i < length; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// --- bytes -------------------------------------------------------------------

void GdbServerClientLink::requireSession() const {
    // An empty ended_ means the session is live; once endSession sets it, nothing here clears it.
    if (!ended_.empty()) throw HException(ended_);
}

void GdbServerClientLink::endSession(const std::string& message) {
    ended_ = message;
    // The register cache is dropped before throwing, so no cached value outlives the session.
    // endSession never returns to its caller.
    cacheValid_ = false;
    throw HException(message);
}

void GdbServerClientLink::loseConnection(const std::string& cause) {
    endSession("connection to the GDB server lost: " + cause);
}

void GdbServerClientLink::fillInput() {
    requireSession();
    // Two deadlines apply: readDeadline for this one fill, and replyDeadline_ across a whole reply
    // as set by readReply. Passing either ends the session, and the message gives readTimeoutMs_
    // in whole seconds.
    const int64_t start = monotonicMilliseconds();
    const int64_t readDeadline = start + readTimeoutMs_;
    const int64_t seconds = readTimeoutMs_ / 1000;
    while (true) {
        int64_t now = monotonicMilliseconds();
        if (replyDeadline_ != 0 && now >= replyDeadline_)
            loseConnection("no complete reply within " + std::to_string(seconds) + " seconds");
        if (now >= readDeadline) loseConnection("no reply within " + std::to_string(seconds) + " seconds");
        if (interrupted_ && interrupted_()) endSession("interrupted while waiting for the GDB server");
        // Each wait slice is at most 100 ms, so the interrupt check and idle callback run at least
        // that often; with 250 ms left the slices are 100, 100 and 50.
        int64_t left = std::min(readDeadline, replyDeadline_ != 0 ? replyDeadline_ : readDeadline) - now;
        size_t n;
        try {
            n = link_->readAvailable(in_.data(), in_.size(), int(std::min<int64_t>(left, 100)));
        } catch (const HException& e) {
            // loseConnection always throws, so n is never used unset.
            loseConnection(e.message());
        }
        // Zero bytes means the slice passed with nothing read; the loop goes round again.
        if (n > 0) {
            inPos_ = 0;
            inLen_ = n;
            return;
        }
        if (idle_) idle_();
    }
}

int GdbServerClientLink::nextByte() {
    // The buffer is refilled only once fully consumed. fillInput either delivers at least one byte
    // or throws, so the index is always valid.
    if (inPos_ == inLen_) fillInput();
    return in_[inPos_++];
}

void GdbServerClientLink::requireLiveConnection() {
    requireSession();
    // What arrived meanwhile is taken first (a server that goes away may
    // say so with an exit packet before it closes); a peer that has gone
    // shows as readable with nothing left to read.
    while (inputWaiting()) readReply(false);
}

bool GdbServerClientLink::inputWaiting() {
    if (inPos_ < inLen_) return true;
    pollfd p{link_->descriptor(), POLLIN, 0};
    // A negative descriptor means the link cannot be polled, which reports nothing waiting. A zero
    // poll time-out means this never blocks.
    return p.fd >= 0 && ::poll(&p, 1, 0) > 0;
}

void GdbServerClientLink::writeRaw(std::string_view bytes) {
    requireSession();
    try {
        size_t n = link_->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // A short write means the link gave up within its own write time-out, which is treated as
        // a lost connection.
        if (n < bytes.size()) loseConnection("no write within the write time-out");
    } catch (const HException& e) {
        loseConnection(e.message());
    }
}

std::string GdbServerClientLink::frame(std::string_view payload) {
    // The checksum is the modulo-256 sum of the payload bytes as given, written as two lower-case
    // digits: payload "g" (0x67) frames as "$g#67".
    uint8_t sum = 0;
    for (char c : payload) sum = uint8_t(sum + uint8_t(c));
    std::string framed;
    framed.reserve(payload.size() + 4);
    framed += '$';
    framed += payload;
    framed += '#';
    framed += kHexDigits[sum >> 4];
    framed += kHexDigits[sum & 15];
    return framed;
}

// --- framing -----------------------------------------------------------------

void GdbServerClientLink::sendPacket(std::string_view payload) {
    // The four extra bytes are '$', '#' and the two checksum digits. An oversize payload is
    // refused before anything is written, and packetsSent_ counts packets, not retransmissions.
    if (payload.size() + 4 > txCapacity_) throw HException("packet too long for the GDB server");
    ++packetsSent_;
    if (!noAck_) {
        sendAcknowledged(payload);
        return;
    }
    std::string framed = frame(payload);
    log("write", framed);
    writeRaw(framed);
}

void GdbServerClientLink::sendAcknowledged(std::string_view payload) {
    std::string framed = frame(payload);
    // A '-' makes the packet go out again; after eight attempts without a '+' the send fails.
    constexpr int kMaxAttempts = 8;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        log("write", framed);
        writeRaw(framed);
        bool stopSeen = false;
        while (true) {
            int c = nextByte();
            if (c == '+') return;
            if (c == '-') break;
            if (c != '$') throw HException("unexpected result");
            // A packet where the acknowledgement belongs: a server that stopped
            // the target when we connected reports the stop here. Keep it for
            // later and go on waiting for the acknowledgement; more than one,
            // or anything else, breaks the protocol.
            receiveBody();
            if (!stopSeen && !rx_.empty() && (rx_[0] == 'T' || rx_[0] == 'S') && rx_.size() >= 3 &&
                isHex(rx_[1]) && isHex(rx_[2])) {
                stopPending_ = true;
                lastStop_ = rx_;
                stopSeen = true;
                continue;
            }
            throw HException("unexpected result");
        }
    }
    throw HException("unexpected result");
}

void GdbServerClientLink::receivePacket() {
    int c = nextByte();
    if (!noAck_) {
        // In acknowledgement mode a single '+' before the '$' is skipped, being the
        // acknowledgement of our last packet. In no-ack mode any stray '+' or '-' is skipped.
        if (c == '+') c = nextByte();
    } else {
        while (c == '-' || c == '+') c = nextByte();
    }
    if (c != '$') throw HException("$ expected");
    receiveBody();
}

void GdbServerClientLink::receiveBody() {
    raw_.clear();
    uint8_t sum = 0;
    // Bytes past the buffer are dropped, but a peer that never ends its
    // packet is not read for ever.
    const size_t limit = rxCapacity_ + (1u << 20);
    // With a 4096-byte capacity, up to 4096 bytes plus 1 MiB are read before giving up; raw_ keeps
    // at most capacity - 1 of them.
    size_t count = 0;
    int c;
    while ((c = nextByte()) != '#') {
        // The sum covers every byte received, including those dropped from raw_, so a truncated
        // packet still passes its checksum.
        sum = uint8_t(sum + c);
        if (raw_.size() + 1 < rxCapacity_) raw_ += char(c);
        if (++count > limit) throw HException("GDB server packet too long");
    }
    // Initializers in a braced list are evaluated left to right, so the first checksum digit is
    // read first.
    char digits[2] = {char(nextByte()), char(nextByte())};
    std::string framed = "$" + raw_ + "#" + std::string(digits, 2);
    log("read", framed);
    if (!ignoreChecksumErrors_ && (digits[0] != kHexDigits[sum >> 4] || digits[1] != kHexDigits[sum & 15]))
        throw HException("checksum error");
    // The '+' goes out only after the checksum matches; a mismatch throws first.
    if (!noAck_) writeRaw("+");
    // Run-length encoding: "*" and a count byte repeat the previous byte
    // (count - 29) more times.
    rx_.clear();
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (raw_[i] == '*' && i + 1 < raw_.size() && !rx_.empty()) {
            // For example "0*\"": '"' is 34, giving 5 more zeros and "000000" in all. A count byte
            // below 30 adds nothing but is still consumed, the repeat is capped at rxCapacity_,
            // and a '*' with nothing before it is kept as a literal.
            int repeat = uint8_t(raw_[i + 1]) - 29;
            if (repeat > 0)
                rx_.append(std::min<size_t>(size_t(repeat), rxCapacity_ - rx_.size()), rx_.back());
            ++i;
        } else if (rx_.size() + 1 < rxCapacity_) {
            rx_ += raw_[i];
        }
    }
}

// Returns true when the packet is the reply being waited for and false for an asynchronous packet
// handled here. An empty packet, the answer to an unknown request, counts as a reply.
bool GdbServerClientLink::classify() {
    const std::string& p = rx_;
    if (p.empty()) return true;
    char kind = p[0];
    if ((kind == 'S' || kind == 'T') && p.size() >= 3 && isHex(p[1]) && isHex(p[2])) {
        stopPending_ = true;
        lastStop_ = p;
        return false;
    }
    if ((kind == 'W' || kind == 'X') && p.size() >= 2 && isHex(p[1])) {
        // "W00", "W7;process:1eb2": the program has gone; it will not stop again.
        std::string_view code(p);
        code = code.substr(1, code.find(';') == std::string_view::npos ? code.npos : code.find(';') - 1);
        uint64_t value = 0;
        // The exit status keeps its low eight bits, and 'X' (ended by a signal) adds 128: "X0b"
        // gives 139. An unreadable code gives 0.
        exitCode_ = parseHexField(code, value) ? int(value & 0xFF) : 0;
        if (kind == 'X') exitCode_ += 128;
        exited_ = true;
        stopPending_ = true;
        lastStop_ = p;
        return false;
    }
    // A thread-exit report ('w' plus two hex digits) and a bare "N" are swallowed without any
    // effect.
    if (kind == 'w' && p.size() >= 3 && isHex(p[1]) && isHex(p[2])) return false;
    if (kind == 'N' && p.size() == 1) return false;
    if (kind == 'O') {
        std::string_view digits = std::string_view(p).substr(1);
        if (digits.empty()) return false;
        if (digits.size() % 2 || !allHex(digits)) return true;  // "OK" and friends
        // Each output packet contributes at most kMaxConsoleOutput bytes. consoleWhileWaiting_
        // counts bytes within one reply and is enforced only while a reply deadline runs.
        size_t n = std::min(digits.size() / 2, kMaxConsoleOutput);
        consoleWhileWaiting_ += n;
        if (replyDeadline_ != 0 && consoleWhileWaiting_ > kMaxConsoleWhileWaiting)
            endSession("the GDB server sent more than 1 MiB of console output in place of a reply");
        // The text holds the decoded bytes, e.g. "O48690a" gives "Hi\n".
        std::string text(n, '\0');
        fromHex(digits, reinterpret_cast<uint8_t*>(text.data()), n);
        if (helper_) helper_->gdbServerOutput(text);
        return false;
    }
    if (kind == 'F') {
        fileIoRequest(std::string_view(p).substr(1));
        return false;
    }
    return true;
}

std::optional<std::string> GdbServerClientLink::readReply(bool wait) {
    requireSession();
    // The deadline and the console allowance cover the whole reply; a
    // reply read inside another (file-I/O during a wait) keeps the outer one.
    const bool outermost = replyDeadline_ == 0;
    if (outermost) {
        replyDeadline_ = monotonicMilliseconds() + readTimeoutMs_;
        consoleWhileWaiting_ = 0;
    }
    // Reset puts the deadline back to zero on every exit, exceptions included, but only in the
    // call that set it.
    struct Reset {
        int64_t& deadline;
        bool active;
        ~Reset() {
            if (active) deadline = 0;
        }
    } reset{replyDeadline_, outermost};
    while (true) {
        receivePacket();
        if (classify()) return rx_;
        // Without wait, one asynchronous packet is enough to return. Callers use this only when
        // inputWaiting is true, to drain input without blocking for a reply.
        if (!wait) return std::nullopt;
    }
}

std::string GdbServerClientLink::exchange(std::string_view payload) {
    sendPacket(payload);
    // readReply(true) returns only through the classify branch, so the optional always holds a
    // value here.
    return *readReply(true);
}

void GdbServerClientLink::sendInterrupt() {
    requireSession();
    log("write", "[0x03]");
    // The 0x03 byte goes out raw, outside any packet frame, as the protocol's interrupt.
    writeRaw("\x03");
}

// The program asks the debugger to do a system call for it (semihosting).
// Console writes are done; everything else is answered "not supported" so
// that the program goes on rather than waiting for ever.
void GdbServerClientLink::fileIoRequest(std::string_view request) {
    // The text after 'F' is "write,fd,pointer,count", with the numbers in hex.
    auto fields = split(request, ',');
    std::string reply = "F-1,58";  // ENOSYS in the protocol's numbering
    if (fields.size() == 4 && fields[0] == "write") {
        uint64_t fd = 0, pointer = 0, count = 0;
        if (parseHexField(fields[1], fd) && parseHexField(fields[2], pointer) &&
            parseHexField(fields[3], count) && (fd == 1 || fd == 2)) {
            // At most 64 KiB is taken per request, and the reply gives the count actually written,
            // in hex: 300 bytes gives "F12c".
            uint32_t n = uint32_t(std::min<uint64_t>(count, 65536));
            std::vector<uint8_t> bytes(n);
            bool saved = allowMemoryAccessWhileRunning_;
            // Memory access normally waits for a stop; the previous setting is saved and restored
            // so that nested calls keep the outer one.
            allowMemoryAccessWhileRunning_ = true;  // the target waits for our answer
            bool ok = readMemory(pointer, n, bytes.data());
            allowMemoryAccessWhileRunning_ = saved;
            if (ok) {
                if (helper_)
                    helper_->programOutput(int(fd),
                                           std::string_view(reinterpret_cast<char*>(bytes.data()), n));
                reply = "F" + hexNumber(n);
            } else {
                reply = "F-1,e";  // EFAULT
            }
        } else {
            reply = "F-1,9";  // EBADF
        }
    }
    // A reply is sent on every path, since the target stays blocked until it gets one.
    sendPacket(reply);
}

// --- connect -----------------------------------------------------------------

void GdbServerClientLink::resize(uint32_t packetSize) {
    // A single size covers received packets, sent packets and qXfer piece lengths.
    packetSize_ = packetSize;
    rxCapacity_ = packetSize;
    txCapacity_ = packetSize;
}

void GdbServerClientLink::handshake(const std::string& targetXml) {
    descriptionBytesLeft_ = kMaxDescriptionBytes;
    descriptionRequestsLeft_ = kMaxDescriptionRequests;
    // Without xmlRegisters some servers describe no registers at all; with
    // swbreak+ they report a breakpoint stop at the breakpoint's address.
    std::string features = exchange("qSupported:vContSupported+;swbreak+;xmlRegisters=i386,arm");
    uint64_t size = 0;
    for (std::string_view item : split(features, ';')) {
        if (item == "qXfer:memory-map:read+") memoryMapReadable_ = true;
        if (item == "qXfer:features:read+") featuresReadable_ = true;
        if (item == "qXfer:threads:read+") threadsReadable_ = true;
        if (item == "vContSupported+") vCont_ = true;
        if (item == "multiprocess+") multiprocess_ = true;
        if (item.starts_with("PacketSize=") && !parseHexField(item.substr(11), size)) size = 0;
    }
    // A PacketSize that is missing or unreadable leaves 0 and fails here, as does any size up to
    // 127. Larger sizes are capped at kMaxPacketSize.
    if (size <= 127) throw HException("invalid packet size");
    if (size == 0x3fff) serverKind_ = 2;
    resize(uint32_t(std::min<uint64_t>(size, kMaxPacketSize)));

    // vMustReplyEmpty is deliberately unknown, so a compliant server answers it empty and any text
    // means it is not following the protocol.
    if (!exchange("vMustReplyEmpty").empty()) throw HException("unexpected reply");
    // Servers that do not know the packet answer it empty and go on
    // acknowledging: switch only on "OK".
    if (exchange("QStartNoAckMode") == "OK") noAck_ = true;
    // The reply to "!" is not checked.
    exchange("!");
    if (memoryMapReadable_) readMemoryMap();
    // A thread must be selected before the description is read: some
    // servers cannot build it without one.
    exchange(multiprocess_ ? "Hgp0.0" : "Hg0");
    readTargetDescription(targetXml);
}

void GdbServerClientLink::readMemoryMap() {
    std::string xml = readObject("memory-map", "");
    if (xml.empty()) return;
    XMLDocument doc;
    parseProtocolXml(doc, xml);
    if (!doc.root()) return;
    for (const XMLElement* m = doc.root()->firstChildElement(); m; m = m->nextSiblingElement()) {
        if (m->tagName() != "memory") continue;
        GdbMemoryRegion region;
        const XMLValue* type = m->attributeValue("type");
        const XMLValue* start = m->attributeValue("start");
        const XMLValue* length = m->attributeValue("length");
        // One bad region rejects the whole map by throwing. The start and length take either "0x"
        // hexadecimal or decimal.
        if (!type || !start || !length || !parseMapNumber(start->view(), region.start) ||
            !parseMapNumber(length->view(), region.length))
            throw HException("invalid memory map from GDB server");
        region.flash = type->view() == "flash";
        for (const XMLElement* p = m->firstChildElement(); p; p = p->nextSiblingElement()) {
            const XMLValue* name = p->attributeValue("name");
            if (p->tagName() != "property" || !name || name->view() != "blocksize") continue;
            std::string text;
            for (const XMLNode* n = p->firstChild(); n; n = n->nextSibling())
                if (n->kind() == XMLNodeKind::Data) text += static_cast<const XMLData*>(n)->text();
            // The blocksize is the concatenated text of the property's data children, e.g. "0x800"
            // gives 2048.
            if (!parseMapNumber(text, region.blockSize))
                throw HException("invalid memory map from GDB server");
        }
        memoryMap_.push_back(region);
    }
}

void GdbServerClientLink::readTargetDescription(const std::string& targetXml) {
    // Includes are fetched through qXfer with the href as annex, so they draw on the same byte and
    // request budget.
    GdbServerRegisters::IncludeReader include = [this](const std::string& href) {
        return readObject("features", href);
    };
    // An explicit description wins over the server's. With neither, registers_ is left as it was.
    if (!targetXml.empty())
        registers_.parse(targetXml, include);
    else if (featuresReadable_)
        registers_.parse(readObject("features", "target.xml"), include);
}

std::string GdbServerClientLink::readObject(std::string_view object, std::string_view annex) {
    std::string out;
    // Each request asks for packetSize_ - 2 bytes at offset out.size(), the count of unescaped
    // bytes gathered so far.
    const uint32_t length = packetSize_ - 2;
    // Descriptions and maps are small: what all of them (includes counted)
    // may take in bytes and in requests is bounded, so that a server which
    // fans out includes or answers a byte at a time cannot hold the connect.
    while (true) {
        // Because the counter is decremented after the test, a budget of N allows exactly N
        // requests.
        if (descriptionRequestsLeft_-- == 0)
            throw HException("the GDB server's " + std::string(object) +
                             " came in too many pieces (more than " +
                             std::to_string(kMaxDescriptionRequests) + " requests)");
        std::string reply = exchange("qXfer:" + std::string(object) + ":read:" + std::string(annex) + ":" +
                                     hexNumber(out.size()) + "," + hexNumber(length));
        if (reply.empty() || (reply[0] != 'm' && reply[0] != 'l'))
            throw HException("cannot read " + std::string(object) + " " + std::string(annex) +
                             " from GDB server" + (reply.empty() ? std::string() : ": " + reply));
        for (size_t i = 1; i < reply.size(); ++i) {
            // '}' escapes the next byte, which is exclusive-or 0x20: "}]" gives '}'.
            if (reply[i] == '}' && i + 1 < reply.size())
                out += char(reply[++i] ^ 0x20);
            else
                out += reply[i];
        }
        // The budget counts reply characters after the prefix, escapes included. Reaching exactly
        // zero throws, even on the piece marked 'l'.
        size_t taken = std::min(descriptionBytesLeft_, reply.size() - 1);
        descriptionBytesLeft_ -= taken;
        if (descriptionBytesLeft_ == 0)
            throw HException("the GDB server's " + std::string(object) +
                             " is too large (more than 1 MiB with its includes)");
        if (reply[0] == 'l') return out;
        // An 'm' piece with no data would otherwise request the same offset for ever.
        if (reply.size() == 1) throw HException("GDB server sent an endless " + std::string(object));
    }
}

std::optional<uint64_t> GdbServerClientLink::loadOffset(uint64_t linkedEntry, int wordSize) {
    // qOffsets is tried first, and a "Text=" or "TextSeg=" value in hex is returned directly as
    // the offset.
    std::string offsets = exchange("qOffsets");
    uint64_t value = 0;
    for (std::string_view item : split(offsets, ';')) {
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = item.substr(0, eq);
        if ((key == "Text" || key == "TextSeg") && parseHexField(item.substr(eq + 1), value)) return value;
    }
    std::string auxv;
    try {
        auxv = readObject("auxv", "");
    } catch (const HException&) {
        requireSession();  // a lost connection is not a missing answer
        return std::nullopt;
    }
    // (type, value) pairs of target words; AT_ENTRY (9) is where the program starts.
    constexpr uint64_t kAtEntry = 9;
    const size_t w = size_t(wordSize);
    // auxv holds (type, value) pairs of wordSize bytes, each read least significant byte first;
    // type 0 ends the list. An AT_ENTRY of 0x555555555040 with linkedEntry 0x1040 gives an offset
    // of 0x555555554000.
    for (size_t at = 0; at + 2 * w <= auxv.size(); at += 2 * w) {
        auto word = [&](size_t offset) {
            uint64_t v = 0;
            for (size_t i = 0; i < w; ++i) v |= uint64_t(uint8_t(auxv[offset + i])) << (8 * i);
            return v;
        };
        if (word(at) == 0) break;
        if (word(at) == kAtEntry) return word(at + w) - linkedEntry;
    }
    return std::nullopt;
}

// --- run control -------------------------------------------------------------

void GdbServerClientLink::go() {
    requireSession();
    // go does nothing while the target is running or after it has exited.
    if (!stopped_ || exited_) return;
    // Dirty cached registers are written back before the target runs, and then the cache is
    // dropped because running changes them.
    flushRegisters();
    invalidateRegisters();
    // A stop reported before we resumed (one that came with the connect)
    // must not end this run at once.
    stopPending_ = false;
    sendPacket(vCont_ ? "vCont;c:0" : "c");
    stopped_ = false;
}

void GdbServerClientLink::step(bool wait) {
    if (exited_) throw HException("the program has exited");
    flushRegisters();
    invalidateRegisters();
    stopPending_ = false;
    // With vCont, thread 0 means any thread. A wait of -1 means no deadline.
    sendPacket(vCont_ ? "vCont;s:0" : "s");
    stopped_ = false;
    if (wait) waitForStop(-1);
}

void GdbServerClientLink::stop(bool wait) {
    requireSession();
    if (stopped_) return;
    sendInterrupt();
    // A false result from waitForStop means time-out; the session ends rather than run on with the
    // target in an unknown state.
    if (wait && !waitForStop(readTimeoutMs_))
        endSession("the target did not stop within " + std::to_string(readTimeoutMs_ / 1000) +
                   " seconds of an interrupt; the session has ended");
}

bool GdbServerClientLink::isStopped(bool* justStopped) {
    requireSession();
    if (justStopped) *justStopped = false;
    if (stopped_) return true;
    while (!stopPending_ && inputWaiting()) readReply(false);
    if (!stopPending_) return false;
    // stopped_ becomes true only here, on taking a pending stop, and go and step clear it.
    stopped_ = true;
    stopPending_ = false;
    if (justStopped) *justStopped = true;
    return true;
}

bool GdbServerClientLink::waitForStop(int64_t timeoutMs, const std::function<bool()>& interrupted) {
    // A negative timeout waits with no deadline.
    int64_t deadline = timeoutMs < 0 ? INT64_MAX : monotonicMilliseconds() + timeoutMs;
    int64_t interruptDeadline = 0;
    while (!isStopped()) {
        // Ctrl-C interrupts the target; a second one, or no stop within the
        // read time-out, gives up on a server that ignores the interrupt.
        if (interrupted && interrupted()) {
            if (interruptDeadline != 0)
                endSession("interrupted again before the target stopped; the session has ended");
            sendInterrupt();
            interruptDeadline = monotonicMilliseconds() + readTimeoutMs_;
        }
        if (interruptDeadline != 0 && monotonicMilliseconds() >= interruptDeadline)
            endSession("the target did not stop within " + std::to_string(readTimeoutMs_ / 1000) +
                       " seconds of an interrupt; the session has ended");
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return false;
        pollfd p{link_->descriptor(), POLLIN, 0};
        // The poll only sleeps up to 100 ms; isStopped reads whatever arrived on the next round,
        // and the idle callback runs when nothing did.
        if (::poll(&p, 1, int(std::min<int64_t>(left, 100))) == 0 && idle_) idle_();
    }
    return true;
}

void GdbServerClientLink::detach() {
    flushRegisters();
    // Registers are flushed before detaching. The "D;1" form names process 1 when multiprocess is
    // on, and the reply is ignored.
    std::string reply = exchange(multiprocess_ ? "D;1" : "D");
    (void)reply;
}

// --- memory ------------------------------------------------------------------

bool GdbServerClientLink::writeMemory(uint64_t address, uint32_t length, const uint8_t* data) {
    if (!accessAllowed()) return false;
    // Each packet carries at most writeChunk bytes. A non-"OK" answer returns false with earlier
    // chunks already written.
    const uint32_t chunk = writeChunk();
    std::string packet;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(chunk, length - done);
        packet = "M" + hexNumber(address + done) + "," + hexNumber(n) + ":";
        packet += toHex(data + done, n);
        if (exchange(packet) != "OK") return false;
        done += n;
    }
    return true;
}

bool GdbServerClientLink::readMemory(uint64_t address, uint32_t length, uint8_t* data) {
    if (!accessAllowed()) return false;
    const uint32_t chunk = readChunk();
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(chunk, length - done);
        std::string reply = exchange("m" + hexNumber(address + done) + "," + hexNumber(n));
        if (reply.empty() || reply[0] == 'E') return false;
        // A server may answer with fewer bytes than asked (the end of
        // readable memory); go on from there.
        size_t got = std::min<size_t>(reply.size() / 2, n);
        if (got == 0 || !fromHex(reply, data + done, got)) return false;
        done += uint32_t(got);
    }
    return true;
}

// --- registers ---------------------------------------------------------------

int GdbServerClientLink::readRegisters(uint8_t* buffer, size_t size) {
    std::string reply = exchange("g");
    // An error reply is 'E' and two digits, e.g. "E01".
    if (reply.empty() || (reply[0] == 'E' && reply.size() == 3)) return -1;
    // "xx" marks a register the server cannot read; it reads as zeros.
    for (auto& c : reply)
        if (c == 'x') c = '0';
    // Bytes beyond `size` are ignored, and the count decoded is returned: a 168-digit reply into a
    // 64-byte buffer gives 64.
    size_t n = std::min(reply.size() / 2, size);
    if (!fromHex(reply, buffer, n)) return -1;
    return int(n);
}

std::string GdbServerClientLink::writeRegisters(const uint8_t* bytes, size_t count) {
    return exchange("G" + toHex(bytes, count));
}

bool GdbServerClientLink::readRegister(uint32_t number, uint8_t* buffer, size_t size) {
    std::string reply = exchange("p" + hexNumber(number));
    if (reply == "E01" || reply.empty() || reply[0] == 'E') return false;
    for (auto& c : reply)
        if (c == 'x') c = '0';
    return fromHex(reply, buffer, std::min(size, reply.size() / 2));
}

bool GdbServerClientLink::writeRegister(uint32_t number, const uint8_t* bytes, size_t count) {
    return exchange("P" + hexNumber(number) + "=" + toHex(bytes, count)) == "OK";
}

bool GdbServerClientLink::loadRegisterCache() {
    if (cacheValid_) return true;
    // The buffer is sized for the largest possible reply (two digits per byte, hence rxCapacity_ /
    // 2), then trimmed to the bytes received.
    cache_.assign(rxCapacity_ / 2, 0);
    int n = readRegisters(cache_.data(), cache_.size());
    if (n < 0) return false;
    cache_.resize(size_t(n));
    cacheValid_ = true;
    cacheDirty_ = false;
    return true;
}

std::optional<std::vector<uint8_t>> GdbServerClientLink::registerBytes(const GdbServerRegister& reg) {
    // Cached registers are only true while the server is there.
    requireLiveConnection();
    std::vector<uint8_t> bytes(reg.byteSize());
    // A register comes from the cache when the mode allows it and it lies inside the cached bytes:
    // offset 64 with 4 bytes needs a cache of at least 68.
    if (registerAccess_ != GdbRegisterAccess::IndividualOnly && loadRegisterCache() &&
        size_t(reg.offset) + bytes.size() <= cache_.size()) {
        std::copy_n(cache_.begin() + reg.offset, bytes.size(), bytes.begin());
        return bytes;
    }
    // Past the end of the `g` reply: individually, unless only `g` may be used.
    if (registerAccess_ == GdbRegisterAccess::GeneralOnly) return std::nullopt;
    if (!readRegister(reg.regnum, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

bool GdbServerClientLink::setRegisterBytes(const GdbServerRegister& reg, const std::vector<uint8_t>& bytes) {
    requireSession();
    if (bytes.size() != reg.byteSize()) return false;
    // In GeneralOnly mode the write goes into the cache and is marked dirty; flushRegisters sends
    // it with 'G' before the next run or detach.
    if (registerAccess_ == GdbRegisterAccess::GeneralOnly) {
        if (!loadRegisterCache() || size_t(reg.offset) + bytes.size() > cache_.size()) return false;
        std::copy(bytes.begin(), bytes.end(), cache_.begin() + reg.offset);
        cacheDirty_ = true;
        return true;
    }
    bool ok = writeRegister(reg.regnum, bytes.data(), bytes.size());
    // A successful individual write also updates the cached copy, so later cached reads agree.
    if (ok && cacheValid_ && size_t(reg.offset) + bytes.size() <= cache_.size())
        std::copy(bytes.begin(), bytes.end(), cache_.begin() + reg.offset);
    return ok;
}

bool GdbServerClientLink::flushRegisters() {
    if (!cacheValid_ || !cacheDirty_) return true;
    // The dirty mark is cleared before writing, so a failed 'G' is not tried again.
    cacheDirty_ = false;
    return writeRegisters(cache_.data(), cache_.size()) == "OK";
}

// --- commands, breakpoints, flash -------------------------------------------

std::string GdbServerClientLink::remoteCommand(std::string_view text) {
    // The command text is hex-encoded, which doubles its length, and it is checked against the
    // send limit here so the error names the command.
    std::string packet = "qRcmd," + toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (packet.size() + 4 > txCapacity_) throw HException("remote command too long");
    return exchange(packet);
}

bool GdbServerClientLink::breakpoint(bool insert, uint32_t type, uint64_t address, uint64_t kind) {
    // The type and kind are decimal and the address hex: inserting type 0 at 0x8000 with kind 2
    // sends "Z0,8000,2".
    std::string packet = std::string(insert ? "Z" : "z") + std::to_string(type) + "," + hexNumber(address) +
                         "," + std::to_string(kind);
    return exchange(packet) == "OK";
}

bool GdbServerClientLink::flashErase(uint64_t start, uint64_t length) {
    char packet[48];
    // Both numbers are padded to at least eight hex digits, and 48 bytes hold the prefix with two
    // 16-digit values.
    std::snprintf(packet, sizeof packet, "vFlashErase:%08llx,%08llx", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(length));
    return exchange(packet) == "OK";
}

bool GdbServerClientLink::flashWrite(uint64_t address, uint32_t length, const uint8_t* data) {
    // The chunk counts data bytes before escaping, and each escaped byte takes two characters in
    // the packet.
    const uint32_t chunk = writeChunk();
    std::string packet;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(chunk, length - done);
        packet = "vFlashWrite:" + hexNumber(address + done) + ":";
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t c = data[done + i];
            if (needsEscape(c)) {
                packet += '}';
                packet += char(c ^ 0x20);
            } else {
                packet += char(c);
            }
        }
        if (exchange(packet) != "OK") return false;
        done += n;
    }
    return true;
}

bool GdbServerClientLink::flashDone() {
    // vFlashDone ends the flash sequence begun by vFlashErase and vFlashWrite.
    return exchange("vFlashDone") == "OK";
}

}  // namespace orrin::gdb
