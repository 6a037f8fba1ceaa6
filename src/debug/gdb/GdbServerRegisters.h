// The registers of a target as its target description lists them: name,
// type, group, register number, size, and where each one sits in the reply
// to a `g` packet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {
class XMLDocument;
}

namespace orrin::gdb {

// Parses an XML document of the protocol (target description, memory map).
// Their DOCTYPE declarations name external DTDs that are not read; they are
// left out before parsing.
void parseProtocolXml(XMLDocument& doc, std::string_view xml);

struct GdbServerRegister {
    std::string name;
    std::string type;
    std::string group;
    uint32_t regnum = 0;
    uint32_t bitsize = 0;
    // Byte offset in the `g` reply (registers follow each other in number order).
    uint32_t offset = 0;

    uint32_t byteSize() const { return (bitsize + 7) / 8; }
};

class GdbServerRegisters {
public:
    // Reads the document named by an `xi:include` (its `href`).
    using IncludeReader = std::function<std::string(const std::string& href)>;
    // Documents nest at most this deep (a description that includes itself).
    static constexpr int kMaxIncludeDepth = 8;

    // Parses a target description. A `reg` without `regnum` takes the number
    // after the previous register's. Throws HException on malformed XML.
    void parse(std::string_view xml, const IncludeReader& include);
    void clear() {
        registers_.clear();
        architecture_.clear();
    }

    const std::vector<GdbServerRegister>& registers() const { return registers_; }
    const std::string& architecture() const { return architecture_; }
    // By name (case-insensitive) or null.
    const GdbServerRegister* find(std::string_view name) const;
    const GdbServerRegister* byNumber(uint32_t regnum) const;
    // The program counter: "pc", "rip" or "eip".
    const GdbServerRegister* programCounter() const;
    bool empty() const { return registers_.empty(); }

private:
    void parseDocument(std::string_view xml, const IncludeReader& include, int depth, uint32_t& next);

    std::vector<GdbServerRegister> registers_;
    std::string architecture_;
};

}  // namespace orrin::gdb
