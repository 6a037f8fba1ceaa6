/*
 * Answers an expression parser's requests from DWARF debugging information and from target memory
 * and registers. Names resolve to local, class, global and scoped variables, enumerators,
 * functions and ELF symbols, and parser types resolve to DWARF entries. Most results are markers:
 * an address, a register number (flag set) or an immediate value, paired with a DwarfValueType.
 * load, dereference, member, pointerAdd and cast read through DwarfTargetInterface. frameFunction_
 * must be set by a lookup before a variable's location is evaluated, because frameBase() reads it.
 * describe resets itemsLeft_ and format_ for describeInto, and ElfImageTarget serves the ELF
 * image's loadable segments as memory.
 */
#include "objfile/DwarfExpressionEvaluator.h"

#include "debug/expressions/MemoryAccessException.h"
#include "debug/expressions/ParserException.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfTypeReport.h"
#include "objfile/ElfFile.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>

namespace orrin {

using namespace dwarf;

namespace {

// Display limits: array elements shown before "...", bytes of text shown for a character array or
// pointer, and nesting levels before a value prints as "{...}".
constexpr size_t kMaxElementsShown = 200;
constexpr size_t kMaxStringShown = 200;
constexpr int kMaxDescribeDepth = 8;
// Elements and members one value shows in all, however wide and deep it is.
constexpr size_t kMaxItemsShown = 1000;

// Classes are treated like structures and unions for member lookup, casts and brace display.
bool isAggregateTag(uint16_t tag) {
    return tag == DW_TAG_structure_type || tag == DW_TAG_union_type || tag == DW_TAG_class_type;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// Builds an unsigned value from at most the first 8 bytes in the file's byte order, and ignores
// any bytes beyond those. For example, {0x34, 0x12} gives 0x1234 when little-endian and 0x3412
// when big-endian.
uint64_t bytesToValue(const std::vector<uint8_t>& bytes, Endian endian) {
    uint64_t v = 0;
    size_t n = std::min<size_t>(bytes.size(), 8);
    for (size_t i = 0; i < n; ++i) {
        size_t at = endian == Endian::Little ? i : n - 1 - i;
        v |= uint64_t(bytes[at]) << (8 * i);
    }
    return v;
}

// Quote and backslash are escaped, printable ASCII is shown as itself, and every other byte is
// shown as a three-digit octal escape, so 10 becomes '\012'.
std::string charLiteral(uint8_t c) {
    char text[16];
    if (c == '\'' || c == '\\')
        std::snprintf(text, sizeof text, "'\\%c'", c);
    else if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "'\\%03o'", c);
    return text;
}

// Output stops at the first NUL byte, so a buffer read past its terminator shows only the string.
// Escapes follow charLiteral, except that the double quote is escaped instead of the single quote.
std::string quoted(const std::vector<uint8_t>& bytes) {
    std::string out = "\"";
    for (uint8_t c : bytes) {
        if (c == 0) break;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\"";
}

// Sizes of the C base words on the 32-bit targets this reader serves, for
// casts to a type the program's information does not name.
std::optional<std::pair<int, bool>> cBaseType(std::string phrase) {
    // Removes every occurrence of the word as a substring and reports whether there was one. The
    // order of calls therefore matters: "unsigned" must go before "signed", or it would leave "un"
    // behind and the phrase would be rejected.
    auto drop = [&](std::string_view word) {
        size_t at;
        bool found = false;
        while ((at = phrase.find(word)) != std::string::npos) {
            phrase.erase(at, word.size());
            found = true;
        }
        return found;
    };
    drop("const");
    drop("volatile");
    bool isUnsigned = drop("unsigned");
    drop("signed");
    int longs = 0;
    while (drop("long")) ++longs;
    // "long long" counted once by the loop above when written together.
    bool isShort = drop("short");
    bool isChar = drop("char");
    bool isInt = drop("int");
    bool isFloat = drop("float");
    bool isDouble = drop("double");
    // Any text left after the known words are removed means the phrase names something else, such
    // as "struct foo", and it is not a base word.
    phrase.erase(std::remove(phrase.begin(), phrase.end(), ' '), phrase.end());
    if (!phrase.empty()) return std::nullopt;
    (void)isInt;
    // The pair is the byte size and the signedness, and floating types report true. For example,
    // "long unsigned int" loses "unsigned", "long" and "int", leaves nothing, and gives (4,
    // false).
    if (isFloat) return std::make_pair(4, true);
    if (isDouble) return std::make_pair(8, true);
    if (isChar) return std::make_pair(1, !isUnsigned);
    if (isShort) return std::make_pair(2, !isUnsigned);
    if (longs >= 2) return std::make_pair(8, !isUnsigned);
    return std::make_pair(4, !isUnsigned);
}

}  // namespace

std::string DwarfValueType::name() const {
    if (addedPointers_ == 0) return dwarfTypeName(*file_, entry_);
    // C's declarator: "int *", "int **", and "int (*)[4]" for a pointer to an array.
    std::string stars(size_t(addedPointers_), '*');
    const DwarfEntry* s = strippedType(*file_, entry_);
    bool wrap = s != nullptr && (s->tag == DW_TAG_array_type || s->tag == DW_TAG_subroutine_type);
    return dwarfTypeName(*file_, entry_, wrap ? "(" + stars + ")" : stars);
}

// cycles_ inspects the same DwarfFile and is what requireFinite asks about self-containing types.
DwarfExpressionEvaluator::DwarfExpressionEvaluator(DwarfFile& dwarf, DwarfTargetInterface& target)
    : dwarf_(dwarf), target_(&target), cycles_(dwarf) {}

// ---- Types ----

DwarfExpressionEvaluator::TypePtr DwarfExpressionEvaluator::makeType(const DwarfEntry* entry) const {
    return std::make_shared<DwarfValueType>(dwarf_, entry);
}

// Every marker handled here must carry a DwarfValueType. A variable marked unavailable throws its
// stored reason on first use. A copy is returned so that callers can change addedPointers_,
// immediate_ or the bit fields without touching the type the marker shares.
DwarfExpressionEvaluator::TypePtr DwarfExpressionEvaluator::typeOf(const ExpressionValue& marker) const {
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    if (!type) throw ParserException("cannot dereference");
    if (!type->unavailable_.empty()) throw ParserException(type->unavailable_);
    return std::make_shared<DwarfValueType>(*type);
}

// Pointers added by & or by a cast are always pointers. References also count, so members and
// indexing go through the address they hold.
bool DwarfExpressionEvaluator::isPointerType(const DwarfValueType& t) const {
    if (t.addedPointers_ > 0) return true;
    const DwarfEntry* s = strippedType(dwarf_, t.entry_);
    return s && (s->tag == DW_TAG_pointer_type || s->tag == DW_TAG_reference_type ||
                 s->tag == DW_TAG_rvalue_reference_type);
}

// An array with added pointers is a pointer to an array, not an array.
bool DwarfExpressionEvaluator::isArrayType(const DwarfValueType& t) const {
    if (t.addedPointers_ > 0) return false;
    const DwarfEntry* s = strippedType(dwarf_, t.entry_);
    return s && s->tag == DW_TAG_array_type;
}

// An unknown dimension counts as 0, so such an array shows as "{}". Dimensions already indexed are
// dropped. For int[3][4], the result is {3, 4}; after one index it is {4}; once every dimension is
// indexed it is empty.
std::vector<uint64_t> DwarfExpressionEvaluator::remainingDimensions(const DwarfValueType& t) const {
    std::vector<uint64_t> dims;
    const DwarfEntry* s = strippedType(dwarf_, t.entry_);
    if (!s) return dims;
    for (std::optional<uint64_t> dimension : arrayDimensions(s)) dims.push_back(dimension.value_or(0));
    if (t.indexedDimensions_ >= dims.size()) return {};
    dims.erase(dims.begin(), dims.begin() + t.indexedDimensions_);
    return dims;
}

// Removing one added pointer gives a type whose value lies at the address the pointer holds, so
// immediate_ is cleared. Otherwise the pointee is the target type of the DWARF pointer.
DwarfExpressionEvaluator::TypePtr DwarfExpressionEvaluator::pointee(const DwarfValueType& t) const {
    if (t.addedPointers_ > 0) {
        auto p = std::make_shared<DwarfValueType>(t);
        p->addedPointers_--;
        p->immediate_ = false;
        return p;
    }
    return makeType(dwarf_.typeOf(strippedType(dwarf_, t.entry_)));
}

// Indexing a multi-dimensional array keeps the same entry and counts one more indexed dimension.
// For example, int[3][4] indexed once acts as int[4], and indexing its last dimension gives the
// array's element type.
DwarfExpressionEvaluator::TypePtr DwarfExpressionEvaluator::element(const DwarfValueType& t) const {
    if (remainingDimensions(t).size() > 1) {
        auto e = std::make_shared<DwarfValueType>(t);
        e->indexedDimensions_++;
        e->immediate_ = false;
        return e;
    }
    return makeType(dwarf_.typeOf(strippedType(dwarf_, t.entry_)));
}

// A type that contains itself by value has no finite size. A pointer to it is exempt because its
// size is the address size.
void DwarfExpressionEvaluator::requireFinite(const DwarfValueType& t) const {
    if (t.addedPointers_ == 0 && cycles_.containsItself(t.entry_))
        throw ParserException("type " + t.name() + " contains itself");
}

// An array's size is its first remaining dimension times the size of one element. With a 4-byte
// int, int[3][4] gives 3 × (4 × 4) = 48. A type whose size DWARF does not give counts as 0.
uint64_t DwarfExpressionEvaluator::byteSize(const DwarfValueType& t) const {
    if (t.addedPointers_ > 0) return dwarf_.addressSize();
    if (t.entry_ == nullptr) return 1;  // void, as GNU C counts it
    requireFinite(t);
    if (isArrayType(t)) {
        std::vector<uint64_t> dims = remainingDimensions(t);
        return dims.empty() ? 0 : byteSize(*element(t)) * dims[0];
    }
    return dwarf_.typeSize(t.entry_).value_or(0);
}

ExpressionValue DwarfExpressionEvaluator::makeMarker(uint64_t data, const TypePtr& type,
                                                     bool inRegister) const {
    // The size is clamped to the int range of a marker. A register marker's data is a register
    // number, which also names it, as in "r5".
    uint64_t size = byteSize(*type);
    return ExpressionValue::marker(data, int(std::min<uint64_t>(size, 0x7FFFFFFF)), type, inRegister,
                                   inRegister ? "r" + std::to_string(data) : std::string());
}

// Each PointerType level adds one pointer around the type it points to. "void" gives a null entry
// with the pointers still counted. A name that DWARF lacks is matched to a base type by its C
// words, so "unsigned long" finds "long unsigned int", because both give (4, false). Anything else
// throws.
const DwarfEntry* DwarfExpressionEvaluator::resolveType(const BaseType& type, int& addedPointers) {
    if (auto* pointer = dynamic_cast<const PointerType*>(&type)) {
        const DwarfEntry* target = resolveType(pointer->target(), addedPointers);
        addedPointers++;
        return target;
    }
    if (auto* dwarfType = dynamic_cast<const DwarfValueType*>(&type)) {
        addedPointers += dwarfType->addedPointers_;
        return dwarfType->entry_;
    }
    std::string name;
    if (auto* s = dynamic_cast<const StructType*>(&type))
        name = "struct " + s->tag();
    else
        name = type.name();
    if (name == "void") return nullptr;
    if (const DwarfEntry* e = dwarf_.findType(name)) return e;
    // The compiler's spelling of the base words: "long unsigned int", "short int".
    if (auto base = cBaseType(name)) {
        // cBaseType gives floats the same pair as a signed integer of the same size, for example
        // (4, true) for both float and int, so float-ness has to be compared separately.
        bool wantFloat = name.find("float") != std::string::npos || name.find("double") != std::string::npos;
        const DwarfEntry* found = dwarf_.findNamedDefinition(DW_TAG_base_type, [&](const DwarfEntry* e) {
            auto candidate = cBaseType(std::string(e->name()));
            DwarfAttribute encoding;
            bool isFloat = dwarf_.attribute(e, DW_AT_encoding, encoding) && encoding.value == DW_ATE_float;
            return candidate && *candidate == *base && isFloat == wantFloat &&
                   dwarf_.typeSize(e).value_or(0) == uint64_t(base->first);
        });
        if (found != nullptr) return found;
    }
    throw ParserException("unknown type " + name);
}

// Only names that DWARF knows count. A base-word spelling that DWARF lacks is not a type name
// here.
bool DwarfExpressionEvaluator::isTypeName(const std::string& name) {
    return dwarf_.findType(name) != nullptr;
}

// ---- Names ----

ExpressionValue DwarfExpressionEvaluator::valueOfVariable(const DwarfEntry* variable,
                                                          const std::string& name) {
    // A constant value becomes an immediate marker. Otherwise, the location expression that
    // applies at pc (0 when there is no pc) decides the marker: a register gives a register
    // marker, a computed value gives an immediate marker, and a memory location gives the address.
    TypePtr type = makeType(dwarf_.typeOf(variable));
    DwarfAttribute a;
    if (dwarf_.attribute(variable, DW_AT_const_value, a)) {
        type->immediate_ = true;
        // A block constant is taken as bytes in the file's byte order, at most 8 of them. A string
        // constant becomes a string value, and any other form becomes its number.
        if (a.kind == DwarfAttribute::Block) {
            std::vector<uint8_t> bytes(a.block().begin(), a.block().end());
            return makeMarker(bytesToValue(bytes, dwarf_.endian()), type);
        }
        if (a.kind == DwarfAttribute::String) return ExpressionValue::string(std::string(a.string()));
        return makeMarker(a.value, type);
    }
    // A variable whose value cannot be read still has a type, for sizeof;
    // any other use reports why.
    auto unavailable = [&](const std::string& why) {
        type->unavailable_ = name + why;
        return makeMarker(0, type);
    };
    if (!dwarf_.attribute(variable, DW_AT_location, a)) return unavailable(" has no location");
    uint64_t pc = programCounter().value_or(0);
    std::span<const uint8_t> location = dwarf_.locationAt(variable, a, pc);
    // No location applying at pc, or an incomplete evaluation, produces an unavailable marker
    // instead of a throw, so that sizeof still works on the variable.
    if (location.empty()) return unavailable(" is not available here");
    DwarfExpressionResult r =
        evaluateExpression(location, dwarf_.endian(), dwarf_.addressSize(), variable->unit, &dwarf_.sink());
    if (!r.complete) return unavailable(" is not available without a running target");
    // The flag makes readObject fetch the register's contents when the value is used.
    if (r.isRegister && !r.hasPieces) return makeMarker(r.value, type, true);
    if (r.isComputed) {
        type->immediate_ = true;
        return makeMarker(r.value, type);
    }
    // Values split into pieces are not put back together and are reported as unavailable.
    if (r.hasPieces) return unavailable(" is split into pieces");
    return makeMarker(r.value, type);
}

// frameFunction_ is set before evaluation because frameBase() reads it while the location
// expression runs.
ExpressionValue DwarfExpressionEvaluator::valueOfEntry(const DwarfEntry* variable) {
    // The frame base is the physical function's, also for an inlined copy's variables.
    std::optional<uint64_t> pc = programCounter();
    frameFunction_ = pc ? dwarf_.subprogramAt(*pc) : nullptr;
    return valueOfVariable(variable, std::string(dwarf_.nameOf(variable)));
}

// Without a type, the bits become a plain integer of address size. With a type, they are an
// immediate value of that type.
ExpressionValue DwarfExpressionEvaluator::registerValueOfType(const DwarfEntry* type, uint64_t bits) {
    if (type == nullptr) return ExpressionValue::unsignedInteger(bits, dwarf_.addressSize());
    TypePtr made = makeType(type);
    made->immediate_ = true;
    return makeMarker(bits, made);
}

// The search order is locals in the scopes holding pc, then members of the method's class, then
// globals, then a function's first address, then ELF symbols, and then enumerators. Code addresses
// are shifted by bias_. A name that none of these knows throws.
ExpressionValue DwarfExpressionEvaluator::lookupSymbol(const std::string& name) {
    if (std::optional<uint64_t> pc = programCounter()) {
        DwarfEntry* function = dwarf_.subprogramAt(*pc);
        if (function != nullptr) {
            // The chain of scopes from the function down to the innermost
            // block or inlined call that holds pc.
            std::vector<const DwarfEntry*> chain{function};
            // The descent stops when no child block or inlined call covers pc. The cap of 256
            // levels bounds deeply nested information.
            for (bool deeper = true; deeper && chain.size() < 256;) {
                deeper = false;
                for (const DwarfEntry* c = chain.back()->firstChild; c != nullptr; c = c->nextSibling) {
                    if (c->tag != DW_TAG_lexical_block && c->tag != DW_TAG_inlined_subroutine) continue;
                    for (const DwarfRange& range : dwarf_.rangesOf(c)) {
                        if (range.start <= *pc && *pc < range.end) {
                            chain.push_back(c);
                            deeper = true;
                            break;
                        }
                    }
                    if (deeper) break;
                }
            }
            // The physical function supplies the frame base even when the variable is found in an
            // inlined call's scope.
            frameFunction_ = function;
            // Scopes are searched from the innermost outward, so an inner declaration hides an
            // outer one with the same name.
            for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope) {
                for (const DwarfEntry* c = (*scope)->firstChild; c != nullptr; c = c->nextSibling) {
                    if ((c->tag == DW_TAG_variable || c->tag == DW_TAG_formal_parameter) &&
                        dwarf_.nameOf(c) == name)
                        return valueOfVariable(c, name);
                }
            }
            if (std::optional<ExpressionValue> m = memberOfClass(function, name)) return *m;
        }
    }
    if (const DwarfEntry* global = dwarf_.findGlobalVariable(name)) return valueOfVariable(global, name);
    if (const DwarfEntry* function = dwarf_.findFunction(name)) {
        std::vector<DwarfRange> ranges = dwarf_.rangesOf(function);
        if (!ranges.empty())
            return ExpressionValue::unsignedInteger(ranges[0].start + bias_, dwarf_.addressSize());
    }
    if (const ElfSymbol* symbol = dwarf_.elf().symbolByName(name))
        return ExpressionValue::unsignedInteger(symbol->value() + bias_, dwarf_.addressSize());
    // Last, as enumerators are in no index: their first lookup reads every unit.
    if (std::optional<ExpressionValue> enumerator = enumeratorNamed(name)) return *enumerator;
    throw ParserException(name + " symbol not found");
}

// Markers made here are immediate values whose type is the enclosing enumeration. An enumerator
// without a constant value is not found.
std::optional<ExpressionValue> DwarfExpressionEvaluator::enumeratorNamed(const std::string& name) {
    // Enumerators are in no name index: the units are walked once, on the
    // first name that nothing else knows.
    if (!enumeratorsIndexed_) {
        // The flag is set before the walk, so the walk happens once even if nothing is found. For
        // a duplicated name, try_emplace keeps the first enumerator seen.
        enumeratorsIndexed_ = true;
        for (const auto& unit : dwarf_.units())
            for (const DwarfEntry* e : unit->entries())
                if (e->tag == DW_TAG_enumerator) enumerators_.try_emplace(dwarf_.nameOf(e), e);
    }
    auto it = enumerators_.find(name);
    if (it == enumerators_.end()) return std::nullopt;
    DwarfAttribute value;
    if (!dwarf_.attribute(it->second, DW_AT_const_value, value) || !value.isConstant()) return std::nullopt;
    TypePtr type = makeType(it->second->parent);
    type->immediate_ = true;
    return makeMarker(value.value, type);
}

// Only functions whose scope parent is a structure, union or class are considered. Static members
// are tried before data members. A static member is read from a variable definition that completes
// it, or else from its own constant value.
std::optional<ExpressionValue> DwarfExpressionEvaluator::memberOfClass(const DwarfEntry* function,
                                                                       const std::string& name) {
    const DwarfEntry* owner = dwarf_.scopeParentOf(function);
    if (owner == nullptr || !isAggregateTag(owner->tag)) return std::nullopt;
    // A static member is a declaration in the class completed by a definition outside it.
    for (const DwarfEntry* c = owner->firstChild; c != nullptr; c = c->nextSibling) {
        bool isStatic = c->tag == DW_TAG_variable || (c->tag == DW_TAG_member && c->find(DW_AT_declaration));
        if (!isStatic || dwarf_.nameOf(c) != name) continue;
        for (const DwarfEntry* definition : dwarf_.completionsOf(c))
            if (definition->tag == DW_TAG_variable) return valueOfVariable(definition, name);
        if (c->find(DW_AT_const_value)) return valueOfVariable(c, name);
    }
    if (!findMember(owner, name)) return std::nullopt;
    // A data member is reached through the object the function runs for.
    for (const DwarfEntry* c = function->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->tag == DW_TAG_formal_parameter && dwarf_.nameOf(c) == "this")
            return member(valueOfVariable(c, "this"), name);
    }
    return std::nullopt;
}

// "::name" looks only among globals before falling back to the parser. For a::b::x, each variable
// named x is checked: its scope parent must be named b, and that entry's parent must be named a.
// Only the named prefix has to match.
ExpressionValue DwarfExpressionEvaluator::lookupScopedSymbol(const std::vector<std::string>& names) {
    if (names.size() == 2 && names[0].empty()) {
        if (const DwarfEntry* global = dwarf_.findGlobalVariable(names[1]))
            return valueOfVariable(global, names[1]);
        return ExpressionParser::lookupScopedSymbol(names);
    }
    // ns::name or Class::member: a variable whose enclosing entries carry the
    // leading names (a definition's are those of its declaration).
    for (DwarfEntry* e : dwarf_.findNamed(names.back())) {
        if (e->tag != DW_TAG_variable) continue;
        const DwarfEntry* scope = dwarf_.scopeParentOf(e);
        bool matches = true;
        for (size_t i = names.size() - 1; i-- > 0 && matches;) {
            matches = scope != nullptr && dwarf_.nameOf(scope) == names[i];
            scope = scope ? scope->parent : nullptr;
        }
        if (matches) return valueOfVariable(e, names.back());
    }
    return ExpressionParser::lookupScopedSymbol(names);
}

// The target's register names come first, and the parser's own registers serve as the fallback.
ExpressionValue DwarfExpressionEvaluator::lookupRegister(const std::string& name) {
    if (std::optional<uint64_t> value = target_->registerByName(name))
        return ExpressionValue::unsignedInteger(*value, dwarf_.addressSize());
    return ExpressionParser::lookupRegister(name);
}

// ---- Target state ----

std::optional<uint64_t> DwarfExpressionEvaluator::readMemory(uint64_t address, size_t size) {
    uint8_t bytes[8];
    // Reads of more than 8 bytes, or at addresses beyond 32 bits, give nothing. The bytes are
    // decoded in the file's byte order.
    if (size > 8 || address > 0xFFFFFFFFu || !target_->readBytes(uint32_t(address), uint32_t(size), bytes))
        return std::nullopt;
    return bytesToValue(std::vector<uint8_t>(bytes, bytes + size), dwarf_.endian());
}

std::optional<uint64_t> DwarfExpressionEvaluator::readRegister(uint32_t number) {
    return target_->readRegister(number);
}

// frameBaseDepth_ makes a frame-base expression that asks for the frame base get nothing instead
// of recursing without end. A register result is replaced by that register's contents.
std::optional<uint64_t> DwarfExpressionEvaluator::frameBase() {
    if (frameFunction_ == nullptr || frameBaseDepth_ > 0) return std::nullopt;
    DwarfAttribute a;
    if (!dwarf_.attribute(frameFunction_, DW_AT_frame_base, a)) return std::nullopt;
    std::span<const uint8_t> location = dwarf_.locationAt(frameFunction_, a, programCounter().value_or(0));
    ++frameBaseDepth_;
    DwarfExpressionResult r = evaluateExpression(location, dwarf_.endian(), dwarf_.addressSize(),
                                                 frameFunction_->unit, &dwarf_.sink());
    --frameBaseDepth_;
    if (!r.complete || location.empty()) return std::nullopt;
    if (r.isRegister) return readRegister(uint32_t(r.value));
    return r.value;
}

// The CFA is the contents of the register named by the frame rule at pc, plus the rule's offset.
// For example, a register holding 0x2000 with offset 8 gives 0x2008.
std::optional<uint64_t> DwarfExpressionEvaluator::callFrameCfa() {
    std::optional<uint64_t> pc = programCounter();
    if (!pc) return std::nullopt;
    std::optional<DwarfFrameState> state = dwarf_.computeRegisters(*pc);
    if (!state) return std::nullopt;
    std::optional<uint64_t> base = readRegister(state->cfa.reg);
    if (!base) return std::nullopt;
    return *base + uint64_t(state->cfa.offset);
}

// Objects over 16 MiB are refused. Immediate and register markers are written out in the file's
// byte order, with only the low 8 bytes filled. For example, 0x1234 in 4 bytes is {34 12 00 00}
// little-endian and {00 00 12 34} big-endian. Memory markers must end within the 32-bit address
// space.
std::vector<uint8_t> DwarfExpressionEvaluator::readObject(const ExpressionValue& marker, uint64_t size) {
    if (size > (uint64_t(1) << 24)) throw ParserException("object too large");
    std::vector<uint8_t> bytes(size_t(size), 0);
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    if ((type && type->immediate_) || marker.flag()) {
        uint64_t value = marker.data();
        if (marker.flag()) {
            std::optional<uint64_t> reg = readRegister(uint32_t(marker.data()));
            if (!reg)
                throw ParserException("register r" + std::to_string(marker.data()) + " is not available");
            value = *reg;
        }
        for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
            size_t at = dwarf_.endian() == Endian::Little ? i : bytes.size() - 1 - i;
            bytes[at] = uint8_t(value >> (8 * i));
        }
        return bytes;
    }
    if (size == 0) return bytes;
    if (marker.data() + size > (uint64_t(1) << 32) ||
        !target_->readBytes(uint32_t(marker.data()), uint32_t(size), bytes.data()))
        throw MemoryAccessException("cannot read memory at " + hex(marker.data()));
    return bytes;
}

// An immediate pointer, made by &, by pointer arithmetic or by a cast, holds the address itself.
// Any other pointer is read at address size from memory or from its register.
uint64_t DwarfExpressionEvaluator::pointerValue(const ExpressionValue& marker) {
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    if (type && type->immediate_) return marker.data();
    return bytesToValue(readObject(marker, dwarf_.addressSize()), dwarf_.endian());
}

// ---- Values ----

ExpressionValue DwarfExpressionEvaluator::load(const ExpressionValue& marker) {
    // Arrays decay to their address, and pointers give the address they hold. Aggregates are
    // refused, and so are sizes of 0 or of more than 8 bytes.
    TypePtr t = typeOf(marker);
    if (isArrayType(*t)) return ExpressionValue::unsignedInteger(marker.data(), dwarf_.addressSize());
    if (isPointerType(*t))
        return ExpressionValue::unsignedInteger(pointerValue(marker), dwarf_.addressSize());
    const DwarfEntry* s = strippedType(dwarf_, t->entry_);
    if (s && isAggregateTag(s->tag))
        throw ParserException("cannot use a " + dwarfTypeName(dwarf_, s) + " as a value");
    uint64_t size = byteSize(*t);
    if (size == 0 || size > 8) throw ParserException("cannot load a value of type " + t->name());
    uint64_t bits;
    // A bit field reads just enough bytes to cover its bits, then shifts and masks. With position
    // 3 and size 5, one byte is read, shifted right by 3 and masked with 0x1F.
    if (t->bitSize_ != 0) {
        uint64_t span = (t->bitPosition_ + t->bitSize_ + 7) / 8;
        bits = bytesToValue(readObject(marker, std::min<uint64_t>(span, 8)), dwarf_.endian());
        bits >>= t->bitPosition_;
        if (t->bitSize_ < 64) bits &= (uint64_t(1) << t->bitSize_) - 1;
    } else {
        bits = bytesToValue(readObject(marker, size), dwarf_.endian());
    }
    // The encoding of a base type, or of an enumeration's underlying type.
    uint64_t encoding = DW_ATE_unsigned;
    // An enumeration takes its underlying type's encoding, or is signed if it has none. A type
    // with no known encoding is unsigned.
    const DwarfEntry* base = s;
    if (base && base->tag == DW_TAG_enumeration_type) {
        const DwarfEntry* underlying = strippedType(dwarf_, dwarf_.typeOf(base));
        base = underlying;
        if (!underlying) encoding = DW_ATE_signed;
    }
    DwarfAttribute a;
    if (base && base->tag == DW_TAG_base_type && dwarf_.attribute(base, DW_AT_encoding, a))
        encoding = a.value;
    // A width of 0 marks a bit field, which is sign-extended from its own top bit. For example, 5
    // bits holding 22 (10110) become 22 - 32 = -10.
    int width = t->bitSize_ != 0 ? 0 : int(size);
    switch (encoding) {
        case DW_ATE_float:
            if (size == 4) return ExpressionValue::floating(std::bit_cast<float>(uint32_t(bits)), 4);
            if (size == 8) return ExpressionValue::floating(std::bit_cast<double>(bits), 8);
            // A float whose size is neither 4 nor 8 falls through and is shown as an unsigned
            // integer.
            break;
        case DW_ATE_boolean:
            return ExpressionValue::boolean(bits != 0);
        case DW_ATE_signed:
        case DW_ATE_signed_char:
            if (width == 0) {
                // A signed bit field: extend its top bit.
                if (t->bitSize_ < 64 && ((bits >> (t->bitSize_ - 1)) & 1))
                    bits |= ~uint64_t(0) << t->bitSize_;
                return ExpressionValue::signedInteger(int64_t(bits), int(size));
            }
            return ExpressionValue::signedInteger(int64_t(bits), width);
    }
    return ExpressionValue::unsignedInteger(bits, int(size));
}

bool DwarfExpressionEvaluator::isPointer(const ExpressionValue& marker) {
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    return type && isPointerType(*type);
}

bool DwarfExpressionEvaluator::isArray(const ExpressionValue& marker) {
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    return type && isArrayType(*type);
}

// An array is indexed from its own address, so arrays held in registers or as immediates are
// refused. A pointer adds index × element size to the address it holds. For example, an int*
// holding 0x1000 at index 3 gives 0x100C. A negative index wraps to a lower address.
ExpressionValue DwarfExpressionEvaluator::dereference(const ExpressionValue& base,
                                                      const ExpressionValue& index) {
    TypePtr t = typeOf(base);
    int64_t i = index.asSigned();
    if (isArrayType(*t)) {
        if (base.flag() || t->immediate_) throw ParserException("cannot index a value in a register");
        TypePtr e = element(*t);
        return makeMarker(base.data() + uint64_t(i) * byteSize(*e), e);
    }
    if (isPointerType(*t)) {
        uint64_t p = pointerValue(base);
        TypePtr e = pointee(*t);
        return makeMarker(p + uint64_t(i) * byteSize(*e), e);
    }
    throw ParserException("cannot dereference");
}

// Both object.member and pointer->member come here. The address is the object's address, plus the
// offset of the anonymous member or base class that holds the member, plus the member's own
// offset. Bit-field placement travels in the type for load().
ExpressionValue DwarfExpressionEvaluator::member(const ExpressionValue& object, const std::string& name) {
    TypePtr t = typeOf(object);
    uint64_t address;
    if (isPointerType(*t)) {
        address = pointerValue(object);
        t = pointee(*t);
    } else {
        if (object.flag() || t->immediate_)
            throw ParserException("cannot take a member of a value in a register");
        address = object.data();
    }
    const DwarfEntry* s = strippedType(dwarf_, t->entry_);
    std::optional<std::pair<const DwarfEntry*, uint64_t>> found;
    if (s && isAggregateTag(s->tag)) found = findMember(s, name);
    if (!found) throw ParserException(name + " is not a member of " + t->name());
    DwarfMemberLayout layout = dwarfMemberLayout(dwarf_, found->first);
    TypePtr mt = makeType(dwarf_.typeOf(found->first));
    mt->bitPosition_ = layout.bitPosition;
    mt->bitSize_ = layout.bitSize;
    return makeMarker(address + found->second + layout.offset, mt);
}

// Scopes are searched breadth first, and the cap of 1024 scopes bounds deep or repeated
// hierarchies. The offset returned is that of the scope holding the member, not the member's own
// offset.
std::optional<std::pair<const DwarfEntry*, uint64_t>> DwarfExpressionEvaluator::findMember(
    const DwarfEntry* aggregate, const std::string& name) const {
    // Members of anonymous structures and unions count as members of the
    // enclosing one, and so do those of base classes at a fixed offset (a
    // virtual base's place is only known in the object); the aggregate's
    // own members come first.
    std::vector<std::pair<const DwarfEntry*, uint64_t>> pending{{aggregate, 0}};
    for (size_t n = 0; n < pending.size() && n < 1024; ++n) {
        auto [scope, base] = pending[n];
        for (const DwarfEntry* c = scope->firstChild; c != nullptr; c = c->nextSibling) {
            if (c->tag == DW_TAG_inheritance) {
                const DwarfEntry* inherited = strippedType(dwarf_, dwarf_.typeOf(c));
                const DwarfAttribute* virtuality = c->find(DW_AT_virtuality);
                if (inherited && isAggregateTag(inherited->tag) &&
                    (virtuality == nullptr || virtuality->value == 0))
                    pending.push_back({inherited, base + dwarfMemberLayout(dwarf_, c).offset});
                continue;
            }
            if (c->tag != DW_TAG_member || c->find(DW_AT_declaration)) continue;
            std::string_view memberName = dwarf_.nameOf(c);
            if (memberName == name) return std::make_pair(c, base);
            const DwarfEntry* inner = strippedType(dwarf_, dwarf_.typeOf(c));
            if (memberName.empty() && inner && isAggregateTag(inner->tag))
                pending.push_back({inner, base + dwarfMemberLayout(dwarf_, c).offset});
        }
    }
    return std::nullopt;
}

// The result is an immediate pointer whose value is the marker's address, one level of pointer
// deeper.
ExpressionValue DwarfExpressionEvaluator::addressOf(const ExpressionValue& marker) {
    TypePtr t = typeOf(marker);
    if (marker.flag() || t->immediate_)
        throw ParserException("cannot take the address of a value in a register");
    if (t->bitSize_ != 0) throw ParserException("cannot take the address of a bit field");
    t->addedPointers_++;
    t->immediate_ = true;
    return makeMarker(marker.data(), t);
}

// An array decays to a pointer to its first element. The step is at least 1, so a type of size 0
// moves by bytes. For example, int[10] at 0x2000 plus 2 gives an int* at 0x2008.
ExpressionValue DwarfExpressionEvaluator::pointerAdd(const ExpressionValue& pointer, std::int64_t count) {
    TypePtr t = typeOf(pointer);
    TypePtr e;
    uint64_t base;
    if (isArrayType(*t)) {
        e = element(*t);
        base = pointer.data();
    } else {
        e = pointee(*t);
        base = pointerValue(pointer);
    }
    TypePtr result = std::make_shared<DwarfValueType>(*e);
    result->addedPointers_++;
    result->immediate_ = true;
    uint64_t step = std::max<uint64_t>(byteSize(*e), 1);
    return makeMarker(base + uint64_t(count) * step, result);
}

ExpressionValue DwarfExpressionEvaluator::sizeOf(const ExpressionValue& marker) {
    auto type = std::dynamic_pointer_cast<const DwarfValueType>(marker.type());
    // A variable marked unavailable still gives its type's size, and the answer is always a 4-byte
    // unsigned value.
    if (type && !type->unavailable_.empty()) return ExpressionValue::unsignedInteger(byteSize(*type), 4);
    return ExpressionValue::unsignedInteger(byteSize(*typeOf(marker)), 4);
}

// A parser array type multiplies its element size by its length. A C base word missing from DWARF
// uses its table size, so "unsigned short" gives 2. A named type with no known size is refused,
// while pointers to it are allowed.
ExpressionValue DwarfExpressionEvaluator::sizeOfType(const BaseType& type) {
    if (auto* array = dynamic_cast<const ArrayType*>(&type))
        return ExpressionValue::unsignedInteger(sizeOfType(array->element()).asUnsigned() * array->length(),
                                                4);
    int pointers = 0;
    const DwarfEntry* entry = nullptr;
    try {
        entry = resolveType(type, pointers);
    } catch (const ParserException&) {
        auto base = cBaseType(type.name());
        if (!base) throw;
        return ExpressionValue::unsignedInteger(uint64_t(base->first), 4);
    }
    DwarfValueType t(dwarf_, entry);
    t.addedPointers_ = pointers;
    if (pointers == 0 && entry != nullptr && !dwarf_.typeSize(entry))
        throw ParserException("size of " + t.name() + " is not known");
    return ExpressionValue::unsignedInteger(byteSize(t), 4);
}

// A structure type reinterprets the marker's address. A pointer or reference type gives an
// immediate pointer truncated to 32 bits. Every other type converts the loaded value
// arithmetically, using the DWARF encoding, or the C base-word table when DWARF has no such type.
ExpressionValue DwarfExpressionEvaluator::cast(const ExpressionValue& value, const BaseType& type) {
    int pointers = 0;
    const DwarfEntry* entry = nullptr;
    bool known = true;
    try {
        entry = resolveType(type, pointers);
    } catch (const ParserException&) {
        known = false;
    }
    const DwarfEntry* s = known ? strippedType(dwarf_, entry) : nullptr;
    // A structure cast reinterprets the object in place.
    if (known && pointers == 0 && s && isAggregateTag(s->tag)) {
        if (value.kind() != ExpressionValue::Kind::Marker || value.flag())
            throw ParserException("cannot cast");
        typeOf(value);  // reports a value that cannot be read
        return makeMarker(value.data(), makeType(entry));
    }
    ExpressionValue v = value.kind() == ExpressionValue::Kind::Marker ? load(value) : value;
    if (known &&
        (pointers > 0 || (s && (s->tag == DW_TAG_pointer_type || s->tag == DW_TAG_reference_type)))) {
        if (!v.isInteger() && v.kind() != ExpressionValue::Kind::Boolean)
            throw ParserException("cannot cast");
        TypePtr t = makeType(entry);
        t->addedPointers_ = pointers;
        t->immediate_ = true;
        return makeMarker(v.asUnsigned() & 0xFFFFFFFFu, t);
    }
    int size;
    bool isFloat = false, isSigned = true;
    if (known && s) {
        // Without a size, 4 bytes is used; without an encoding, the type is signed. A boolean type
        // gives true for any nonzero value.
        size = int(dwarf_.typeSize(s).value_or(4));
        DwarfAttribute a;
        uint64_t encoding = dwarf_.attribute(s, DW_AT_encoding, a) ? a.value : DW_ATE_signed;
        isFloat = encoding == DW_ATE_float;
        isSigned = encoding == DW_ATE_signed || encoding == DW_ATE_signed_char;
        if (encoding == DW_ATE_boolean) return ExpressionValue::boolean(v.isNonZero());
    } else {
        auto base = cBaseType(type.name());
        if (!base) throw ParserException("cannot cast");
        size = base->first;
        bool floatName =
            type.name().find("float") != std::string::npos || type.name().find("double") != std::string::npos;
        isFloat = floatName;
        isSigned = base->second;
    }
    // A 4-byte float is rounded through float. Converting a float to an integer truncates it
    // toward zero.
    if (isFloat) {
        double d = v.kind() == ExpressionValue::Kind::Floating ? v.asDouble()
                   : v.kind() == ExpressionValue::Kind::Signed ? double(v.asSigned())
                                                               : double(v.asUnsigned());
        return ExpressionValue::floating(size == 4 ? double(float(d)) : d, size);
    }
    uint64_t bits =
        v.kind() == ExpressionValue::Kind::Floating ? uint64_t(int64_t(v.asDouble())) : v.asUnsigned();
    return isSigned ? ExpressionValue::signedInteger(int64_t(bits), size)
                    : ExpressionValue::unsignedInteger(bits, size);
}

ExpressionValue DwarfExpressionEvaluator::addressOfLine(const std::string& file, std::int64_t line) {
    // A line must be 1 to 2^32-1. Of the addresses found for it, the first one is used.
    if (line <= 0 || line > 0xFFFFFFFF)
        throw ParserException("no code at " + file + ":" + std::to_string(line));
    std::vector<uint64_t> addresses = dwarf_.addressesOfLine(file, uint32_t(line));
    if (addresses.empty()) throw ParserException("no code at " + file + ":" + std::to_string(line));
    return ExpressionValue::unsignedInteger(addresses.front(), dwarf_.addressSize());
}

// ---- Display ----

std::string DwarfExpressionEvaluator::describe(const ExpressionValue& value, char format) {
    // Only x, d, u, t, c and a are accepted. itemsLeft_ and format_ are reset here because
    // describeInto reads them at every level.
    if (format != 0 && std::string_view("xdutca").find(format) == std::string_view::npos)
        throw ParserException(std::string("undefined output format \"") + format + "\"");
    std::string out;
    itemsLeft_ = kMaxItemsShown;
    format_ = format;
    if (format != 0 && value.kind() != ExpressionValue::Kind::Marker)
        out = formatScalar(value, format, uint64_t(std::max(value.size(), 1)));
    else
        describeInto(out, value, 0);
    return out;
}

// "/x foo" gives ('x', "foo"), and text without a leading slash is returned unchanged with format
// 0. A format longer than one letter throws here, while describe checks which letter it is.
std::pair<char, std::string> DwarfExpressionEvaluator::splitFormat(const std::string& text) {
    if (text.size() < 2 || text[0] != '/') return {0, text};
    size_t end = text.find_first_of(" \t");
    std::string letters = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (letters.size() != 1) throw ParserException("a print format is one letter: /x /d /u /t /c /a");
    size_t rest = end == std::string::npos ? text.size() : text.find_first_not_of(" \t", end);
    return {letters[0], rest == std::string::npos ? std::string() : text.substr(rest)};
}

// Floats are truncated to an integer first, and the bits are masked to the size, from 1 to 8
// bytes. For the byte 0xFF: x gives 0xff, d gives -1, u gives 255, t gives 11111111, and c gives
// -1 '\377'.
std::string DwarfExpressionEvaluator::formatScalar(const ExpressionValue& value, char format,
                                                   uint64_t size) const {
    if (value.kind() == ExpressionValue::Kind::String) return value.toString();
    size = std::min<uint64_t>(std::max<uint64_t>(size, 1), 8);
    uint64_t bits = value.kind() == ExpressionValue::Kind::Floating ? uint64_t(int64_t(value.asDouble()))
                                                                    : value.asUnsigned();
    if (size < 8) bits &= (uint64_t(1) << (8 * size)) - 1;
    auto signedBits = [&] {
        if (size < 8 && (bits >> (8 * size - 1)) & 1) return int64_t(bits | (~uint64_t(0) << (8 * size)));
        return int64_t(bits);
    };
    switch (format) {
        case 'x':
            return hex(bits);
        case 'd':
            return std::to_string(signedBits());
        case 'u':
            return std::to_string(bits);
        case 't': {
            std::string digits;
            for (uint64_t b = bits; b != 0; b >>= 1) digits.insert(digits.begin(), char('0' + (b & 1)));
            return digits.empty() ? "0" : digits;
        }
        case 'c':
            return std::to_string(int(int8_t(bits))) + " " + charLiteral(uint8_t(bits));
        case 'a':
            return hex(bits) + symbolSuffix(bits);
    }
    return value.toString();
}

// The address is shifted back by bias_ and must lie in an allocated section. std::upper_bound
// needs addressedSymbols ordered by value. Up to 16 symbols at or below the address are tried, and
// only the same section and a reaching size count. For example, "buf" at 0x1000 with size 0x40
// gives " <buf+16>" for 0x1010.
std::string DwarfExpressionEvaluator::symbolSuffix(uint64_t address) const {
    address -= bias_;
    const ElfFile& elf = dwarf_.elf();
    const ElfSection* section = nullptr;
    for (size_t i = 0; i < elf.sectionCount() && section == nullptr; ++i) {
        const ElfSection* s = elf.section(i);
        if ((s->flags & ElfFile::SHF_ALLOC) && s->size != 0 && s->address <= address &&
            address < uint64_t(s->address) + s->size)
            section = s;
    }
    if (section == nullptr) return {};
    const auto& symbols = elf.addressedSymbols();
    auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                               [](uint64_t a, const ElfSymbol* s) { return a < s->value(); });
    // The nearest symbol at or below in the same section whose size, when
    // it has one, reaches the address; among those at one address, a data
    // object or function before a bare label (a linker's __data_start).
    const ElfSymbol* chosen = nullptr;
    for (int tried = 0; it != symbols.begin() && tried < 16; ++tried) {
        const ElfSymbol* s = *--it;
        if (chosen && s->value() != chosen->value()) break;
        uint8_t type = s->record().type();
        if (s->sectionIndex() != section->index || type == 3 || type == 4) continue;
        uint64_t offset = address - s->value();
        if (s->record().size != 0 && offset >= s->record().size) continue;
        if (!chosen || (chosen->record().type() == 0 && type != 0)) chosen = s;
    }
    if (chosen == nullptr) return {};
    uint64_t offset = address - chosen->value();
    return " <" + std::string(chosen->name()) + (offset ? "+" + std::to_string(offset) : std::string()) + ">";
}

std::string DwarfExpressionEvaluator::examine(uint64_t address, uint32_t count, char format,
                                              uint32_t unitSize) {
    // The 's' format is allowed here but not in describe. The count is bounded to 4096 so that the
    // output and the number of reads stay finite.
    if (std::string_view("xdutcas").find(format) == std::string_view::npos)
        throw ParserException(std::string("undefined output format \"") + format + "\"");
    if (unitSize != 1 && unitSize != 2 && unitSize != 4 && unitSize != 8)
        throw ParserException("unit size must be 1, 2, 4 or 8 bytes");
    if (count == 0 || count > 4096) throw ParserException("count must be 1 to 4096");
    std::string out;
    auto lineStart = [&](uint64_t at) { out += hex(at) + symbolSuffix(at) + ":"; };
    auto readAt = [&](uint64_t at, uint32_t n, uint8_t* bytes) {
        if (at + n > (uint64_t(1) << 32) || !target_->readBytes(uint32_t(at), n, bytes))
            throw MemoryAccessException("cannot access memory at address " + hex(at));
    };
    // Each string is read byte by byte up to its NUL or up to 200 bytes, whichever comes first.
    // The next string starts just past the terminator.
    if (format == 's') {
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> text;
            uint8_t c = 0;
            uint64_t at = address;
            while (text.size() < kMaxStringShown) {
                readAt(at + text.size(), 1, &c);
                if (c == 0) break;
                text.push_back(c);
            }
            lineStart(at);
            out += "\t" + quoted(text) + "\n";
            address = at + text.size() + 1;
        }
        return out;
    }
    // Each line holds 8 units of 1 or 2 bytes, 4 units of 4 bytes, or 2 units of 8 bytes, and
    // begins with the address and its symbol.
    const uint32_t perLine = unitSize == 8 ? 2 : unitSize == 4 ? 4 : 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = address + uint64_t(i) * unitSize;
        if (i % perLine == 0) {
            if (i != 0) out += "\n";
            lineStart(at);
        }
        uint8_t bytes[8];
        readAt(at, unitSize, bytes);
        uint64_t bits = bytesToValue(std::vector<uint8_t>(bytes, bytes + unitSize), dwarf_.endian());
        ExpressionValue v = ExpressionValue::unsignedInteger(bits, int(unitSize));
        std::string text;
        // Hex is padded with zeros to the unit width, so 0x1f in a 2-byte unit shows as 0x001f.
        if (format == 'x') {
            char digits[24];
            std::snprintf(digits, sizeof digits, "0x%0*" PRIx64, int(unitSize * 2), bits);
            text = digits;
        } else {
            text = formatScalar(v, format, unitSize);
        }
        out += "\t" + text;
    }
    return out + "\n";
}

// Character arrays print as text when no format is given. Other arrays and aggregates print in
// braces, pointers print as addresses, and scalars print as numbers, enumerator names or
// characters. itemsLeft_ bounds the total across all levels.
void DwarfExpressionEvaluator::describeInto(std::string& out, const ExpressionValue& value, int depth) {
    if (value.kind() != ExpressionValue::Kind::Marker) {
        out += value.toString();
        return;
    }
    if (depth > kMaxDescribeDepth) {
        out += "{...}";
        return;
    }
    TypePtr t = typeOf(value);
    // A pointer added by & is not looked at as the entry it points to.
    const DwarfEntry* s = t->addedPointers_ > 0 ? nullptr : strippedType(dwarf_, t->entry_);
    auto isCharType = [&](const DwarfEntry* e) {
        e = strippedType(dwarf_, e);
        DwarfAttribute a;
        return e && e->tag == DW_TAG_base_type && dwarf_.typeSize(e).value_or(0) == 1 &&
               dwarf_.attribute(e, DW_AT_encoding, a) &&
               (a.value == DW_ATE_signed_char || a.value == DW_ATE_unsigned_char);
    };
    if (isArrayType(*t)) {
        std::vector<uint64_t> dims = remainingDimensions(*t);
        uint64_t count = dims.empty() ? 0 : dims[0];
        TypePtr e = element(*t);
        if (format_ == 0 && dims.size() == 1 && e->addedPointers_ == 0 && isCharType(e->entry_)) {
            // At most 200 bytes are read, and the quoted text stops at the first NUL.
            out += quoted(readObject(value, std::min<uint64_t>(count, kMaxStringShown)));
            return;
        }
        out += "{";
        for (uint64_t i = 0; i < count; ++i) {
            if (i > 0) out += ", ";
            // Arrays are cut at 200 elements, or earlier once the items shared by the whole value
            // run out.
            if (i == kMaxElementsShown || itemsLeft_ == 0) {
                out += "...";
                break;
            }
            --itemsLeft_;
            describeInto(out, dereference(value, ExpressionValue::signedInteger(int64_t(i))), depth + 1);
        }
        out += "}";
        return;
    }
    if (isPointerType(*t)) {
        uint64_t p = pointerValue(value);
        if (format_ != 0) {
            out += formatScalar(ExpressionValue::unsignedInteger(p, dwarf_.addressSize()), format_,
                                dwarf_.addressSize());
            return;
        }
        TypePtr target = pointee(*t);
        const bool text = target->addedPointers_ == 0 && isCharType(target->entry_);
        // As a debugger shows a pointer: its type first (at the top only),
        // then the address and the symbol it points into; text after a
        // character pointer instead of the symbol.
        if (depth == 0 && !text) out += "(" + t->name() + ") ";
        out += hex(p);
        if (!text) out += symbolSuffix(p);
        if (p != 0 && text) {
            std::vector<uint8_t> text;
            uint8_t c;
            // Reading stops at the first unreadable byte instead of throwing, so a bad character
            // pointer still shows its address.
            while (text.size() < kMaxStringShown && p + text.size() < (uint64_t(1) << 32) &&
                   target_->readBytes(uint32_t(p + text.size()), 1, &c) && c != 0)
                text.push_back(c);
            out += " " + quoted(text);
        }
        return;
    }
    if (s && isAggregateTag(s->tag)) {
        out += "{";
        bool first = true;
        for (const DwarfEntry* c = s->firstChild; c != nullptr; c = c->nextSibling) {
            // Only data members are shown. Members that are declarations, such as static ones, and
            // base classes are skipped.
            if (c->tag != DW_TAG_member || c->find(DW_AT_declaration)) continue;
            if (!first) out += ", ";
            first = false;
            if (itemsLeft_ == 0) {
                out += "...";
                break;
            }
            --itemsLeft_;
            DwarfMemberLayout layout = dwarfMemberLayout(dwarf_, c);
            TypePtr mt = makeType(dwarf_.typeOf(c));
            mt->bitPosition_ = layout.bitPosition;
            mt->bitSize_ = layout.bitSize;
            std::string_view name = dwarf_.nameOf(c);
            if (!name.empty()) out += std::string(name) + " = ";
            describeInto(out, makeMarker(value.data() + layout.offset, mt), depth + 1);
        }
        out += "}";
        return;
    }
    ExpressionValue loadedValue = load(value);
    if (format_ != 0) {
        out += formatScalar(loadedValue, format_, byteSize(*t));
        return;
    }
    if (s && s->tag == DW_TAG_enumeration_type) {
        for (const DwarfEntry* c = s->firstChild; c != nullptr; c = c->nextSibling) {
            DwarfAttribute a;
            // An enumerator matches when both it and the loaded value are passed through
            // wrapToSize at the loaded value's size, so a constant stored at full width can match
            // a narrower value.
            if (c->tag == DW_TAG_enumerator && dwarf_.attribute(c, DW_AT_const_value, a) &&
                ExpressionValue::wrapToSize(a.value, loadedValue.size(), false) ==
                    ExpressionValue::wrapToSize(loadedValue.asUnsigned(), loadedValue.size(), false)) {
                out += std::string(dwarf_.nameOf(c));
                return;
            }
        }
    }
    out += loadedValue.toString();
    // Bit fields of character type show only the number.
    if (isCharType(t->entry_) && t->bitSize_ == 0)
        out += " " + charLiteral(uint8_t(loadedValue.asUnsigned()));
}

// ---- The image as target memory ----

bool ElfImageTarget::readBytes(uint32_t address, uint32_t length, uint8_t* data) {
    // The end is computed in 64 bits so that address plus length cannot wrap. The read succeeds
    // only if every byte lies inside the memory image of a loadable segment.
    uint64_t end = uint64_t(address) + length;
    // Every byte must lie in a loadable segment's memory image; the part
    // past its file bytes is zero.
    for (uint64_t at = address; at < end;) {
        const ElfProgram* holder = nullptr;
        for (const ElfProgram& p : elf_.programs())
            if (p.type == ElfFile::PT_LOAD && p.vaddr <= at && at < uint64_t(p.vaddr) + p.memsz) {
                holder = &p;
                break;
            }
        if (holder == nullptr) return false;
        // The scan jumps to the end of the segment that holds the current byte, so a range
        // spanning adjacent segments is checked piece by piece, and any gap fails.
        at = std::min<uint64_t>(end, uint64_t(holder->vaddr) + holder->memsz);
    }
    return elf_.read(address, length, ElfAddressKind::Virtual, data, 0, ElfReadSource::Programs) != nullptr;
}

bool ElfImageTarget::readUint32s(uint32_t address, uint32_t count, uint32_t* values) {
    // Counts above 2^24 are refused, which bounds the buffer to 64 MiB. Each group of 4 bytes is
    // decoded in the file's byte order.
    if (count > (1u << 24)) return false;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    if (!readBytes(address, uint32_t(bytes.size()), bytes.data())) return false;
    for (uint32_t i = 0; i < count; ++i) values[i] = readU32(bytes.data() + 4 * i, elf_.endian());
    return true;
}

}  // namespace orrin
