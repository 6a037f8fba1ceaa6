/*
 * Keeps an element's attributes in a plain array that lives either in a document arena (not owned,
 * capacity 0) or on the heap (owned). Any change in size moves the list to an owned heap array.
 * Lookups are linear scans in document order. adoptAttributes is how reader output is placed in
 * the arena when the element lives there. The child and sibling helpers skip over nodes that are
 * not elements.
 */
#include "xml/XMLElement.h"

#include "xml/XMLArena.h"

#include <new>
#include <stdexcept>
#include <typeinfo>

namespace orrin {

XMLElement::~XMLElement() {
    clearAttributes();
}

void XMLElement::clearAttributes() {
    for (uint32_t i = 0; i < attributeCount_; ++i) attributes_[i].~XMLAttribute();
    // Arena storage is freed along with its arena, so only an owned array is released here.
    if (attributesOwned_) ::operator delete(attributes_);
    attributes_ = nullptr;
    attributeCount_ = attributeCapacity_ = 0;
    attributesOwned_ = false;
}

void XMLElement::reserveAttributes(uint32_t count) {
    // An arena list is never owned, so even a count that fits its slots still moves the list to
    // the heap.
    if (attributesOwned_ && count <= attributeCapacity_) return;
    if (count > (1u << 24)) throw std::length_error("too many XML attributes");
    holdsOwnResources();
    // The list at least doubles. For example, appending a fifth attribute to four owned ones asks
    // for 5, and 4*2 raises that to 8.
    uint32_t capacity = count < 4 ? 4 : count;
    if (capacity < attributeCount_ * 2) capacity = attributeCount_ * 2;
    auto* grown = static_cast<XMLAttribute*>(::operator new(capacity * sizeof(XMLAttribute)));
    for (uint32_t i = 0; i < attributeCount_; ++i) {
        // Each attribute is moved and the old one destroyed, so the source array can be dropped
        // without running destructors again.
        new (&grown[i]) XMLAttribute(std::move(attributes_[i]));
        attributes_[i].~XMLAttribute();
    }
    if (attributesOwned_) ::operator delete(attributes_);
    attributes_ = grown;
    attributeCapacity_ = capacity;
    attributesOwned_ = true;
}

void XMLElement::appendAttribute(XMLAttribute attribute) {
    reserveAttributes(attributeCount_ + 1);
    new (&attributes_[attributeCount_]) XMLAttribute(std::move(attribute));
    ++attributeCount_;
}

void XMLElement::setAttribute(std::string_view name, std::string_view value) {
    for (auto& attribute : mutableAttributes()) {
        if (attribute.name == name) {
            attribute.value.assign(value);
            return;
        }
    }
    appendAttribute(XMLAttribute{XMLName(name), XMLValue(value)});
}

bool XMLElement::removeAttribute(std::string_view name) {
    for (uint32_t i = 0; i < attributeCount_; ++i) {
        if (attributes_[i].name == name) {
            // Later attributes shift down one slot to keep document order, and then the vacated
            // last slot is destroyed.
            for (uint32_t j = i + 1; j < attributeCount_; ++j) attributes_[j - 1] = std::move(attributes_[j]);
            attributes_[--attributeCount_].~XMLAttribute();
            return true;
        }
    }
    return false;
}

const XMLValue* XMLElement::attributeValue(std::string_view name) const {
    for (uint32_t i = 0; i < attributeCount_; ++i) {
        const std::string& candidate = attributes_[i].name.str();
        // Comparing sizes first lets most mismatched names skip the text comparison.
        if (candidate.size() == name.size() && std::string_view(candidate) == name)
            return &attributes_[i].value;
    }
    return nullptr;
}

void XMLElement::setAttributes(std::vector<XMLAttribute> attributes) {
    clearAttributes();
    // Reserving once up front means the appends below never grow the array again.
    reserveAttributes(uint32_t(attributes.size()));
    for (auto& attribute : attributes) appendAttribute(std::move(attribute));
}

void XMLElement::setAttributes(std::span<const XMLAttribute> attributes) {
    std::vector<XMLAttribute> copy(attributes.begin(), attributes.end());
    setAttributes(std::move(copy));
}

std::vector<XMLAttribute> XMLElement::takeAttributes() {
    std::vector<XMLAttribute> taken;
    taken.reserve(attributeCount_);
    for (auto& attribute : mutableAttributes()) {
        taken.push_back(std::move(attribute));
        // The arena holding the name and value may go before the list.
        taken.back().name.detach();
        taken.back().value.detach();
    }
    clearAttributes();
    return taken;
}

void XMLElement::adoptAttributes(std::span<XMLAttribute> read, XMLArena& arena) {
    clearAttributes();
    if (read.empty()) return;
    // This element is not in the reader's arena, so its names and values are given their own text
    // before that arena can go. The list then lands on the heap.
    if (arenaOf(this) != &arena) {
        for (auto& attribute : read) {
            attribute.name.detach();
            attribute.value.detach();
            appendAttribute(std::move(attribute));
        }
        return;
    }
    // The array stays unowned with capacity 0, so the next append copies it to the heap.
    attributes_ = static_cast<XMLAttribute*>(arena.allocate(read.size() * sizeof(XMLAttribute)));
    for (auto& attribute : read) new (&attributes_[attributeCount_++]) XMLAttribute(std::move(attribute));
}

bool XMLElement::elementOwnsNothing() const {
    if (attributesOwned_ || tagName_.ownsText()) return false;
    for (uint32_t i = 0; i < attributeCount_; ++i)
        if (attributes_[i].name.ownsText() || attributes_[i].value.ownsText()) return false;
    return true;
}

bool XMLElement::ownsNothing() const {
    // A derived element may hold more than a plain one, so only an exact XMLElement qualifies.
    return typeid(*this) == typeid(XMLElement) && elementOwnsNothing();
}

XMLElement* XMLElement::parentElement() const {
    XMLNode* p = parent();
    return p ? p->asElement() : nullptr;
}

XMLElement* XMLElement::firstChildElement() const {
    for (XMLNode* n = firstChild(); n; n = n->nextSibling())
        if (n->isElement()) return n->asElement();
    return nullptr;
}

XMLElement* XMLElement::nextSiblingElement() const {
    for (XMLNode* n = nextSibling(); n; n = n->nextSibling())
        if (n->isElement()) return n->asElement();
    return nullptr;
}

}  // namespace orrin
