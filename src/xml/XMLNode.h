// A node of the XML tree. Each node owns its children. Siblings are linked
// forwards, and backwards in a cycle: the first child's previous link is
// the last child, so appending, finding the last child and unlinking any
// child take constant time.
//
// Nodes are created with `new` (on the heap) or in a document's XMLArena
// (`makeInArena`, or `new (arena)`); either way `delete` (and so
// std::unique_ptr) frees them, so callers need not know where a node lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace orrin {

class XMLArena;
class XMLElement;

enum class XMLNodeKind : uint8_t { Element, Data, Comment, CDATASection };

class XMLNode {
public:
    virtual ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    static void* operator new(size_t size);
    static void* operator new(size_t size, XMLArena& arena);
    // Nodes are aligned to 16 bytes on the heap and 8 in an arena: a node
    // class that needs more does not compile.
    static void* operator new(size_t size, std::align_val_t) = delete;
    static void* operator new(size_t size, std::align_val_t, XMLArena& arena) = delete;
    static void operator delete(void* node);
    // Called only when a constructor throws.
    static void operator delete(void* node, XMLArena& arena);

    // The arena a node created with `new (arena)` lives in, null for one
    // created with plain `new`. Only for nodes created with `new`.
    static XMLArena* arenaOf(const XMLNode* node);

    XMLNodeKind kind() const { return kind_; }
    bool isElement() const { return kind_ == XMLNodeKind::Element; }
    XMLElement* asElement();
    const XMLElement* asElement() const;

    XMLNode* parent() const { return parent_; }
    XMLNode* nextSibling() const { return next_; }
    XMLNode* firstChild() const { return first_; }
    XMLNode* lastChild() const { return first_ ? first_->prev_ : nullptr; }
    XMLNode* previousSibling() const { return parent_ && parent_->first_ != this ? prev_ : nullptr; }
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
    // True when this node, placed in an arena, holds nothing of its own
    // (no heap memory, no handles). A class that answers true must check
    // that the object is exactly of its class, so that a derived class with
    // members of its own never answers for it. Checked in debug builds
    // against the flag below.
    virtual bool ownsNothing() const { return false; }
    // Every operation that gives a node memory or handles of its own calls
    // this, so that its destructor is run when its tree goes.
    void holdsOwnResources() const {
        if (releasedWithArena_) stopReleasingWithArena();
    }

private:
    template <class Node, class... Args>
    friend std::unique_ptr<Node> makeInArena(XMLArena& arena, Args&&... args);
    static void markPlacedInArena(XMLNode* node, bool plain);
    void stopReleasingWithArena() const;
    // Tells the arenas of this node and `child` that their trees changed.
    void treeEdited(XMLNode* child);
    // Releases every node below this root at once when its arena allows
    // (see XMLArena); false when the children must be visited.
    bool releaseTreeWithArena();
    // The number of nodes below this one, all plain and in `arena`;
    // SIZE_MAX when one is not (a debug check).
    size_t plainNodesBelow(const XMLArena* arena) const;

    void link(XMLNode* previous, XMLNode* child);
    // The sibling before `child` (null for the first); throws when `child`
    // is not a child of this node.
    XMLNode* previousSiblingOf(XMLNode* child) const;
    // Debug builds: checks that the children point back here and that the
    // forward and backward sibling links agree.
    void checkChildLinks() const;

    XMLNode* parent_ = nullptr;
    XMLNode* next_ = nullptr;  // null for the last child
    XMLNode* prev_ = nullptr;  // cyclic: the first child's is the last child
    XMLNode* first_ = nullptr;
    XMLNodeKind kind_;
    // Both flags remain because neither can be derived from the links:
    // Set for a node made by makeInArena while it holds nothing of its own:
    // a parent being destroyed leaves it to the arena instead of running
    // its destructor, which saves a call per node on large documents. It
    // goes false for good once the node gains memory of its own.
    mutable bool releasedWithArena_ = false;
    // Set for every node made by makeInArena. Only these may look at the
    // arena header in front of them: others may live on the stack (a
    // processor's scratch container) or in memory we did not lay out.
    bool placedInArena_ = false;
    // (derived classes can use the padding after these)
};

// A node of class `Node` placed in `arena`. When `Node` declares itself
// releasable with its arena (`using ArenaReleasable = Node;`, not inherited
// from a base), its destructor is skipped while it holds nothing of its own.
template <class Node, class... Args>
std::unique_ptr<Node> makeInArena(XMLArena& arena, Args&&... args) {
    Node* node = new (arena) Node(std::forward<Args>(args)...);
    bool plain = false;
    if constexpr (requires { typename Node::ArenaReleasable; })
        plain = std::is_same_v<typename Node::ArenaReleasable, Node>;
    XMLNode::markPlacedInArena(node, plain);
    return std::unique_ptr<Node>(node);
}

}  // namespace orrin
