// A single-pass reader of XML text into an XMLDocument. It understands the
// XML declaration, the DOCTYPE name, elements, attributes, text, comments and
// CDATA sections, and decodes the predefined entities and character
// references. It never processes a DTD or expands any other entity.
#pragma once

#include "xml/XMLElement.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class XMLArena;
class XMLDocument;
class XMLElementFactory;

class XMLReader {
public:
    // Elements nested deeper than this are refused, so that no later
    // recursive walk of the tree can exhaust the stack.
    static constexpr int kMaxDepth = 1000;

    // The nodes are placed in `arena`. Attribute values are decoded where
    // they stand in `text`, which must live as long as the arena.
    XMLReader(char* text, size_t size, XMLDocument& document, XMLArena& arena,
              const XMLElementFactory* factory);
    // Fills the document; reports failures through the document's error
    // operation (which throws).
    void read();

    // Decodes entity and character references in `raw` into `out`; returns
    // false on a malformed reference. A character reference below 256 stands
    // for that byte, so that every byte the writer escapes reads back as it
    // was; larger ones are encoded as UTF-8.
    static bool decode(std::string_view raw, std::string& out);
    // The same in place (no reference is shorter than what it stands for):
    // the decoded size, or npos on a malformed reference.
    static size_t decodeInPlace(char* text, size_t size);

private:
    [[noreturn]] void fail(const char* message, const char* at);
    void skipWhitespace();
    bool startsWith(std::string_view s) const;
    std::string_view readName();
    std::string_view decodeValue(char* value, size_t size, const char* attributeStart);
    const std::string& intern(std::string_view name);
    void readProlog();
    void readDeclaration();
    void readDoctype();
    void skipProcessingInstruction();
    std::string_view readDelimited(std::string_view terminator, const char* message);
    void readElements();
    XMLElement* readStartTag(XMLElement* parent, bool& empty);
    void readEndTag(XMLElement*& current);
    void readText(XMLElement* current);
    void readEpilog();
    long lineAt(const char* at);

    char* begin_;
    char* p_;
    char* end_;
    // Line breaks that values decoded in place added before p_ (from
    // "&#10;"), taken off when a line number is counted.
    long addedLineBreaks_ = 0;
    // Line breaks counted up to lineCountedTo_, for factories that keep
    // the line of each element.
    bool linesWanted_ = false;
    const char* lineCountedTo_ = nullptr;
    long lineBreaksCounted_ = 0;
    XMLDocument& document_;
    XMLArena& arena_;
    const XMLElementFactory* factory_;
    // Attributes of the start tag being read: collected here so that each
    // element gets its list in one piece of the exact size.
    std::vector<XMLAttribute> attributes_;
    static constexpr size_t kNameCacheSize = 256;
    std::array<const std::string*, kNameCacheSize> nameCache_{};
};

}  // namespace orrin
