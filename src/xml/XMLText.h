// The character nodes of the XML tree: data, comments and CDATA sections.
#pragma once

#include "xml/XMLNode.h"

#include <string>

namespace orrin {

// Base of the three character nodes. Its constructor is protected, so only they create it, and
// each fixes its own kind.
class XMLTextNode : public XMLNode {
public:
    const std::string& text() const { return text_; }
    // Replaces the whole text; the string is taken by value and moved in.
    void setText(std::string text) { text_ = std::move(text); }

protected:
    XMLTextNode(XMLNodeKind kind, std::string text) : XMLNode(kind), text_(std::move(text)) {}

private:
    // Held as a std::string, so the node can own heap memory of its own.
    std::string text_;
};

class XMLData : public XMLTextNode {
public:
    explicit XMLData(std::string text) : XMLTextNode(XMLNodeKind::Data, std::move(text)) {}
};

class XMLComment : public XMLTextNode {
public:
    explicit XMLComment(std::string text) : XMLTextNode(XMLNodeKind::Comment, std::move(text)) {}
};

class XMLCDATASection : public XMLTextNode {
public:
    explicit XMLCDATASection(std::string text) : XMLTextNode(XMLNodeKind::CDATASection, std::move(text)) {}
};

}  // namespace orrin
