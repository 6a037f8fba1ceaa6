// A node of a memory-map or section-placement document: a memory segment,
// program section, register group, register, bit field, enumerated value or
// one of the structural nodes. The node keeps its resolved start and size
// next to the attribute texts they came from.
#pragma once

#include "xml/XMLElement.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orrin {

enum MemoryMapElementType : int32_t {
    kMemorySegmentElement = 0,
    kRegisterElement = 1,
    kProgramSectionElement = 2,
    kRootElement = 3,
    kRegisterGroupElement = 4,
    kBitFieldElement = 5,
    kEnumElement = 6,
    kProcessorElement = 7,
    kVectorElement = 8,
    kOtherMemoryMapElement = 9,
};

class MemoryMapElement : public XMLElement {
public:
    static constexpr int kElementClass = 0x4D4D;

    MemoryMapElement(std::string tagName, bool documentFlag)
        : MemoryMapElement(XMLName(std::move(tagName)), documentFlag) {}
    MemoryMapElement(XMLName tagName, bool documentFlag);

    // The node behind an XML node, or null when it is not a memory-map node.
    static MemoryMapElement* from(XMLNode* node) {
        return node && node->isElement() && node->asElement()->elementClass() == kElementClass
                   ? static_cast<MemoryMapElement*>(node)
                   : nullptr;
    }
    static const MemoryMapElement* from(const XMLNode* node) { return from(const_cast<XMLNode*>(node)); }
    static int32_t typeOfTag(std::string_view tag);

    int32_t type() const { return type_; }
    // Resolved values: an address, an offset within a group, a bit position
    // or an enumerated value for start; bytes or a bit count for size.
    uint32_t start() const { return start_; }
    uint32_t size() const { return size_; }
    bool documentFlag() const { return documentFlag_; }
    // When the addresses were last resolved (nanoseconds since the epoch).
    int64_t timeStamp() const { return timeStamp_; }

    // Attribute presence tests (an attribute with empty text counts as
    // absent) and texts (empty when absent).
    bool hasAttributeText(std::string_view name) const;
    std::string_view attributeText(std::string_view name) const;

    bool hasName() const { return hasAttributeText("name"); }
    std::string_view name() const { return attributeText("name"); }
    bool hasDescription() const { return hasAttributeText("description"); }
    std::string_view description() const { return attributeText("description"); }
    bool hasStart() const { return hasAttributeText("start"); }
    std::string_view startText() const { return attributeText("start"); }
    bool hasSize() const { return hasAttributeText("size"); }
    std::string_view sizeText() const { return attributeText("size"); }
    bool hasAccess() const { return hasAttributeText("access"); }
    std::string_view access() const { return attributeText("access"); }
    bool hasAlignment() const { return hasAttributeText("alignment"); }
    std::string_view alignmentText() const { return attributeText("alignment"); }
    bool hasRunIn() const { return hasAttributeText("runin"); }
    std::string_view runIn() const { return attributeText("runin"); }
    bool hasRunOffset() const { return hasAttributeText("runoffset"); }
    std::string_view runOffset() const { return attributeText("runoffset"); }
    bool hasInputSections() const { return hasAttributeText("inputsections"); }
    std::string_view inputSections() const { return attributeText("inputsections"); }
    bool hasLoad() const { return hasAttributeText("load"); }
    std::string_view loadText() const { return attributeText("load"); }
    bool hasFill() const { return hasAttributeText("fill"); }
    std::string_view fill() const { return attributeText("fill"); }
    bool hasKeep() const { return hasAttributeText("keep"); }
    std::string_view keepText() const { return attributeText("keep"); }
    bool hasAddressSymbol() const { return hasAttributeText("address_symbol"); }
    std::string_view addressSymbol() const { return attributeText("address_symbol"); }
    bool hasEndSymbol() const { return hasAttributeText("end_symbol"); }
    std::string_view endSymbol() const { return attributeText("end_symbol"); }
    bool hasSizeSymbol() const { return hasAttributeText("size_symbol"); }
    std::string_view sizeSymbol() const { return attributeText("size_symbol"); }
    bool hasEndian() const { return hasAttributeText("endian"); }
    std::string_view endian() const { return attributeText("endian"); }
    bool hasAddressSpace() const { return hasAttributeText("addressSpace"); }
    std::string_view addressSpace() const { return attributeText("addressSpace"); }

    // Typed getters. Alignment is read as an integer (0 when absent or not a
    // number); load and keep are true only for "Yes" in any letter case.
    uint32_t alignment() const;
    bool isLoaded() const;
    bool isKept() const;
    // "access" of "ReadOnly", "WriteOnly" or "None"; anything else, or no
    // access at all, means read and write.
    bool isReadOnly() const { return access() == "ReadOnly"; }
    bool isWriteOnly() const { return access() == "WriteOnly"; }
    bool isNoAccess() const { return access() == "None"; }

    // Told of a start or size text that does not evaluate: the node and the
    // attribute ("start" or "size"). The value keeps what it was.
    using BadValueHandler = std::function<void(const MemoryMapElement&, std::string_view attribute)>;

    // Resolves the start and size of this node and of every node below it
    // against `base`, the start of the enclosing segment, section or group.
    void resolve(uint32_t base, int64_t timeStamp, const BadValueHandler& onBadValue = {});

    // Where the element was read: the document's number for its file (0
    // when unknown) and its line (0 when unknown, e.g. when built in code).
    uint16_t sourceFile() const { return sourceFile_; }
    uint32_t sourceLine() const { return sourceLine_; }
    void setSource(uint16_t file, uint32_t line) {
        sourceFile_ = file;
        sourceLine_ = line;
    }
    // The base this node hands its children: its own start for segments,
    // sections and groups, else the base it was resolved against.
    uint32_t childBase() const { return childBase_; }

    MemoryMapElement* parentMapElement() const { return from(parent()); }
    MemoryMapElement* firstChildMapElement() const;
    MemoryMapElement* nextSiblingMapElement() const;

private:
    void resolveOwnValues(uint32_t base, int64_t timeStamp, const BadValueHandler& onBadValue);
    bool isContainer() const {
        return type_ == kMemorySegmentElement || type_ == kProgramSectionElement ||
               type_ == kRegisterGroupElement;
    }

    int32_t type_;
    uint32_t start_ = 0;
    uint32_t size_ = 0;
    uint32_t childBase_ = 0;
    bool documentFlag_;
    uint16_t sourceFile_ = 0;
    uint32_t sourceLine_ = 0;
    int64_t timeStamp_ = 0;
};

// Evaluates a start or size text: a number (decimal or "0x" hexadecimal) or
// an expression of the system's expression language. False when the text
// does not evaluate to an integer that fits in 32 bits (negative values are
// taken modulo 2^32).
bool evaluateMemoryMapExpression(std::string_view text, uint32_t& value);
// Reads a plain integer: leading blanks skipped, optional sign, "0x" for
// hexadecimal, decimal otherwise; trailing blanks allowed, nothing else.
bool readMemoryMapInteger(std::string_view text, uint32_t& value);

}  // namespace orrin
