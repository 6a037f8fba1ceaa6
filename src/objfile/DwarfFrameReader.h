// Call-frame information of ".debug_frame": the CIEs and FDEs, and the rules
// (where the caller's registers and the canonical frame address are) that
// hold at a program counter.
#pragma once

#include "base/ByteOrder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class DwarfDiagnosticSink;

struct DwarfRegisterRule {
    enum Kind : uint8_t { Undefined = 0, SameValue = 1, Offset = 2, Register = 3, RegisterOffset = 4 };
    Kind kind = Undefined;
    uint32_t reg = 0;    // Register, RegisterOffset
    int64_t offset = 0;  // Offset (from the CFA), RegisterOffset

    bool operator==(const DwarfRegisterRule&) const = default;
};

// The rules in force at a location: the CFA rule (always RegisterOffset) and
// the rules of the registers that have one.
struct DwarfFrameState {
    // Header fields of the CIE the rules came from.
    uint8_t version = 0;
    std::string_view augmentation;
    uint8_t addressSize = 4;
    uint8_t segmentSize = 0;
    uint64_t codeAlignment = 1;
    int64_t dataAlignment = 1;
    uint32_t returnAddressRegister = 0;

    uint64_t functionStart = 0;  // the FDE's range
    uint64_t functionEnd = 0;
    uint64_t location = 0;  // start of the row that holds the target
    DwarfRegisterRule cfa;
    std::map<uint32_t, DwarfRegisterRule> registers;

    // "r13+8" for the CFA; "u", "s", "c-8", "r4" for a register as the
    // GNU frame dumps print them.
    static std::string ruleText(const DwarfRegisterRule& rule, bool isCfa);

    // The caller's registers from the callee's: `readRegister` gives the
    // callee's register values, `readMemory` a 32-bit word of memory. The
    // result holds the CFA under `cfaKey` and every register that has a rule
    // other than undefined; nullopt when a needed value cannot be read.
    static constexpr uint32_t cfaKey = 0xFFFFFFFF;
    std::optional<std::map<uint32_t, uint64_t>> unwind(
        const std::function<std::optional<uint64_t>(uint32_t)>& readRegister,
        const std::function<std::optional<uint64_t>(uint64_t)>& readMemory) const;
};

class DwarfFrameReader {
public:
    // Indexes the FDEs of `section`; CIEs are read when an FDE needs them.
    DwarfFrameReader(std::span<const uint8_t> section, Endian endian, uint8_t addressSize, bool adsLinker,
                     DwarfDiagnosticSink& sink);

    struct Fde {
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t cieOffset = 0;
        uint32_t instructionsOffset = 0;  // in the section
        uint32_t instructionsEnd = 0;
    };
    const std::vector<Fde>& fdes() const { return fdes_; }

    // Runs the CIE's and the FDE's instructions up to `pc`; nullopt when no
    // FDE holds pc or an instruction cannot be followed.
    std::optional<DwarfFrameState> computeRegisters(uint64_t pc) const;

private:
    struct Cie {
        DwarfFrameState initial;  // header fields
        uint32_t instructionsOffset = 0;
        uint32_t instructionsEnd = 0;
        bool ok = false;
    };
    std::optional<Cie> readCie(uint32_t offset) const;
    // Returns false when the stream had to stop at an unsupported instruction.
    bool execute(DwarfFrameState& state, std::span<const uint8_t> instructions,
                 const DwarfFrameState* initial, uint64_t pc, bool& hit) const;

    std::span<const uint8_t> section_;
    Endian endian_;
    uint8_t addressSize_;
    bool adsLinker_;
    DwarfDiagnosticSink& sink_;
    std::vector<Fde> fdes_;  // sorted by start
};

}  // namespace orrin
