/*
 * Builds a target's register list from a GDB target description in XML, following xi:include
 * references through a reader the caller supplies. parse clears the list and walks the element
 * tree depth-first, reading included documents where they stand. It then sorts the registers by
 * number and gives each one its byte offset in the `g` reply. Lookups by name, by number or for
 * the program counter search that sorted list linearly.
 */
#include "debug/gdb/GdbServerRegisters.h"

#include "base/HException.h"
#include "xml/XMLDocument.h"
#include "xml/XMLElement.h"
#include "xml/XMLText.h"

#include <strings.h>
#include <algorithm>
#include <charconv>

namespace orrin::gdb {
namespace {

std::string attribute(const XMLElement& e, std::string_view name) {
    const XMLValue* v = e.attributeValue(name);
    return v ? v->str() : std::string();
}

// Accepts only a whole decimal number that fits in 32 bits; "", "12a", "-1" and overflowing text
// all return false.
bool parseUnsigned(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// Lengths must match, so "PC" matches "pc" but "pc" does not match "pcx".
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Cuts from the first "<!DOCTYPE" through the next '>', or to the end of the text when no '>'
// follows.
void parseProtocolXml(XMLDocument& doc, std::string_view xml) {
    std::string text(xml);
    size_t at = text.find("<!DOCTYPE");
    if (at != std::string::npos) {
        size_t end = text.find('>', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    doc.parse(text);
}

void GdbServerRegisters::parse(std::string_view xml, const IncludeReader& include) {
    clear();
    uint32_t next = 0;
    parseDocument(xml, include, 0, next);
    // stable_sort keeps document order among registers that share a number. Offsets then
    // accumulate: registers of 32, 32 and 64 bits get offsets 0, 4 and 8.
    std::stable_sort(
        registers_.begin(), registers_.end(),
        [](const GdbServerRegister& a, const GdbServerRegister& b) { return a.regnum < b.regnum; });
    // Registers follow one another in the `g` reply in number order.
    uint32_t offset = 0;
    for (auto& r : registers_) {
        r.offset = offset;
        offset += r.byteSize();
    }
}

// next is passed by reference through includes, so automatic numbering carries on across
// documents; depth counts include levels, and going past kMaxIncludeDepth throws.
void GdbServerRegisters::parseDocument(std::string_view xml, const IncludeReader& include, int depth,
                                       uint32_t& next) {
    if (depth > kMaxIncludeDepth) throw HException("target description includes nest too deeply");
    XMLDocument doc;
    parseProtocolXml(doc, xml);
    if (!doc.root()) return;
    // Depth-first walk of the elements; includes are read where they stand.
    std::vector<const XMLElement*> stack{doc.root()};
    while (!stack.empty()) {
        const XMLElement* e = stack.back();
        stack.pop_back();
        const std::string& tag = e->tagName();
        if (tag == "xi:include") {
            std::string href = attribute(*e, "href");
            // An include with an empty href, or one read without a reader, is skipped; otherwise
            // its registers are appended here, before those of the elements that follow.
            if (!href.empty() && include) parseDocument(include(href), include, depth + 1, next);
        } else if (tag == "reg") {
            GdbServerRegister r;
            r.name = attribute(*e, "name");
            r.type = attribute(*e, "type");
            r.group = attribute(*e, "group");
            // bitsize must be 1 to 4096; byteSize rounds up, so a 1-bit register takes one byte.
            if (!parseUnsigned(attribute(*e, "bitsize"), r.bitsize) || r.bitsize == 0 || r.bitsize > 4096)
                throw HException("register " + r.name + " has no valid bitsize");
            // After regnum 15, a register without a valid regnum gets 16; an explicit regnum
            // restarts the count from itself.
            if (!parseUnsigned(attribute(*e, "regnum"), r.regnum)) r.regnum = next;
            next = r.regnum + 1;
            registers_.push_back(std::move(r));
        } else if (tag == "architecture") {
            // Data nodes of every architecture element are appended, so several such elements
            // concatenate.
            for (const XMLNode* n = e->firstChild(); n; n = n->nextSibling())
                if (n->kind() == XMLNodeKind::Data) architecture_ += static_cast<const XMLData*>(n)->text();
        }
        // Children in document order: push them reversed.
        std::vector<const XMLElement*> children;
        for (const XMLElement* c = e->firstChildElement(); c; c = c->nextSiblingElement())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

const GdbServerRegister* GdbServerRegisters::find(std::string_view name) const {
    for (const auto& r : registers_)
        if (sameName(r.name, name)) return &r;
    return nullptr;
}

const GdbServerRegister* GdbServerRegisters::byNumber(uint32_t regnum) const {
    for (const auto& r : registers_)
        if (r.regnum == regnum) return &r;
    return nullptr;
}

// Tries "pc", then "rip", then "eip", each compared case-insensitively, and returns the first one
// found.
const GdbServerRegister* GdbServerRegisters::programCounter() const {
    for (const char* name : {"pc", "rip", "eip"})
        if (const GdbServerRegister* r = find(name)) return r;
    return nullptr;
}

}  // namespace orrin::gdb
