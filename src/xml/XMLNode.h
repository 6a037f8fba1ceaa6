// A node of the XML tree. Each node owns its children; the sibling chain is
// singly linked (the last child is cached so appending is cheap).
#pragma once

#include <memory>
#include <vector>

namespace orrin {

class XMLElement;

enum class XMLNodeKind { Element, Data, Comment, CDATASection };

class XMLNode {
public:
    virtual ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    XMLNodeKind kind() const { return kind_; }
    bool isElement() const { return kind_ == XMLNodeKind::Element; }
    XMLElement* asElement();
    const XMLElement* asElement() const;

    XMLNode* parent() const { return parent_; }
    XMLNode* nextSibling() const { return next_; }
    XMLNode* firstChild() const { return first_; }
    XMLNode* lastChild() const { return last_; }
    bool hasChildren() const { return first_ != nullptr; }

    // Child operations. Each returns the node that now sits in the tree.
    virtual XMLNode* appendChild(std::unique_ptr<XMLNode> child);
    virtual XMLNode* prependChild(std::unique_ptr<XMLNode> child);
    // Unlinks `child` (which must be a child of this node) and hands it back.
    virtual std::unique_ptr<XMLNode> removeChild(XMLNode* child);
    // Puts `newChild` where `oldChild` was and hands `oldChild` back.
    virtual std::unique_ptr<XMLNode> replaceChild(XMLNode* oldChild, std::unique_ptr<XMLNode> newChild);
    // Inserts `chain` in order after `after`; with `after` null (or no
    // children yet) the chain goes first.
    virtual void insertChildrenAfter(XMLNode* after, std::vector<std::unique_ptr<XMLNode>> chain);

protected:
    explicit XMLNode(XMLNodeKind kind) : kind_(kind) {}
    // Told after a child is linked in and before one is unlinked, so that
    // derived nodes can keep indexes of their children.
    virtual void childLinked(XMLNode* child) {}
    virtual void childUnlinking(XMLNode* child) {}

private:
    void link(XMLNode* previous, XMLNode* child);
    XMLNode* previousSiblingOf(XMLNode* child) const;

    XMLNodeKind kind_;
    XMLNode* parent_ = nullptr;
    XMLNode* next_ = nullptr;
    XMLNode* first_ = nullptr;
    XMLNode* last_ = nullptr;
};

}  // namespace orrin
