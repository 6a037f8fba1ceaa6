/*
 * Parses ".debug_frame" call-frame information. The constructor walks the section once and indexes
 * each FDE's address range and instruction span, sorted by start address. CIEs are parsed only
 * when needed, by readCie, from their section offset. computeRegisters finds the FDE that covers a
 * pc, runs the CIE's initial instructions to get a baseline state, then runs the FDE's
 * instructions up to the row that holds pc, using the baseline for restore operations.
 * DwarfFrameState::unwind turns the resulting rules into caller register values through register
 * and memory readers that the caller supplies.
 */
#include "objfile/DwarfFrameReader.h"

#include "base/ByteReader.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfDiagnosticSink.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_map>

namespace orrin {

using namespace dwarf;

namespace {
// In 32-bit ".debug_frame" an entry whose id field equals this is a CIE; any other id is the
// section offset of the FDE's CIE.
constexpr uint32_t kCieId = 0xFFFFFFFF;
// Limits how deeply DW_CFA_remember_state may nest within one instruction stream, so the
// saved-state stack cannot grow without bound; going past it makes execute fail.
constexpr size_t kMaxRememberedStates = 64;
}  // namespace

// Formats one rule as a short token: an Offset rule of -8 prints "c-8" and a RegisterOffset rule
// with register 13 and offset 8 prints "r13+8". "%+" always prints a sign, so a zero offset gives
// "c+0".
std::string DwarfFrameState::ruleText(const DwarfRegisterRule& rule, bool isCfa) {
    char text[48];
    switch (rule.kind) {
        case DwarfRegisterRule::Undefined:
            return "u";
        case DwarfRegisterRule::SameValue:
            return "s";
        case DwarfRegisterRule::Offset:
            std::snprintf(text, sizeof text, "c%+" PRId64, rule.offset);
            return text;
        case DwarfRegisterRule::Register:
            std::snprintf(text, sizeof text, "r%u", rule.reg);
            return text;
        case DwarfRegisterRule::RegisterOffset:
            std::snprintf(text, sizeof text, isCfa ? "r%u%+" PRId64 : "r%u%+" PRId64, rule.reg, rule.offset);
            return text;
    }
    // Reached only when kind holds a value that no case names.
    return "?";
}

// The CFA is computed first because Offset rules are relative to it. Registers without an entry in
// `registers` are left out of the result, and so are Undefined ones. Any failed read makes the
// whole unwind return nullopt rather than a partial map.
std::optional<std::map<uint32_t, uint64_t>> DwarfFrameState::unwind(
    const std::function<std::optional<uint64_t>(uint32_t)>& readRegister,
    const std::function<std::optional<uint64_t>(uint64_t)>& readMemory) const {
    std::map<uint32_t, uint64_t> caller;
    std::optional<uint64_t> base = readRegister(cfa.reg);
    if (!base) return std::nullopt;
    // The offset is added as unsigned, so a negative offset wraps into a subtraction: base 0x1000
    // with offset -16 gives 0xFF0.
    uint64_t cfaValue = *base + uint64_t(cfa.offset);
    caller[cfaKey] = cfaValue;
    for (const auto& [reg, rule] : registers) {
        std::optional<uint64_t> value;
        switch (rule.kind) {
            case DwarfRegisterRule::Undefined:
                continue;
            case DwarfRegisterRule::SameValue:
                value = readRegister(reg);
                break;
            case DwarfRegisterRule::Offset:
                // The register was saved in memory at the CFA plus the offset: a CFA of 0x2000 and
                // an offset of -8 read from 0x1FF8.
                value = readMemory(cfaValue + uint64_t(rule.offset));
                break;
            case DwarfRegisterRule::Register:
                value = readRegister(rule.reg);
                break;
            case DwarfRegisterRule::RegisterOffset:
                // The assignment inside the condition applies the offset only when the read
                // succeeded; an empty value falls through to the nullopt return below.
                if ((value = readRegister(rule.reg))) *value += uint64_t(rule.offset);
                break;
        }
        if (!value) return std::nullopt;
        caller[reg] = *value;
    }
    return caller;
}

DwarfFrameReader::DwarfFrameReader(std::span<const uint8_t> section, Endian endian, uint8_t addressSize,
                                   bool adsLinker, DwarfDiagnosticSink& sink)
    : section_(section), endian_(endian), addressSize_(addressSize), adsLinker_(adsLinker), sink_(sink) {
    // Each entry starts with a 32-bit length that counts the bytes after it, so `r.sub(length)`
    // hands the body to a child reader and also moves r on to the next entry.
    ByteReader r(section, endian);
    std::unordered_map<uint32_t, uint8_t> cieAddressSizes;
    while (!r.atEnd() && r.ok()) {
        size_t at = r.position();
        uint32_t length = r.u32();
        if (r.failed()) break;
        // For a zero-length entry only the length word is consumed, and the loop moves to the next
        // word.
        if (length == 0) continue;  // padding between entries
        // 0xFFFFFFFF is the 64-bit DWARF escape; the scan stops here because the lengths of later
        // entries could not be located.
        if (length == 0xFFFFFFFF) {
            sink_.warning(".debug_frame entry at 0x%zx: 64-bit DWARF is not read\n", at);
            break;
        }
        // A length that runs past the section ends the scan, and the FDEs already indexed are
        // kept.
        if (length > r.remaining()) {
            sink_.warning(".debug_frame entry at 0x%zx runs past the end of the section\n", at);
            break;
        }
        size_t bodyStart = r.position();
        ByteReader body = r.sub(length);
        uint32_t id = body.u32();
        // CIEs are not indexed; readCie parses each one when an FDE refers to it.
        if (id == kCieId) continue;
        Fde fde;
        fde.cieOffset = id;
        // A version 4 CIE may name another address size.
        uint8_t size = addressSize_;
        // For a CIE of version 4 or later, the address size in the CIE header replaces the
        // constructor's. If the CIE cannot be read, the default stays, and the check below then
        // drops the FDE.
        if (auto cie = readCie(id); cie && cie->initial.version >= 4) size = cie->initial.addressSize;
        fde.start = body.unsignedOfSize(size);
        // end is exclusive because the second field is the length of the range: start 0x8000 with
        // length 0x40 gives end 0x8040. The addition wraps on overflow.
        fde.end = fde.start + body.unsignedOfSize(size);
        // Offsets are stored relative to the whole section: the body reader's position is added to
        // bodyStart, where the body began.
        fde.instructionsOffset = uint32_t(bodyStart + body.position());
        fde.instructionsEnd = uint32_t(bodyStart + length);
        // A truncated FDE body, or a CIE offset that does not lead to a readable CIE, drops this
        // FDE with a warning; the scan then continues with the next entry.
        if (body.failed() || !readCie(id)) {
            sink_.warning(".debug_frame FDE at 0x%zx is unreadable\n", at);
            continue;
        }
        fdes_.push_back(fde);
    }
    // Sorting by start lets computeRegisters use a binary search; stable_sort keeps section order
    // among FDEs with equal starts.
    std::stable_sort(fdes_.begin(), fdes_.end(),
                     [](const Fde& a, const Fde& b) { return a.start < b.start; });
}

// Parses the CIE at a section offset into header fields plus the span of its initial instructions.
// Returns nullopt when the entry is outside the section, is a 64-bit entry, is not a CIE, or has a
// truncated or invalid header. Nothing is cached, so each call parses the CIE again.
std::optional<DwarfFrameReader::Cie> DwarfFrameReader::readCie(uint32_t offset) const {
    ByteReader r(section_, endian_);
    r.seek(offset);
    uint32_t length = r.u32();
    if (r.failed() || length == 0xFFFFFFFF || length > r.remaining()) return std::nullopt;
    size_t bodyStart = r.position();
    ByteReader body = r.sub(length);
    if (body.u32() != kCieId) return std::nullopt;
    Cie cie;
    DwarfFrameState& s = cie.initial;
    s.version = body.u8();
    s.augmentation = body.cstring();
    s.addressSize = addressSize_;
    if (s.version >= 4) {
        s.addressSize = body.u8();
        s.segmentSize = body.u8();
        // A version 4 header is accepted only with an address size of 2, 4 or 8.
        if (s.addressSize != 2 && s.addressSize != 4 && s.addressSize != 8) return std::nullopt;
    }
    s.codeAlignment = body.uleb128();
    s.dataAlignment = body.sleb128();
    // Version 1 stores the return address register as a single byte; later versions store it as
    // ULEB128.
    s.returnAddressRegister = s.version == 1 ? body.u8() : uint32_t(body.uleb128());
    // Augmentation data sized by "z"; other augmentations are not understood.
    if (s.augmentation.starts_with("z")) body.skip(size_t(body.uleb128()));
    // A failed read anywhere in the header rejects the CIE, including a skip of augmentation data
    // that runs past the end.
    if (body.failed()) return std::nullopt;
    // Everything after the header, up to the end of the entry, is the stream of initial
    // instructions.
    cie.instructionsOffset = uint32_t(bodyStart + body.position());
    cie.instructionsEnd = uint32_t(bodyStart + length);
    cie.ok = true;
    return cie;
}

std::optional<DwarfFrameState> DwarfFrameReader::computeRegisters(uint64_t pc) const {
    sink_.trace("computeRegisters(0x%x)\n", unsigned(pc));
    // upper_bound gives the first FDE that starts after pc. Stepping back from it visits the FDEs
    // with start <= pc, nearest first, and takes the first whose exclusive end lies beyond pc.
    // Example: FDEs [0x100,0x180) and [0x200,0x240) with pc 0x1A0: the search points at the second
    // FDE, the first fails 0x1A0 < 0x180, so the result is nullopt.
    auto it = std::upper_bound(fdes_.begin(), fdes_.end(), pc,
                               [](uint64_t a, const Fde& f) { return a < f.start; });
    const Fde* found = nullptr;
    while (it != fdes_.begin()) {
        --it;
        if (pc < it->end) {
            found = &*it;
            break;
        }
    }
    if (found == nullptr) return std::nullopt;
    std::optional<Cie> cie = readCie(found->cieOffset);
    if (!cie) return std::nullopt;

    // The state starts from the CIE's header fields, and location starts at the function start, so
    // advance operations measure from there.
    DwarfFrameState state = cie->initial;
    state.functionStart = found->start;
    state.functionEnd = found->end;
    state.location = found->start;
    bool hit = false;
    auto bytes = [&](uint32_t from, uint32_t to) { return section_.subspan(from, to - from); };
    // With pc set to all ones, advanceTo can almost never report a hit, so the CIE's instructions
    // run to their end. With no baseline, a restore here removes the register's rule.
    if (!execute(state, bytes(cie->instructionsOffset, cie->instructionsEnd), nullptr, ~uint64_t(0), hit))
        return std::nullopt;
    // The state after the CIE's instructions is the baseline that DW_CFA_restore returns registers
    // to while the FDE's instructions run.
    DwarfFrameState initial = state;
    // The CIE's instructions may have advanced location, so it is reset before the FDE's
    // instructions run.
    state.location = found->start;
    hit = false;
    if (!execute(state, bytes(found->instructionsOffset, found->instructionsEnd), &initial, pc, hit))
        return std::nullopt;
    return state;
}

// Interprets a call-frame instruction stream against s. When pc falls in the span that an advance
// skips, it returns true at once, with s holding the rules of the row that covers pc. It also
// returns true at the end of the stream. It returns false on an unsupported operation, on bad
// remember/restore nesting, or on truncated input.
bool DwarfFrameReader::execute(DwarfFrameState& s, std::span<const uint8_t> instructions,
                               const DwarfFrameState* initial, uint64_t pc, bool& hit) const {
    ByteReader r(instructions, endian_);
    // Only the CFA rule and register rules are saved, so DW_CFA_restore_state does not move
    // location.
    struct Saved {
        DwarfRegisterRule cfa;
        std::map<uint32_t, DwarfRegisterRule> registers;
    };
    std::vector<Saved> stack;
    const bool tracing = sink_.tracing();
    // Moves the location; true when the target lies in the range skipped.
    auto advanceTo = [&](uint64_t next) {
        if (tracing) sink_.trace("address range 0x%X-0x%X\n", unsigned(s.location), unsigned(next));
        // Example: location 0x100, advancing to 0x108, pc 0x104. pc is inside the range, so
        // location stays at 0x100 and execution stops; any rules set after this point belong to
        // later rows.
        if (pc >= s.location && pc < next) {
            if (tracing)
                sink_.trace("address 0x%X hit in range(0x%X-0x%X\n", unsigned(pc), unsigned(s.location),
                            unsigned(next));
            hit = true;
            return true;
        }
        s.location = next;
        return false;
    };
    // Factored offsets wrap rather than overflow on hostile alignment factors.
    auto scaled = [&](int64_t factored) { return int64_t(uint64_t(factored) * uint64_t(s.dataAlignment)); };
    auto setOffset = [&](uint32_t reg, int64_t factored) {
        // The register is saved at the CFA plus factored times the data alignment:
        // DW_CFA_offset(14, 1) with alignment -4 gives "c-4".
        s.registers[reg] = {DwarfRegisterRule::Offset, 0, scaled(factored)};
    };
    // Restores the CIE's rule for reg when a baseline has one. Otherwise the entry is removed,
    // leaving the register without a rule.
    auto restore = [&](uint32_t reg) {
        if (initial != nullptr) {
            auto it = initial->registers.find(reg);
            if (it != initial->registers.end()) {
                s.registers[reg] = it->second;
                return;
            }
        }
        s.registers.erase(reg);
    };
    while (!r.atEnd() && r.ok()) {
        uint8_t op = r.u8();
        // The top two bits select the three primary opcodes, which carry their operand (a delta or
        // a register) in the low six bits. Every other byte falls through to the full-byte switch
        // below.
        uint8_t low = op & 0x3F;
        switch (op & 0xC0) {
            case DW_CFA_advance_loc:
                if (tracing) sink_.trace("DW_CFA_advance_loc(%d)\n", low);
                // Example: low 3 with code alignment 4 moves location forward by 12.
                if (advanceTo(s.location + low * s.codeAlignment)) return true;
                continue;
            case DW_CFA_offset: {
                uint64_t factored = r.uleb128();
                if (tracing) sink_.trace("DW_CFA_offset(%d, %d)\n", low, int(factored));
                setOffset(low, int64_t(factored));
                continue;
            }
            case DW_CFA_restore:
                if (tracing) sink_.trace("DW_CFA_restore(%d)\n", low);
                restore(low);
                continue;
        }
        switch (op) {
            case DW_CFA_nop:
                break;
            case DW_CFA_set_loc: {
                uint64_t next = r.unsignedOfSize(s.addressSize);
                if (tracing) sink_.trace("DW_CFA_set_loc(0x%x)\n", unsigned(next));
                // The r.ok() check keeps a truncated operand from moving location.
                if (r.ok() && advanceTo(next)) return true;
                break;
            }
            case DW_CFA_advance_loc1:
            case DW_CFA_advance_loc2:
            case DW_CFA_advance_loc4: {
                uint64_t delta = r.unsignedOfSize(op == DW_CFA_advance_loc1   ? 1
                                                  : op == DW_CFA_advance_loc2 ? 2
                                                                              : 4);
                if (tracing) sink_.trace("DW_CFA_advance_loc%d(%u)\n", op == 4 ? 4 : op, unsigned(delta));
                if (r.ok() && advanceTo(s.location + delta * s.codeAlignment)) return true;
                break;
            }
            case DW_CFA_offset_extended: {
                uint32_t reg = uint32_t(r.uleb128());
                uint64_t factored = r.uleb128();
                if (tracing) sink_.trace("DW_CFA_offset_extended(%u, %d)\n", reg, int(factored));
                setOffset(reg, int64_t(factored));
                break;
            }
            case DW_CFA_offset_extended_sf: {
                uint32_t reg = uint32_t(r.uleb128());
                int64_t factored = r.sleb128();
                if (tracing) sink_.trace("DW_CFA_offset_extended_sf(%u, %d)\n", reg, int(factored));
                setOffset(reg, factored);
                break;
            }
            case DW_CFA_restore_extended: {
                uint32_t reg = uint32_t(r.uleb128());
                if (tracing) sink_.trace("DW_CFA_restore_extended(%u)\n", reg);
                restore(reg);
                break;
            }
            case DW_CFA_undefined: {
                uint32_t reg = uint32_t(r.uleb128());
                if (tracing) sink_.trace("DW_CFA_undefined(%u)\n", reg);
                s.registers[reg] = {DwarfRegisterRule::Undefined, 0, 0};
                break;
            }
            case DW_CFA_same_value: {
                uint32_t reg = uint32_t(r.uleb128());
                if (tracing) sink_.trace("DW_CFA_same_value(%u)\n", reg);
                s.registers[reg] = {DwarfRegisterRule::SameValue, 0, 0};
                break;
            }
            case DW_CFA_register: {
                uint32_t reg = uint32_t(r.uleb128());
                uint32_t other = uint32_t(r.uleb128());
                if (tracing) sink_.trace("DW_CFA_register(%u, %u)\n", reg, other);
                s.registers[reg] = {DwarfRegisterRule::Register, other, 0};
                break;
            }
            case DW_CFA_remember_state:
                if (tracing) sink_.trace("DW_CFA_remember_state\n");
                if (stack.size() >= kMaxRememberedStates) {
                    sink_.warning("DW_CFA_remember_state nested too deeply\n");
                    return false;
                }
                // The register map is copied into the snapshot, so later rule changes leave saved
                // states alone.
                stack.push_back({s.cfa, s.registers});
                break;
            case DW_CFA_restore_state:
                if (tracing) sink_.trace("DW_CFA_restore_state\n");
                if (stack.empty()) {
                    sink_.warning("DW_CFA_restore_state without DW_CFA_remember_state\n");
                    return false;
                }
                s.cfa = stack.back().cfa;
                // The saved map is moved out rather than copied, since the entry is popped
                // straight after.
                s.registers = std::move(stack.back().registers);
                stack.pop_back();
                break;
            case DW_CFA_def_cfa: {
                uint32_t reg = uint32_t(r.uleb128());
                uint64_t offset = r.uleb128();
                if (tracing) sink_.trace("DW_CFA_def_cfa(%u, %d)\n", reg, int(offset));
                // Unlike the _sf forms, DW_CFA_def_cfa takes its offset unscaled by the data
                // alignment.
                s.cfa = {DwarfRegisterRule::RegisterOffset, reg, int64_t(offset)};
                break;
            }
            case DW_CFA_def_cfa_sf: {
                uint32_t reg = uint32_t(r.uleb128());
                int64_t factored = r.sleb128();
                if (tracing) sink_.trace("DW_CFA_def_cfa_sf(%u, %d)\n", reg, int(factored));
                s.cfa = {DwarfRegisterRule::RegisterOffset, reg, scaled(factored)};
                break;
            }
            case DW_CFA_def_cfa_register: {
                uint32_t reg = uint32_t(r.uleb128());
                if (tracing) sink_.trace("DW_CFA_def_cfa_register(%u)\n", reg);
                // Only the register changes; the current CFA offset stays.
                s.cfa.kind = DwarfRegisterRule::RegisterOffset;
                s.cfa.reg = reg;
                break;
            }
            case DW_CFA_def_cfa_offset: {
                uint64_t offset = r.uleb128();
                if (tracing) sink_.trace("DW_CFA_def_cfa_offset(%d)\n", int(offset));
                // Only the offset changes; the current CFA register stays.
                s.cfa.kind = DwarfRegisterRule::RegisterOffset;
                s.cfa.offset = int64_t(offset);
                break;
            }
            case DW_CFA_def_cfa_offset_sf: {
                int64_t factored = r.sleb128();
                if (tracing) sink_.trace("DW_CFA_def_cfa_offset_sf(%d)\n", int(factored));
                s.cfa.kind = DwarfRegisterRule::RegisterOffset;
                s.cfa.offset = scaled(factored);
                break;
            }
            // DwarfRegisterRule has no kind for expressions, so these operations fail the whole
            // computation rather than return incomplete rules.
            case DW_CFA_def_cfa_expression:
                sink_.warning("Unhandled DW_CFA_def_cfa_expression\n");
                return false;
            case DW_CFA_expression:
                sink_.warning("Unhandled DW_CFA_def_expression\n");
                return false;
            case DW_CFA_val_offset:
                sink_.warning("Unhandled DW_CFA_val_offset\n");
                return false;
            case DW_CFA_val_offset_sf:
                sink_.warning("Unhandled DW_CFA_val_offset_sf\n");
                return false;
            case DW_CFA_val_expression:
                sink_.warning("Unhandled DW_CFA_val_expression\n");
                return false;
            // Any other opcode, including vendor extensions, fails the computation.
            default:
                sink_.warning("Unhandled Unknown DW_CFI %d\n", op);
                return false;
        }
    }
    // A read past the end of the span ends the loop through r.ok(); it is reported here as
    // truncation.
    if (r.failed()) {
        sink_.warning("truncated call-frame instructions\n");
        return false;
    }
    return true;
}

}  // namespace orrin
