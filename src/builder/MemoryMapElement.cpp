/*
 * Turns the start, size and alignment texts of memory-map nodes into 32-bit values and places a
 * whole subtree with them. Plain decimal and "0x" numbers are read directly. Any other text goes
 * to the shared expression parser, whose result must fit in 32 bits. resolve walks the tree with
 * an explicit stack, and each node's resolveOwnValues sets its own start and size and then fixes
 * the base it hands to its children, so a parent is always resolved before its children. A value
 * that fails is reported through the handler and keeps its previous value.
 */
#include "builder/MemoryMapElement.h"

#include "base/HException.h"
#include "debug/expressions/SimpleExpressionParser.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>
#include <vector>

namespace orrin {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns -1 both for a non-digit and for a digit the radix does not allow, so 'a' is rejected in
// radix 10. Callers pass only 10 or 16.
int digitValue(char c, int radix) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < radix ? d : -1;
}

// Digits of `radix` from `at` to the end (or to trailing blanks); false on
// anything else or on a magnitude beyond 32 bits.
bool readDigits(std::string_view text, size_t at, int radix, uint64_t& magnitude) {
    // Trailing blanks are trimmed first, so " 0x2 " still reads. An empty digit run fails. The
    // bound is checked after every digit, which also keeps magnitude * radix far from 64-bit
    // overflow: "0x100000000" fails at its ninth digit.
    size_t end = text.size();
    while (end > at && isBlank(text[end - 1])) --end;
    if (at >= end) return false;
    magnitude = 0;
    for (size_t i = at; i < end; ++i) {
        int d = digitValue(text[i], radix);
        if (d < 0) return false;
        magnitude = magnitude * radix + d;
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    return true;
}

// A plain decimal (without a leading zero, which the expression language
// reads as octal) or "0x" number, the common case, read without the parser.
bool readPlainNumber(std::string_view text, uint32_t& value) {
    // A leading '+' is skipped, so "+0x10" reads as 0x10; the caller recognises offsets by the '+'
    // itself. A '-', a leading zero such as "010", a lone "0x" or any operator makes this return
    // false, and the text then goes to the expression parser.
    size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    uint64_t magnitude = 0;
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        if (!readDigits(text, at + 2, 16, magnitude)) return false;
    } else if (at < text.size() && text[at] >= '1' && text[at] <= '9') {
        if (!readDigits(text, at, 10, magnitude)) return false;
    } else if (text.substr(at) == "0") {
        magnitude = 0;
    } else {
        return false;
    }
    value = static_cast<uint32_t>(magnitude);
    return true;
}

// Accepts everything from INT32_MIN to UINT32_MAX. A negative value is then cast modulo 2^32, so
// -1 becomes 0xFFFFFFFF.
bool fitsIn32Bits(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= 0xFFFFFFFFll;
}

}  // namespace

bool evaluateMemoryMapExpression(std::string_view text, uint32_t& value) {
    if (readPlainNumber(text, value)) return true;
    // Parser errors signalled by HException become false, and so does any result kind other than
    // boolean, signed or unsigned.
    try {
        ExpressionValue result = SimpleExpressionParser::shared().evaluate(text);
        int64_t v = 0;
        switch (result.kind()) {
            case ExpressionValue::Kind::Boolean:
            case ExpressionValue::Kind::Signed:
                v = result.asSigned();
                break;
            case ExpressionValue::Kind::Unsigned:
                // Checked before the cast because an unsigned value above INT64_MAX would turn
                // negative and could pass fitsIn32Bits; for example, 2^64-1 would pass as -1.
                if (result.asUnsigned() > 0xFFFFFFFFull) return false;
                v = static_cast<int64_t>(result.asUnsigned());
                break;
            default:
                return false;
        }
        if (!fitsIn32Bits(v)) return false;
        value = static_cast<uint32_t>(v);
        return true;
    } catch (const HException&) {
        return false;
    }
}

bool readMemoryMapInteger(std::string_view text, uint32_t& value) {
    // Unlike evaluateMemoryMapExpression, this never reads octal or operators: "010" is ten and "4
    // bytes" fails. A '-' negates modulo 2^32 through uint64_t, so "-1" gives 0xFFFFFFFF and "-0"
    // gives 0.
    size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t magnitude = 0;
    // Hexadecimal needs at least one character after "0x". A bare "0x" is read as decimal and
    // fails at the 'x'.
    bool hex = text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
    if (!readDigits(text, hex ? at + 2 : at, hex ? 16 : 10, magnitude)) return false;
    value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

MemoryMapElement::MemoryMapElement(XMLName tagName, bool documentFlag)
    : XMLElement(std::move(tagName), kElementClass),
      type_(typeOfTag(this->tagName())),
      documentFlag_(documentFlag) {}

// Matching is exact and case-sensitive, so "memorysegment" gets kOtherMemoryMapElement.
int32_t MemoryMapElement::typeOfTag(std::string_view tag) {
    static const std::pair<std::string_view, int32_t> kTags[] = {
        {"MemorySegment", kMemorySegmentElement},
        {"Register", kRegisterElement},
        {"ProgramSection", kProgramSectionElement},
        {"Root", kRootElement},
        {"RegisterGroup", kRegisterGroupElement},
        {"BitField", kBitFieldElement},
        {"Enum", kEnumElement},
        {"Processor", kProcessorElement},
        {"Vector", kVectorElement},
    };
    for (const auto& [name, type] : kTags)
        if (tag == name) return type;
    return kOtherMemoryMapElement;
}

bool MemoryMapElement::hasAttributeText(std::string_view name) const {
    const XMLValue* value = attributeValue(name);
    return value && !value->empty();
}

std::string_view MemoryMapElement::attributeText(std::string_view name) const {
    const XMLValue* value = attributeValue(name);
    return value ? value->view() : std::string_view();
}

// Alignment is read only as a plain integer, never as an expression. "x" or "8*2" gives 0, the
// same as having no attribute.
uint32_t MemoryMapElement::alignment() const {
    uint32_t value = 0;
    return hasAlignment() && readMemoryMapInteger(alignmentText(), value) ? value : 0;
}

// The whole text is compared, so "yes" and "YES" count, but "Yes " with a trailing blank does not.
bool MemoryMapElement::isLoaded() const {
    return equalsIgnoringCase(loadText(), "Yes");
}
bool MemoryMapElement::isKept() const {
    return equalsIgnoringCase(keepText(), "Yes");
}

// Text nodes and elements of another class are skipped, so callers walk only memory-map nodes.
MemoryMapElement* MemoryMapElement::firstChildMapElement() const {
    for (XMLNode* n = firstChild(); n; n = n->nextSibling())
        if (MemoryMapElement* e = from(n)) return e;
    return nullptr;
}

MemoryMapElement* MemoryMapElement::nextSiblingMapElement() const {
    for (XMLNode* n = nextSibling(); n; n = n->nextSibling())
        if (MemoryMapElement* e = from(n)) return e;
    return nullptr;
}

// The time stamp and childBase_ are set before the early return. Because of this, a Root,
// Processor, Vector or unknown tag keeps its start and size untouched and hands its own base
// unchanged to its children.
void MemoryMapElement::resolveOwnValues(uint32_t base, int64_t timeStamp, const BadValueHandler& onBadValue) {
    timeStamp_ = timeStamp;
    childBase_ = base;
    const bool bitOrValue = type_ == kBitFieldElement || type_ == kEnumElement;
    const bool placed = isContainer() || type_ == kRegisterElement || bitOrValue;
    if (!placed) return;

    if (hasStart()) {
        std::string_view text = startText();
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        uint32_t value = 0;
        if (evaluateMemoryMapExpression(text, value)) {
            // "+offset" is relative to the enclosing segment, section or
            // group; a bit position or an enumerated value never is.
            const uint32_t offsetBase = bitOrValue ? 0 : base;
            // For example, "+0x10" in a group at 0x4000 gives 0x4010, while "+2" in a bit field
            // gives 2. The sum wraps modulo 2^32.
            start_ = text.front() == '+' ? offsetBase + value : value;
        } else if (onBadValue) {
            onBadValue(*this, "start");
        }
    }
    if (hasSize()) {
        uint32_t value = 0;
        // Only segments, sections and groups take an expression for size, such as "512*1024". A
        // register, bit field or enum needs a plain integer, so "4 bytes" fails and "-1" gives
        // 0xFFFFFFFF.
        bool ok = isContainer() ? evaluateMemoryMapExpression(sizeText(), value)
                                : readMemoryMapInteger(sizeText(), value);
        if (ok)
            size_ = value;
        else if (onBadValue)
            onBadValue(*this, "size");
    }
    // This runs after start_ has been updated, so children are offset from the new start. If the
    // start failed, children use the previous value, which is 0 on a node's first resolution.
    if (isContainer()) childBase_ = start_;
}

void MemoryMapElement::resolve(uint32_t base, int64_t timeStamp, const BadValueHandler& onBadValue) {
    // An explicit stack: documents may nest deeply, the call stack may not.
    std::vector<std::pair<MemoryMapElement*, uint32_t>> pending;
    pending.emplace_back(this, base);
    while (!pending.empty()) {
        auto [element, elementBase] = pending.back();
        pending.pop_back();
        element->resolveOwnValues(elementBase, timeStamp, onBadValue);
        // Each child is pushed with the base this node has just computed. Reversing the pushed
        // range makes the first child pop first, so the walk is pre-order, and bad values are
        // reported in that same order.
        const size_t firstChild = pending.size();
        for (MemoryMapElement* c = element->firstChildMapElement(); c; c = c->nextSiblingMapElement())
            pending.emplace_back(c, element->childBase_);
        // Children are visited in document order.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
    }
}

}  // namespace orrin
