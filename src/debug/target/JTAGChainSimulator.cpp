/*
 * Simulates a JTAG chain bit by bit. parseJTAGChain turns a text description into device configs,
 * and the constructor builds one Device per config and then resets. pulseTCK drives everything: it
 * captures in the Capture states, shifts one bit through all devices in the Shift states, and acts
 * on entry to an Update state or Test-Logic-Reset. gotoState and scan are built on setTMS, setTDI
 * and pulseTCK, so they go through the same state machine as pin-level callers. Each device's
 * shift vector holds whatever the last capture loaded, and it is the only path bits move through.
 */
#include "debug/target/JTAGChainSimulator.h"

#include "base/ByteOrder.h"
#include "base/HException.h"
#include "debug/target/TargetNumbers.h"

#include <algorithm>

namespace orrin {
namespace {

uint64_t parseNumber(const std::string& key, const std::string& text, uint64_t max) {
    // Text that does not parse or exceeds max throws with the key named.
    if (auto value = parseTargetNumber(text, max, true)) return *value;
    throw HException("jtag-sim: invalid " + key + " '" + text + "'");
}

// Always returns at least one part: "a;;b" gives "a", "", "b", and a trailing separator adds an
// empty last part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

void setBits(std::vector<bool>& bits, uint64_t value) {
    // Bits past 63 are cleared, and a value wider than the vector keeps only its low bits.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = i < 64 && ((value >> i) & 1);
}

uint32_t bitsValue(const std::vector<bool>& bits) {
    uint32_t value = 0;
    // Only the first 32 entries count, index 0 being the least significant bit.
    for (size_t i = 0; i < bits.size() && i < 32; ++i) value |= uint32_t(bits[i]) << i;
    return value;
}

}  // namespace

std::vector<JTAGDeviceConfig> parseJTAGChain(const std::string& description) {
    std::vector<JTAGDeviceConfig> devices;
    // An empty description gives one default device; an empty part between or after ";" also gives
    // a default device, so "irlen=5;" yields two.
    if (description.empty()) return {JTAGDeviceConfig{}};
    for (const std::string& deviceText : split(description, ';')) {
        JTAGDeviceConfig d;
        if (!deviceText.empty()) {
            for (const std::string& item : split(deviceText, ',')) {
                // Items apply in order, so a repeated key keeps its last value; the split is at
                // the first "=" only.
                size_t eq = item.find('=');
                if (eq == std::string::npos)
                    throw HException("jtag-sim: expected KEY=VALUE, got '" + item + "'");
                std::string key = item.substr(0, eq), value = item.substr(eq + 1);
                if (key == "idcode") {
                    if (value == "none")
                        d.idcode.reset();
                    else
                        d.idcode = uint32_t(parseNumber(key, value, 0xFFFFFFFFu));
                } else if (key == "irlen") {
                    d.irLength = uint32_t(parseNumber(key, value, 32));
                    // With at least 4 bits, the bypass code (all ones) can never equal an
                    // instruction code: at 4 bits it is 0xF.
                    if (d.irLength < 4) throw HException("jtag-sim: irlen must be from 4 to 32");
                } else if (key == "user") {
                    d.userBits = uint32_t(parseNumber(key, value, JTAGChainSimulator::kMaxRegisterBits));
                    if (d.userBits == 0) throw HException("jtag-sim: user must be at least 1 bit");
                } else if (key == "boundary") {
                    d.boundaryBits = uint32_t(parseNumber(key, value, JTAGChainSimulator::kMaxRegisterBits));
                    if (d.boundaryBits == 0) throw HException("jtag-sim: boundary must be at least 1 bit");
                } else if (key == "memory") {
                    // memory may be 0, giving a device whose reads return all ones and whose
                    // writes are dropped.
                    d.memoryBytes = uint32_t(parseNumber(key, value, JTAGChainSimulator::kMaxMemoryBytes));
                } else {
                    throw HException("jtag-sim: unknown key '" + key +
                                     "' (use idcode, irlen, user, boundary, memory)");
                }
            }
        }
        devices.push_back(d);
    }
    return devices;
}

JTAGChainSimulator::JTAGChainSimulator(std::vector<JTAGDeviceConfig> devices) {
    if (devices.empty()) throw HException("jtag-sim: a chain needs at least one device");
    for (auto& config : devices) {
        Device d;
        d.user.assign(config.userBits, false);
        d.boundary.assign(config.boundaryBits, false);
        // Memory starts as all 0xFF bytes.
        d.memory.assign(config.memoryBytes, 0xFF);
        d.config = config;
        devices_.push_back(std::move(d));
    }
    resetLogic();
}

uint32_t JTAGChainSimulator::totalIRLength() const {
    uint32_t total = 0;
    for (const auto& d : devices_) total += d.config.irLength;
    return total;
}

void JTAGChainSimulator::resetLogic() {
    state_ = TapState::TestLogicReset;
    for (auto& d : devices_) {
        // The 32-bit case avoids shifting by the full width of uint32_t.
        uint32_t bypass = d.config.irLength >= 32 ? 0xFFFFFFFFu : (1u << d.config.irLength) - 1;
        d.instruction = d.config.idcode ? uint32_t(kIdcode) : bypass;
        // An empty stage makes readTDO give 1 and shiftOne pass bits straight through until the
        // next capture.
        d.shift.clear();
    }
}

void JTAGChainSimulator::setTRST(bool level) {
    trst_ = level;
    // Only a call with TRST low resets; while it stays low, pulseTCK counts pulses but leaves the
    // state alone.
    if (!level) resetLogic();
}

bool JTAGChainSimulator::readTDO() {
    bool shifting = state_ == TapState::ShiftDR || state_ == TapState::ShiftIR;
    // Outside the Shift states, or before any capture, TDO reads 1.
    if (!shifting || devices_.front().shift.empty()) return true;
    return devices_.front().shift[0];
}

void JTAGChainSimulator::captureIR() {
    for (auto& d : devices_) {
        d.shift.assign(d.config.irLength, false);
        // irLength is at least 4, so index 0 exists; the captured value is 1 in bit 0 and 0
        // elsewhere.
        d.shift[0] = true;  // ...01, as the standard requires
    }
}

void JTAGChainSimulator::captureDR() {
    for (auto& d : devices_) {
        switch (d.instruction) {
            case kIdcode:
                if (d.config.idcode) {
                    d.shift.assign(32, false);
                    setBits(d.shift, *d.config.idcode);
                    break;
                }
                // A device without an identification register shifts a single 0, as BYPASS does.
                d.shift.assign(1, false);
                break;
            case kExtest:
            case kSample:
                d.shift = d.boundary;
                break;
            case kUser:
                d.shift = d.user;
                break;
            case kAddress:
                d.shift.assign(32, false);
                setBits(d.shift, d.address);
                break;
            case kWrite:
                d.shift.assign(32, false);
                break;
            case kRead: {
                d.shift.assign(32, false);
                uint32_t word = 0xFFFFFFFFu;
                // The sum is taken in 64 bits so an address near 0xFFFFFFFF cannot wrap into
                // range; a word not wholly in memory reads 0xFFFFFFFF.
                if (uint64_t(d.address) + 4 <= d.memory.size())
                    word = readU32(d.memory.data() + d.address, Endian::Little);
                setBits(d.shift, word);
                break;
            }
            default:  // BYPASS
                d.shift.assign(1, false);
                break;
        }
    }
}

void JTAGChainSimulator::updateIR() {
    for (auto& d : devices_) {
        uint32_t code = bitsValue(d.shift);
        bool known = code == kExtest || code == kSample || code == kUser || code == kAddress ||
                     code == kWrite || code == kRead || (code == kIdcode && d.config.idcode);
        uint32_t bypass = d.config.irLength >= 32 ? 0xFFFFFFFFu : (1u << d.config.irLength) - 1;
        d.instruction = known ? code : bypass;
    }
}

void JTAGChainSimulator::updateDR() {
    for (auto& d : devices_) {
        switch (d.instruction) {
            case kExtest:
            case kSample:
                d.boundary = d.shift;
                break;
            case kUser:
                d.user = d.shift;
                break;
            case kAddress:
                d.address = bitsValue(d.shift);
                break;
            case kWrite:
                // A word not wholly in memory is dropped, but the address still advances.
                if (uint64_t(d.address) + 4 <= d.memory.size())
                    writeU32(d.memory.data() + d.address, bitsValue(d.shift), Endian::Little);
                d.address += 4;
                break;
            case kRead:
                // READ advances after its capture, so consecutive DR scans read consecutive words.
                d.address += 4;
                break;
            default:
                break;
        }
    }
}

bool JTAGChainSimulator::shiftOne(bool in) {
    // The bit from TDI enters the device farthest from TDO; each device's
    // lowest bit moves on to the next device towards TDO.
    bool carry = in;
    // Devices are walked from the TDI end down to device 0, carrying each stage's bit 0 onward and
    // skipping empty stages; the bit returned is the one leaving device 0.
    for (size_t i = devices_.size(); i-- > 0;) {
        auto& shift = devices_[i].shift;
        if (shift.empty()) continue;
        bool out = shift.front();
        shift.erase(shift.begin());
        shift.push_back(carry);
        carry = out;
    }
    return carry;
}

bool JTAGChainSimulator::pulseTCK() {
    ++tckCount_;
    // TDO is sampled before the pulse acts, so the first pulse in Shift-DR returns bit 0 of what
    // Capture-DR loaded.
    bool tdo = readTDO();
    if (!trst_) return tdo;
    // The current state's action runs first, then TMS picks the next state, and entering an Update
    // state or Test-Logic-Reset acts at once. Example: in Capture-DR with TMS 0, the pulse loads
    // the stages and moves to Shift-DR.
    switch (state_) {
        case TapState::CaptureIR:
            captureIR();
            break;
        case TapState::CaptureDR:
            captureDR();
            break;
        case TapState::ShiftIR:
        case TapState::ShiftDR:
            shiftOne(tdi_);
            break;
        default:
            break;
    }
    state_ = nextTapState(state_, tms_);
    if (state_ == TapState::UpdateIR)
        updateIR();
    else if (state_ == TapState::UpdateDR)
        updateDR();
    else if (state_ == TapState::TestLogicReset)
        resetLogic();
    return tdo;
}

void JTAGChainSimulator::gotoState(TapState state) {
    if (state == TapState::TestLogicReset) {
        // Test-Logic-Reset is reached through testLogicReset rather than a tapPath walk.
        testLogicReset();
        return;
    }
    for (bool tms : tapPath(state_, state)) {
        setTMS(tms);
        pulseTCK();
    }
}

JTAGBits JTAGChainSimulator::scan(TapState shiftState, uint32_t length, const JTAGBits& tdi,
                                  TapState endState) {
    if (length > maxScanLength())
        throw HException("scan of " + std::to_string(length) + " bits exceeds the maximum of " +
                         std::to_string(maxScanLength()));
    // tdi must hold at least length bits, taken least significant bit first from byte 0.
    if (tdi.size() * 8 < length) throw HException("scan data shorter than the scan length");
    // A zero-length scan returns before moving the TAP, so endState is not reached.
    if (length == 0) return {};
    JTAGBits out((length + 7) / 8, 0);
    gotoState(shiftState);
    for (uint32_t i = 0; i < length; ++i) {
        setTDI((tdi[i / 8] >> (i % 8)) & 1);
        // TMS goes high with the last bit, so that pulse shifts it and leaves for Exit1; gotoState
        // then walks on to endState.
        setTMS(i + 1 == length);
        if (pulseTCK()) out[i / 8] |= uint8_t(1u << (i % 8));
    }
    gotoState(endState);
    return out;
}

JTAGBits JTAGChainSimulator::irScan(uint32_t length, const JTAGBits& tdi, TapState endState) {
    return scan(TapState::ShiftIR, length, tdi, endState);
}

JTAGBits JTAGChainSimulator::drScan(uint32_t length, const JTAGBits& tdi, TapState endState) {
    return scan(TapState::ShiftDR, length, tdi, endState);
}

}  // namespace orrin
