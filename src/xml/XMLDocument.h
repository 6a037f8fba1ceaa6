// An XML document: optional declaration and DOCTYPE name, one root element,
// and the layout settings used when it is written.
#pragma once

#include "base/ByteBuffer.h"
#include "base/HException.h"
#include "xml/XMLElement.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orrin {

// A failure of the XML layer (parse error, unreadable or unwritable file, or
// an error reported by a processor of the document).
class XMLException : public HException {
public:
    using HException::HException;
};

// Lets a reader create the caller's own element class for each start tag.
class XMLElementFactory {
public:
    virtual ~XMLElementFactory() = default;
    virtual std::unique_ptr<XMLElement> createElement(std::string tagName) const = 0;
    // Creates the element for a start tag read into a document whose nodes
    // live in `arena`. The default calls createElement (a heap node); a
    // factory that overrides this places its element in the arena, with
    // `makeInArena<MyElement>(arena, std::move(tagName))`, which saves an
    // allocation per element and shares the tag name with the document.
    virtual std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const;
    // A factory whose elements keep the line they start on answers true; the
    // reader then counts lines (which costs a little) and calls
    // elementStartsAt for each element it created.
    virtual bool wantsSourceLines() const { return false; }
    virtual void elementStartsAt(XMLElement& element, long line) const {}
};

class XMLDocument {
    friend class XMLReader;

public:
    XMLDocument() = default;
    virtual ~XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    const std::optional<std::string>& version() const { return version_; }
    const std::optional<std::string>& encoding() const { return encoding_; }
    const std::optional<std::string>& doctypeName() const { return doctypeName_; }
    void setVersion(std::optional<std::string> v) { version_ = std::move(v); }
    void setEncoding(std::optional<std::string> e) { encoding_ = std::move(e); }
    void setDoctypeName(std::optional<std::string> name) { doctypeName_ = std::move(name); }

    XMLElement* root() const { return root_.get(); }
    void setRoot(std::unique_ptr<XMLElement> root) { root_ = std::move(root); }
    std::unique_ptr<XMLElement> takeRoot() { return std::move(root_); }

    int indentWidth() const { return indentWidth_; }
    void setIndentWidth(int width) { indentWidth_ = width < 0 ? 0 : width; }
    // 0 means no limit: start tags are never wrapped.
    int maxLineWidth() const { return maxLineWidth_; }
    void setMaxLineWidth(int width) { maxLineWidth_ = width < 0 ? 0 : width; }

    const std::string& lastError() const { return lastError_; }
    // The document's error operation: records the message and throws it as
    // an XMLException. Processors of the document report through it too.
    [[noreturn]] void error(const std::string& message);

    // Replaces the content with the parsed text; throws XMLException.
    void parse(std::string_view text, const XMLElementFactory* factory = nullptr);
    // The same, taking over the text: attribute values are decoded where
    // they stand and read from it, so the document keeps it.
    void parse(ByteBuffer text, const XMLElementFactory* factory = nullptr);
    // Reads and parses a file; "couldn't read <path>" when it cannot be read.
    void load(const std::string& path, const XMLElementFactory* factory = nullptr);

    // What the last parse read, so that a caller can skip a walk over the
    // tree for things that cannot be in it. Nodes added later are not seen.
    bool nameWasRead(std::string_view name) const;                    // as an element or attribute name
    bool characterDataWasRead() const { return characterDataRead_; }  // text, comments, CDATA
    // The nesting of the deepest element read (1 for a lone root).
    int depthRead() const { return depthRead_; }

    std::string toString() const;
    // Writes through a temporary file renamed into place; "couldn't write <path>".
    void save(const std::string& path);

private:
    std::optional<std::string> version_;
    std::optional<std::string> encoding_;
    std::optional<std::string> doctypeName_;
    std::unique_ptr<XMLElement> root_;
    // Holds the nodes read by the last parse (each node keeps it alive too).
    XMLArena* arena_ = nullptr;
    bool characterDataRead_ = false;
    int depthRead_ = 0;
    int indentWidth_ = 2;
    int maxLineWidth_ = 0;
    std::string lastError_;
};

}  // namespace orrin
