/*
 * Renders compiled bytecode as text. `instruction` decodes one opcode through its `OpInfo` operand
 * format and reports its length. `function` walks a function's code with that length, adding a ";
 * line" marker whenever the recorded source line changes. `script` visits the top-level function
 * and then, depth first, each function found among constants. While it does so it keeps an
 * `enclosing` stack, which up-slot operands index to name the variables of outer functions.
 * Operand values that point outside their tables print as "?" or as generic slot names.
 */
#include "script/javascript/Disassembler.h"

#include "script/javascript/StackDepth.h"
#include "script/javascript/Utf16.h"

#include <cstdio>

namespace orrin::js {

namespace {

// Output longer than the 127 characters the buffer holds is truncated by `snprintf`.
std::string format(const char* pattern, auto... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// The listed ops address parameter slots; every other slot operand addresses locals.
bool isArgumentForm(Op op) {
    switch (op) {
        case Op::GETA:
        case Op::PUTA:
        case Op::CALLA:
        case Op::INCA:
        case Op::DECA:
        case Op::GETAM:
        case Op::PUTAM:
        case Op::CALLAM:
        case Op::INCM:
        case Op::DECAM:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Builds the escaped text in UTF-16 and converts it once at the end. Control characters without a
// short escape, and 127, become two-digit hex escapes such as "\x01".
std::string quoteString(std::u16string_view text) {
    std::u16string escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (char16_t c : text) {
        switch (c) {
            case u'"':
                escaped += u"\\\"";
                break;
            case u'\\':
                escaped += u"\\\\";
                break;
            case 8:
                escaped += u"\\b";
                break;
            case 9:
                escaped += u"\\t";
                break;
            case 10:
                escaped += u"\\n";
                break;
            case 12:
                escaped += u"\\f";
                break;
            case 13:
                escaped += u"\\r";
                break;
            default:
                if (c < 32 || c == 127) {
                    std::string hex = format("\\x%02x", unsigned(c));
                    escaped.append(hex.begin(), hex.end());
                } else {
                    escaped += c;
                }
        }
    }
    escaped += u'"';
    return utf16ToUtf8(escaped);
}

std::string Disassembler::nameText(NameId id) const {
    // An id beyond the name table prints as "?".
    return id < names_.size() ? utf16ToUtf8(names_.text(id)) : "?";
}

std::string Disassembler::constantText(const FunctionCode& function, int index) const {
    if (index < 0 || size_t(index) >= function.constants.size()) return "?";
    const Constant& c = function.constants[size_t(index)];
    switch (c.kind) {
        case Constant::Kind::Number:
            return format("%g", c.number);
        case Constant::Kind::String:
            return quoteString(c.text);
        case Constant::Kind::Name:
            return nameText(c.name);
        case Constant::Kind::Function:
            return "function " + utf16ToUtf8(c.function->name);
    }
    return "?";
}

std::string Disassembler::slotName(const FunctionCode& function, Op op, int slot) const {
    // When the function has no name for a slot index, the listing falls back to "arg" or "local"
    // by op kind.
    const std::vector<NameId>& names = isArgumentForm(op) ? function.parameterNames : function.localNames;
    if (size_t(slot) < names.size()) return nameText(names[size_t(slot)]);
    return isArgumentForm(op) ? "arg" : "local";
}

std::string Disassembler::instruction(const FunctionCode& function, size_t pc, size_t& size,
                                      const std::vector<const FunctionCode*>& enclosing) const {
    const std::vector<uint8_t>& code = function.code;
    // An unknown opcode byte is shown as raw and counted as one byte, so the listing keeps
    // advancing.
    if (code[pc] >= kOpcodeCount) {
        size = 1;
        return format("?? %d", code[pc]);
    }
    auto op = Op(code[pc]);
    const OpInfo& info = opInfo(op);
    size = size_t(instructionSize(op));
    // When operands would run past the code's end, `size` is set to the remaining bytes so the
    // caller's loop stops exactly at the end.
    if (pc + size > code.size()) {
        size = code.size() - pc;
        return std::string(info.mnemonic) + "\t<truncated>";
    }
    std::string m = info.mnemonic;
    switch (info.format) {
        case OperandFormat::None:
            return m;
        case OperandFormat::Constant: {
            int k = readOperand16(code, pc + 1);
            if (op == Op::NUM && size_t(k) < function.constants.size())
                return format("NUM\t%g", function.constants[size_t(k)].number);
            if (op == Op::CLOSURE)
                return m + "\t" + format("#%d", k) + " (" + constantText(function, k) + ")";
            return m + "\t" + constantText(function, k) + format(" [idx=%d]", k);
        }
        case OperandFormat::Name:
        case OperandFormat::NameCount: {
            int k = readOperand16(code, pc + 1);
            std::string text = m + "\t" + constantText(function, k) + format(" [idx=%d]", k);
            // For count forms the 16-bit operand at pc+1 is followed by a count byte at pc+3.
            if (info.format == OperandFormat::NameCount) text += format(" #%d", code[pc + 3]);
            return text;
        }
        case OperandFormat::Slot:
        case OperandFormat::SlotCount: {
            int slot = readOperand16(code, pc + 1);
            std::string text = m + "\t" + slotName(function, op, slot) + format(" [idx=%d]", slot);
            if (info.format == OperandFormat::SlotCount) text += format(" #%d", code[pc + 3]);
            return text;
        }
        case OperandFormat::UpSlot:
        case OperandFormat::UpSlotCount: {
            // Up-slot operands are a depth byte, then a 16-bit slot, then an optional count byte
            // at pc+4. Depth 1 means the innermost enclosing function, which is the last entry:
            // with three enclosing functions, depth 1 reads `enclosing[2]`. Depth 0 or a depth
            // beyond the list prints a generic name.
            int depth = code[pc + 1];
            int slot = readOperand16(code, pc + 2);
            bool known = depth >= 1 && size_t(depth) <= enclosing.size();
            std::string name = known ? slotName(*enclosing[enclosing.size() - size_t(depth)], op, slot)
                                     : (isArgumentForm(op) ? "arg" : "local");
            std::string text = m + "\t" + name + format(" [idx=%d] depth=%d", slot, depth);
            if (info.format == OperandFormat::UpSlotCount) text += format(" #%d", code[pc + 4]);
            return text;
        }
        case OperandFormat::Count8:
            return m + format("\t#%d", code[pc + 1]);
        case OperandFormat::Count16:
            return m + format("\t#%d", readOperand16(code, pc + 1));
        case OperandFormat::Jump:
            // The 16-bit jump operand is shown as four hex digits, matching the offsets in the
            // listing.
            return m + format("\t%04x", readOperand16(code, pc + 1));
    }
    return m;
}

std::string Disassembler::function(const FunctionCode& function,
                                   const std::vector<const FunctionCode*>& enclosing) const {
    std::string out;
    if (function.isScript) {
        out = "script " + utf16ToUtf8(function.name);
    } else {
        out = "function " + utf16ToUtf8(function.name) + "(";
        for (size_t i = 0; i < function.parameterNames.size(); ++i) {
            if (i) out += ", ";
            out += nameText(function.parameterNames[i]);
        }
        out += ")";
    }
    out += format(" line %d, %zu locals, stack %d\n", function.firstLine, function.localNames.size(),
                  function.maxStack);
    // Starting at 0 means no marker is printed while instructions have no recorded line.
    uint32_t lastLine = 0;
    for (size_t pc = 0; pc < function.code.size();) {
        uint32_t line = pc < function.lines.size() ? function.lines[pc] : 0;
        if (line != lastLine) {
            out += format("; line %u\n", line);
            lastLine = line;
        }
        // `instruction` always sets `size` to at least 1, so `pc` advances on every pass.
        size_t size = 1;
        out += format("%04zx:\t", pc) + instruction(function, pc, size, enclosing) + "\n";
        pc += size;
    }
    return out;
}

std::string Disassembler::script(const CompiledScript& script) const {
    std::string out;
    // Each function is followed by the ones nested in it, depth first.
    std::vector<const FunctionCode*> enclosing;
    // The lambda takes itself as a parameter so that it can recurse. Each function is pushed onto
    // `enclosing` only after its own listing and before its children, so the children see it as
    // innermost.
    auto list = [&](auto& self, const FunctionCode& f) -> void {
        if (!out.empty()) out += "\n";
        out += function(f, enclosing);
        enclosing.push_back(&f);
        for (const Constant& c : f.constants)
            if (c.kind == Constant::Kind::Function) self(self, *c.function);
        enclosing.pop_back();
    };
    list(list, *script.main);
    return out;
}

}  // namespace orrin::js
