// An XML element: tag name and attributes in document order.
#pragma once

#include "xml/XMLName.h"
#include "xml/XMLNode.h"
#include "xml/XMLValue.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct XMLAttribute {
    XMLName name;
    XMLValue value;
};

class XMLElement : public XMLNode {
public:
    // See makeInArena: a plain element in an arena may go with the arena.
    using ArenaReleasable = XMLElement;

    explicit XMLElement(std::string tagName) : XMLElement(XMLName(std::move(tagName)), 0) {}
    explicit XMLElement(const char* tagName) : XMLElement(XMLName(tagName), 0) {}
    // A tag name shared with other elements (see XMLName).
    explicit XMLElement(XMLName tagName) : XMLElement(std::move(tagName), 0) {}
    ~XMLElement() override;

    // Tells derived element classes apart without a dynamic_cast: 0 for a
    // plain element, another value chosen by each derived class.
    int elementClass() const { return elementClass_; }

    void setTagName(std::string tagName) {
        holdsOwnResources();
        tagName_ = XMLName(std::move(tagName));
    }
    const std::string& tagName() const { return tagName_.str(); }

    // Replaces the value of an existing attribute, else appends it.
    void setAttribute(std::string_view name, std::string_view value);
    bool removeAttribute(std::string_view name);
    bool hasAttribute(std::string_view name) const { return attributeValue(name) != nullptr; }
    // Null when the attribute is absent.
    const XMLValue* attributeValue(std::string_view name) const;
    std::span<const XMLAttribute> attributes() const { return {attributes_, attributeCount_}; }

    // Appends without looking for an existing one (the reader has already
    // rejected duplicates).
    void appendAttribute(std::string_view name, std::string_view value) {
        appendAttribute(XMLAttribute{XMLName(name), XMLValue(value)});
    }
    void appendAttribute(XMLAttribute attribute);

    // Replaces every attribute at once.
    void setAttributes(std::vector<XMLAttribute> attributes);
    void setAttributes(std::span<const XMLAttribute> attributes);
    // Hands the attribute list over (leaving none), e.g. to a converted copy.
    std::vector<XMLAttribute> takeAttributes();
    // Takes the attributes read for this element (moving them out of
    // `read`), keeping them in `arena` when this element lives there.
    void adoptAttributes(std::span<XMLAttribute> read, XMLArena& arena);

    XMLElement* parentElement() const;
    XMLElement* firstChildElement() const;
    XMLElement* nextSiblingElement() const;

protected:
    XMLElement(std::string tagName, int elementClass)
        : XMLElement(XMLName(std::move(tagName)), elementClass) {}
    XMLElement(const char* tagName, int elementClass) : XMLElement(XMLName(tagName), elementClass) {}
    XMLElement(XMLName tagName, int elementClass)
        : XMLNode(XMLNodeKind::Element), elementClass_(int16_t(elementClass)), tagName_(std::move(tagName)) {}
    std::span<XMLAttribute> mutableAttributes() {
        holdsOwnResources();  // the caller may give an attribute text of its own
        return {attributes_, attributeCount_};
    }
    bool ownsNothing() const override;
    // True when the tag name and attributes hold no memory of their own.
    bool elementOwnsNothing() const;

private:
    void clearAttributes();
    void reserveAttributes(uint32_t count);

    int16_t elementClass_ = 0;
    // Attributes taken from a document stay in its arena (capacity 0);
    // once the list changes size it moves to a heap array of its own.
    bool attributesOwned_ = false;
    XMLName tagName_;
    XMLAttribute* attributes_ = nullptr;
    uint32_t attributeCount_ = 0;
    uint32_t attributeCapacity_ = 0;
};

}  // namespace orrin
