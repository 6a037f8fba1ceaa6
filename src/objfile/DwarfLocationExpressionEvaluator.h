// The DWARF expression machine: runs a location or value expression
// (DW_AT_location, DW_AT_frame_base, DW_AT_data_member_location) against
// target state that a subclass supplies. Every run is bounded by a step
// budget and a stack limit, so an expression that branches in a loop ends.
#pragma once

#include "base/ByteOrder.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orrin {

class DwarfCompileUnit;
class DwarfDiagnosticSink;

struct DwarfExpressionResult {
    uint64_t value = 0;
    // The value is a register number (DW_OP_reg*), not an address.
    bool isRegister = false;
    // The value is the object's value (DW_OP_stack_value, implicit_value),
    // not its address.
    bool isComputed = false;
    bool hasPieces = false;
    // False when evaluation stopped early: an unknown operation, target
    // state that could not be read, or the step budget spent.
    bool complete = true;
};

class DwarfLocationExpressionEvaluator {
public:
    static constexpr size_t kStepBudget = 100000;
    static constexpr size_t kMaxStack = 1024;

    virtual ~DwarfLocationExpressionEvaluator() = default;

    // Runs `bytes`. `unit` (may be null) supplies the address size and the
    // bases of DW_OP_addrx/constx; `initial` values are pushed first (the
    // object's address for a member location).
    DwarfExpressionResult evaluateExpression(std::span<const uint8_t> bytes, Endian endian,
                                             uint8_t addressSize, const DwarfCompileUnit* unit,
                                             DwarfDiagnosticSink* sink,
                                             std::span<const uint64_t> initial = {});

protected:
    // Target state; each answers nullopt when it cannot.
    virtual std::optional<uint64_t> readMemory(uint64_t address, size_t size) { return std::nullopt; }
    virtual std::optional<uint64_t> readRegister(uint32_t number) { return std::nullopt; }
    virtual std::optional<uint64_t> frameBase() { return std::nullopt; }
    virtual std::optional<uint64_t> callFrameCfa() { return std::nullopt; }
    virtual std::optional<uint64_t> entryValue(std::span<const uint8_t> expression) { return std::nullopt; }
    virtual std::optional<uint64_t> tlsAddress(uint64_t offset) { return std::nullopt; }
    // Applied to DW_OP_addr operands (load bias); the identity here.
    virtual uint64_t translateAddress(uint64_t address) { return address; }
};

}  // namespace orrin
