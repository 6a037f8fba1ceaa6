/*
 * Evaluates a DWARF location or value expression as a stack machine. The bytes are read one
 * operation at a time, and values are pushed and popped as entries tagged with what they denote.
 * Target state (registers, memory, frame base, CFA, entry values, TLS) is fetched through the
 * evaluator's own member functions. Evaluation stops early and marks the result incomplete on an
 * unknown operation, an unavailable value, a bad branch or truncated operands, or when the step or
 * depth limit is passed. Finally the stack is reduced to one value, plus flags for a register, a
 * computed value or pieces.
 */
#include "objfile/DwarfLocationExpressionEvaluator.h"

#include "base/ByteReader.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfDiagnosticSink.h"
#include "objfile/DwarfFile.h"

namespace orrin {

using namespace dwarf;

namespace {

// Register entries hold a register number rather than a value, Computed entries hold the value
// itself rather than an address, and Piece entries hold a piece size.
enum class EntryKind : uint8_t { Plain = 0, Computed = 1, Piece = 2, Register = 3 };

struct StackEntry {
    uint64_t value;
    EntryKind kind;
};

// Packs up to 8 bytes into an integer in the given byte order, ignoring any extra bytes. Example:
// bytes 01 02 give 0x0201 little-endian and 0x0102 big-endian.
uint64_t valueOfBytes(std::span<const uint8_t> bytes, Endian endian) {
    uint64_t v = 0;
    size_t n = std::min<size_t>(bytes.size(), 8);
    for (size_t i = 0; i < n; ++i) {
        size_t at = endian == Endian::Little ? i : n - 1 - i;
        v |= uint64_t(bytes[at]) << (8 * i);
    }
    return v;
}

}  // namespace

DwarfExpressionResult DwarfLocationExpressionEvaluator::evaluateExpression(
    std::span<const uint8_t> bytes, Endian endian, uint8_t addressSize, const DwarfCompileUnit* unit,
    DwarfDiagnosticSink* sink, std::span<const uint64_t> initial) {
    DwarfExpressionResult result;
    std::vector<StackEntry> stack;
    // The initial values are pushed in order, so the last one is on top.
    for (uint64_t v : initial) stack.push_back({v, EntryKind::Plain});
    // When a compile unit is given, its address size replaces the argument.
    if (unit != nullptr) addressSize = unit->addressSize();

    // An empty stack pops as 0.
    auto pop = [&]() -> uint64_t {
        if (stack.empty()) return 0;
        uint64_t v = stack.back().value;
        stack.pop_back();
        return v;
    };
    auto push = [&](uint64_t v, EntryKind kind = EntryKind::Plain) { stack.push_back({v, kind}); };
    auto stop = [&](const char* why, unsigned op) {
        result.complete = false;
        if (sink) sink->warning("DWARF expression stopped at operation 0x%x: %s\n", op, why);
    };
    // op is declared outside the loop so that pushKnown's call to stop can report the current
    // operation.
    uint8_t op = 0;
    // Pushes a value of target state, or stops when the target could not give it.
    auto pushKnown = [&](std::optional<uint64_t> value, const char* why) {
        if (!value) {
            stop(why, op);
            return false;
        }
        push(*value);
        return true;
    };

    ByteReader r(bytes, endian);
    size_t steps = 0;
    while (!r.atEnd()) {
        // These limits stop loops built from skip/bra and runaway pushing. Both are checked before
        // each operation, so the stack can hold one entry more than kMaxStack before evaluation
        // stops.
        if (++steps > kStepBudget) {
            stop("step budget spent", 0);
            break;
        }
        if (stack.size() > kMaxStack) {
            stop("stack too deep", 0);
            break;
        }
        op = r.u8();
        if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
            push(op - DW_OP_lit0);
            continue;
        }
        if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
            // DW_OP_regN pushes the register number tagged Register rather than reading the
            // register.
            push(op - DW_OP_reg0, EntryKind::Register);
            continue;
        }
        if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
            int64_t offset = r.sleb128();
            std::optional<uint64_t> reg = readRegister(op - DW_OP_breg0);
            if (!reg) {
                stop("register not available", op);
                break;
            }
            // The signed offset is added as unsigned, so a negative offset wraps into a
            // subtraction.
            push(*reg + uint64_t(offset));
            continue;
        }
        bool handled = true;
        switch (op) {
            case DW_OP_addr:
                push(translateAddress(r.unsignedOfSize(addressSize)));
                break;
            case DW_OP_addrx:
            case DW_OP_constx: {
                uint64_t index = r.uleb128();
                // DW_OP_constx pushes the indexed value as it is, while DW_OP_addrx passes it
                // through translateAddress as DW_OP_addr does. Without a unit the index cannot be
                // resolved.
                std::optional<uint64_t> v = unit ? unit->indexedAddress(index) : std::nullopt;
                if (!v) {
                    stop("address index not available", op);
                    handled = false;
                    break;
                }
                push(op == DW_OP_addrx ? translateAddress(*v) : *v);
                break;
            }
            case DW_OP_deref:
            case DW_OP_deref_size:
            case DW_OP_xderef:
            case DW_OP_xderef_size: {
                size_t size = addressSize;
                if (op == DW_OP_deref_size || op == DW_OP_xderef_size) size = r.u8();
                uint64_t address = pop();
                if (op == DW_OP_xderef || op == DW_OP_xderef_size) pop();  // address space: one here
                // A size outside 1..8 counts as unreadable memory and stops evaluation.
                std::optional<uint64_t> v = size >= 1 && size <= 8 ? readMemory(address, size) : std::nullopt;
                handled = pushKnown(v, "memory not available");
                break;
            }
            case DW_OP_const1u:
                push(r.u8());
                break;
            case DW_OP_const1s:
                // Sign extension: DW_OP_const1s with byte 0xFF pushes all ones, that is, -1.
                push(uint64_t(int64_t(int8_t(r.u8()))));
                break;
            case DW_OP_const2u:
                push(r.u16());
                break;
            case DW_OP_const2s:
                push(uint64_t(int64_t(int16_t(r.u16()))));
                break;
            case DW_OP_const4u:
                push(r.u32());
                break;
            case DW_OP_const4s:
                push(uint64_t(int64_t(int32_t(r.u32()))));
                break;
            case DW_OP_const8u:
            case DW_OP_const8s:
                push(r.u64());
                break;
            case DW_OP_constu:
                push(r.uleb128());
                break;
            case DW_OP_consts:
                push(uint64_t(r.sleb128()));
                break;
            case DW_OP_dup:
                push(stack.empty() ? 0 : stack.back().value);
                break;
            case DW_OP_drop:
                pop();
                break;
            case DW_OP_over:
                // A missing entry reads as 0, as an empty pop does.
                push(stack.size() >= 2 ? stack[stack.size() - 2].value : 0);
                break;
            case DW_OP_pick: {
                uint8_t index = r.u8();
                // Index 0 is the top entry, so DW_OP_pick 0 behaves like DW_OP_dup.
                push(index < stack.size() ? stack[stack.size() - 1 - index].value : 0);
                break;
            }
            case DW_OP_swap: {
                // a is the top entry; pushing a and then b leaves b on top.
                uint64_t a = pop(), b = pop();
                push(a);
                push(b);
                break;
            }
            case DW_OP_rot: {
                // A stack of c b a (a on top) becomes a c b: the top entry moves to third place
                // and the second rises to the top.
                uint64_t a = pop(), b = pop(), c = pop();
                push(a);
                push(c);
                push(b);
                break;
            }
            case DW_OP_abs: {
                int64_t v = int64_t(pop());
                // Negating in unsigned arithmetic avoids signed overflow; the most negative value
                // stays itself.
                push(v < 0 ? 0 - uint64_t(v) : uint64_t(v));
                break;
            }
            case DW_OP_neg:
                push(0 - pop());
                break;
            case DW_OP_not:
                push(~pop());
                break;
            case DW_OP_plus_uconst:
                push(pop() + r.uleb128());
                break;
            case DW_OP_and:
            case DW_OP_div:
            case DW_OP_minus:
            case DW_OP_mod:
            case DW_OP_mul:
            case DW_OP_or:
            case DW_OP_plus:
            case DW_OP_shl:
            case DW_OP_shr:
            case DW_OP_shra:
            case DW_OP_xor:
            case DW_OP_eq:
            case DW_OP_ge:
            case DW_OP_gt:
            case DW_OP_le:
            case DW_OP_lt:
            case DW_OP_ne: {
                // b is the top entry and a the one beneath it, so with 10 pushed and then 3,
                // DW_OP_minus gives 7.
                uint64_t b = pop(), a = pop();
                int64_t sa = int64_t(a), sb = int64_t(b);
                uint64_t v = 0;
                switch (op) {
                    case DW_OP_and:
                        v = a & b;
                        break;
                    // Division or modulo by zero gives 0; the most negative
                    // number divided by -1 stays itself.
                    case DW_OP_div:
                        v = sb == 0 ? 0 : (sb == -1 ? 0 - a : uint64_t(sa / sb));
                        break;
                    case DW_OP_mod:
                        // Modulo uses unsigned operands, unlike division.
                        v = b == 0 ? 0 : a % b;
                        break;
                    case DW_OP_minus:
                        v = a - b;
                        break;
                    case DW_OP_mul:
                        v = a * b;
                        break;
                    case DW_OP_or:
                        v = a | b;
                        break;
                    case DW_OP_plus:
                        v = a + b;
                        break;
                    case DW_OP_shl:
                        v = b >= 64 ? 0 : a << b;
                        break;
                    case DW_OP_shr:
                        v = b >= 64 ? 0 : a >> b;
                        break;
                    case DW_OP_shra:
                        // An arithmetic shift by 64 or more fills the result with the sign bit: 0
                        // or all ones.
                        v = uint64_t(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b);
                        break;
                    case DW_OP_xor:
                        v = a ^ b;
                        break;
                    case DW_OP_eq:
                        // Comparisons are signed, so all ones is less than 1.
                        v = sa == sb;
                        break;
                    case DW_OP_ge:
                        v = sa >= sb;
                        break;
                    case DW_OP_gt:
                        v = sa > sb;
                        break;
                    case DW_OP_le:
                        v = sa <= sb;
                        break;
                    case DW_OP_lt:
                        v = sa < sb;
                        break;
                    case DW_OP_ne:
                        v = sa != sb;
                        break;
                }
                push(v);
                break;
            }
            case DW_OP_skip:
            case DW_OP_bra: {
                // The offset counts from the position after the 2-byte operand. DW_OP_bra pops the
                // condition and falls through when it is 0. A target equal to the expression's
                // size ends the loop.
                int16_t offset = int16_t(r.u16());
                if (op == DW_OP_bra && pop() == 0) break;
                int64_t target = int64_t(r.position()) + offset;
                if (r.failed() || target < 0 || size_t(target) > bytes.size()) {
                    stop("branch outside the expression", op);
                    handled = false;
                    break;
                }
                r.seek(size_t(target));
                break;
            }
            case DW_OP_regx:
                push(r.uleb128(), EntryKind::Register);
                break;
            case DW_OP_bregx: {
                uint64_t number = r.uleb128();
                int64_t offset = r.sleb128();
                std::optional<uint64_t> reg =
                    number <= 0xFFFFFFFFu ? readRegister(uint32_t(number)) : std::nullopt;
                if (reg) *reg += uint64_t(offset);
                handled = pushKnown(reg, "register not available");
                break;
            }
            case DW_OP_fbreg: {
                int64_t offset = r.sleb128();
                std::optional<uint64_t> base = frameBase();
                if (base) *base += uint64_t(offset);
                handled = pushKnown(base, "frame base not available");
                break;
            }
            case DW_OP_piece:
                // Only the piece's size is kept; when the result is chosen, piece entries are
                // skipped.
                result.hasPieces = true;
                push(r.uleb128(), EntryKind::Piece);
                break;
            case DW_OP_bit_piece: {
                result.hasPieces = true;
                uint64_t size = r.uleb128();
                // The bit offset is read and discarded.
                r.uleb128();  // offset
                push(size, EntryKind::Piece);
                break;
            }
            case DW_OP_nop:
                break;
            case DW_OP_call_frame_cfa: {
                std::optional<uint64_t> cfa = callFrameCfa();
                handled = pushKnown(cfa, "frame address not available");
                break;
            }
            case DW_OP_implicit_value: {
                std::span<const uint8_t> value = r.take(size_t(r.uleb128()));
                // The implicit bytes are packed into an integer, and only the first 8 are kept.
                push(valueOfBytes(value, endian), EntryKind::Computed);
                break;
            }
            case DW_OP_stack_value:
                // The top value is tagged Computed: it is the value itself, not its address.
                push(pop(), EntryKind::Computed);
                break;
            case DW_OP_entry_value:
            case DW_OP_GNU_entry_value: {
                std::span<const uint8_t> expression = r.take(size_t(r.uleb128()));
                // The nested expression reaches entryValue only when all of its bytes were
                // present.
                std::optional<uint64_t> v = r.ok() ? entryValue(expression) : std::nullopt;
                handled = pushKnown(v, "entry value not available");
                break;
            }
            case DW_OP_GNU_push_tls_address: {
                std::optional<uint64_t> v = tlsAddress(pop());
                handled = pushKnown(v, "thread-local storage not available");
                break;
            }
            case DW_OP_GNU_const_type: {
                r.uleb128();  // the type entry
                // Takes a constant whose byte count is given by a one-byte operand; the type entry
                // is ignored.
                push(valueOfBytes(r.take(r.u8()), endian));
                break;
            }
            case DW_OP_GNU_regval_type: {
                uint64_t number = r.uleb128();
                r.uleb128();  // the type entry
                std::optional<uint64_t> reg =
                    number <= 0xFFFFFFFFu ? readRegister(uint32_t(number)) : std::nullopt;
                handled = pushKnown(reg, "register not available");
                break;
            }
            case DW_OP_GNU_convert:
                r.uleb128();  // the type entry: values keep their bits
                break;
            default:
                stop("unknown operation", op);
                handled = false;
                break;
        }
        // After a stop the loop ends; otherwise a reader failure means an operand was truncated.
        if (!handled) break;
        if (r.failed()) {
            stop("operands run past the end", op);
            break;
        }
    }

    // The stack is emptied from the top; the deepest value entry is the result.
    bool found = false;
    // Each non-piece entry overwrites value as it is popped, while the isRegister and isComputed
    // flags are set if any non-piece entry has that kind. Example: a stack of 5 (Register) with 8
    // (Plain) on top gives value 5 and isRegister true.
    while (!stack.empty()) {
        StackEntry e = stack.back();
        stack.pop_back();
        if (e.kind == EntryKind::Piece) continue;
        if (e.kind == EntryKind::Register) result.isRegister = true;
        if (e.kind == EntryKind::Computed) result.isComputed = true;
        result.value = e.value;
        found = true;
    }
    // An empty stack, or one holding only pieces, gives 0.
    if (!found) result.value = 0;
    if (result.isRegister && result.hasPieces) result.value = 0xFFFFFFFF80000000ull | result.value;
    return result;
}

}  // namespace orrin
