// An XML element: tag name and attributes in document order.
#pragma once

#include "xml/XMLNode.h"

#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct XMLAttribute {
    std::string name;
    std::string value;
};

class XMLElement : public XMLNode {
public:
    explicit XMLElement(std::string tagName) : XMLNode(XMLNodeKind::Element), tagName_(std::move(tagName)) {}

    // Tells derived element classes apart without a dynamic_cast: 0 for a
    // plain element, another value chosen by each derived class.
    int elementClass() const { return elementClass_; }

    void setTagName(std::string tagName) { tagName_ = std::move(tagName); }
    const std::string& tagName() const { return tagName_; }

    // Replaces the value of an existing attribute, else appends it.
    void setAttribute(std::string_view name, std::string_view value);
    bool removeAttribute(std::string_view name);
    bool hasAttribute(std::string_view name) const { return attributeValue(name) != nullptr; }
    // Null when the attribute is absent.
    const std::string* attributeValue(std::string_view name) const;
    const std::vector<XMLAttribute>& attributes() const { return attributes_; }

    // Appends without looking for an existing one (the reader has already
    // rejected duplicates).
    void appendAttribute(std::string name, std::string value) {
        attributes_.push_back({std::move(name), std::move(value)});
    }

    // Replaces every attribute at once.
    void setAttributes(std::vector<XMLAttribute> attributes) { attributes_ = std::move(attributes); }
    // Hands the attribute list over (leaving none), e.g. to a converted copy.
    std::vector<XMLAttribute> takeAttributes() { return std::move(attributes_); }

    XMLElement* parentElement() const;
    XMLElement* firstChildElement() const;
    XMLElement* nextSiblingElement() const;

protected:
    XMLElement(std::string tagName, int elementClass)
        : XMLNode(XMLNodeKind::Element), tagName_(std::move(tagName)), elementClass_(elementClass) {}
    std::vector<XMLAttribute>& mutableAttributes() { return attributes_; }

private:
    std::string tagName_;
    int elementClass_ = 0;
    std::vector<XMLAttribute> attributes_;
};

}  // namespace orrin
