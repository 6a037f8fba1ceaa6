#include "xml/XMLElement.h"

namespace orrin {

void XMLElement::setAttribute(std::string_view name, std::string_view value) {
    for (auto& attribute : attributes_) {
        if (attribute.name == name) {
            attribute.value.assign(value);
            return;
        }
    }
    attributes_.push_back({std::string(name), std::string(value)});
}

bool XMLElement::removeAttribute(std::string_view name) {
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
        if (it->name == name) {
            attributes_.erase(it);
            return true;
        }
    }
    return false;
}

const std::string* XMLElement::attributeValue(std::string_view name) const {
    for (const auto& attribute : attributes_)
        if (attribute.name == name) return &attribute.value;
    return nullptr;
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
