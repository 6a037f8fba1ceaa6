// Arbitrary bytes as everything a GDB server says: the connect sequence
// (features, no-ack mode, memory map, target description with includes),
// then memory, register, remote-command and object reads. Exercises packet
// reassembly, run-length expansion, binary escapes, checksums, the reply
// classes set aside (stop, exit, console, file-I/O) and the bounds on
// replies, descriptions and console output.
#include "base/HException.h"
#include "debug/gdb/GdbServerClientLink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// A link whose peer's bytes are the fuzz input, handed out in uneven
// pieces; at their end the peer has closed. Writes are taken and dropped.
class ScriptedLink : public orrin::HDataLink {
public:
    ScriptedLink(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* buffer, size_t count) override { return readAvailable(buffer, count, 0); }
    size_t write(const uint8_t*, size_t count) override { return count; }
    size_t readAvailable(uint8_t* buffer, size_t max, int) override {
        if (at_ == size_) throw orrin::HException("HSocketLink read connection closed");
        size_t n = std::min({max, size_ - at_, size_t(1 + (data_[at_] % 61))});
        std::copy_n(data_ + at_, n, buffer);
        at_ += n;
        return n;
    }
    int descriptor() const override { return -1; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orrin::gdb::GdbServerClientLink link(std::make_unique<ScriptedLink>(data, size), nullptr);
    link.setReadTimeout(1);
    size_t total = 0;
    try {
        link.handshake();
        total += link.registers().registers().size() + link.memoryMap().size();
    } catch (const std::exception&) {
    }
    // After a failed connect the session may have ended; each operation
    // either answers or throws, never hangs or reads out of bounds.
    for (int round = 0; round < 4; ++round) {
        try {
            uint8_t bytes[64];
            total += link.readMemory(0x1000, sizeof bytes, bytes);
            total += link.readRegisters(bytes, sizeof bytes) > 0;
            total += link.remoteCommand("info").size();
            total += link.readObject("features", "target.xml").size();
            total += link.isStopped();
        } catch (const std::exception&) {
        }
    }
    return total == SIZE_MAX;
}
