#include "xml/XMLNode.h"

#include "base/HException.h"
#include "xml/XMLArena.h"
#include "xml/XMLElement.h"

#include <cassert>
#include <cstdint>
#include <new>
#include <vector>

namespace orrin {
namespace {

// Every node is preceded by a header naming its arena (null on the heap).
// A heap node's block keeps 16 bytes in front so the node stays 16-aligned.
constexpr size_t kHeapPrefix = 16;

inline XMLArena*& headerOf(void* node) {
    return *reinterpret_cast<XMLArena**>(static_cast<char*>(node) - sizeof(XMLArena*));
}

}  // namespace

void* XMLNode::operator new(size_t size) {
    char* block = static_cast<char*>(::operator new(size + kHeapPrefix));
    void* node = block + kHeapPrefix;
    headerOf(node) = nullptr;
    return node;
}

void* XMLNode::operator new(size_t size, XMLArena& arena) {
    void* node = arena.allocateWithHeader(size);
    headerOf(node) = &arena;
    arena.retainForNewNode();
    return node;
}

void XMLNode::operator delete(void* node) {
    if (!node) return;
    if (XMLArena* arena = headerOf(node))
        arena->releaseNodes(1);
    else
        ::operator delete(static_cast<char*>(node) - kHeapPrefix);
}

void XMLNode::operator delete(void* node, XMLArena& arena) {
    (void)node;
    arena.treeChanged();
    arena.releaseNodes(1);
}

void XMLNode::markPlacedInArena(XMLNode* node, bool plain) {
    node->placedInArena_ = true;
    node->releasedWithArena_ = plain;
    if (plain) headerOf(node)->nodeIsPlain();
}

void XMLNode::stopReleasingWithArena() const {
    releasedWithArena_ = false;
    XMLArena* arena = headerOf(const_cast<XMLNode*>(this));
    // The root is destroyed through its destructor in any case.
    if (arena->sealedRoot() != this) arena->treeChanged();
}

void XMLNode::treeEdited(XMLNode* child) {
    // Links made by the reader, between nodes of its own arena, keep the
    // tree intact; any other link or unlink does not.
    XMLArena* parentArena = placedInArena_ ? headerOf(this) : nullptr;
    XMLArena* childArena = child->placedInArena_ ? headerOf(child) : nullptr;
    if (parentArena && (parentArena->sealedRoot() || childArena != parentArena)) parentArena->treeChanged();
    if (childArena && (childArena->sealedRoot() || childArena != parentArena)) childArena->treeChanged();
}

size_t XMLNode::plainNodesBelow(const XMLArena* arena) const {
    size_t count = 0;
    std::vector<const XMLNode*> pending{this};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        for (const XMLNode* child = node->first_; child; child = child->next_) {
            if (!child->releasedWithArena_ || !child->ownsNothing() || arenaOf(child) != arena)
                return SIZE_MAX;
            ++count;
            pending.push_back(child);
        }
    }
    return count;
}

bool XMLNode::releaseTreeWithArena() {
    if (!placedInArena_ || !first_) return false;
    XMLArena* arena = headerOf(this);
    if (!arena->canReleaseTree(this)) return false;
    assert(plainNodesBelow(arena) == arena->nodesPlaced() - 1);
    first_ = nullptr;
    arena->releaseTreeBelowRoot();
    return true;
}

XMLArena* XMLNode::arenaOf(const XMLNode* node) {
    return headerOf(const_cast<XMLNode*>(node));
}

XMLNode::~XMLNode() {
    // Deleting iteratively: a child's children are spliced into our own list
    // before the child goes, so deep trees never recurse deeply. Arena nodes
    // that own nothing are not destroyed one by one: their storage goes with
    // the arena, and their references to it are dropped in one step.
    // Only the forward links are kept up while the list is taken apart.
    checkChildLinks();
    if (releaseTreeWithArena()) return;
    XMLArena* skippedArena = nullptr;
    size_t skipped = 0;
    while (first_) {
        XMLNode* child = first_;
        if (child->first_) {
            child->checkChildLinks();
            child->first_->prev_->next_ = child->next_;
            child->next_ = child->first_;
            child->first_ = nullptr;
        }
        first_ = child->next_;
        child->next_ = child->prev_ = nullptr;
        if (child->releasedWithArena_) {
            assert(child->ownsNothing());
            XMLArena* arena = headerOf(child);
            if (arena != skippedArena) {
                if (skipped) skippedArena->releaseNodes(skipped);
                skippedArena = arena;
                skipped = 0;
            }
            ++skipped;
        } else {
            delete child;
        }
    }
    if (skipped) skippedArena->releaseNodes(skipped);
}

void XMLNode::checkChildLinks() const {
#ifndef NDEBUG
    if (!first_) return;
    assert(first_->prev_ && !first_->prev_->next_);
    const XMLNode* before = nullptr;
    for (const XMLNode* c = first_; c; c = c->next_) {
        assert(c->parent_ == this);
        assert(!before || c->prev_ == before);
        before = c;
    }
    assert(first_->prev_ == before);
#endif
}

XMLElement* XMLNode::asElement() {
    return isElement() ? static_cast<XMLElement*>(this) : nullptr;
}

const XMLElement* XMLNode::asElement() const {
    return isElement() ? static_cast<const XMLElement*>(this) : nullptr;
}

void XMLNode::link(XMLNode* previous, XMLNode* child) {
    treeEdited(child);
    child->parent_ = this;
    if (!first_) {
        child->next_ = nullptr;
        child->prev_ = child;
        first_ = child;
    } else if (!previous) {
        child->next_ = first_;
        child->prev_ = first_->prev_;
        first_->prev_ = child;
        first_ = child;
    } else {
        XMLNode* next = previous->next_;
        child->next_ = next;
        child->prev_ = previous;
        previous->next_ = child;
        (next ? next : first_)->prev_ = child;
    }
    childLinked(child);
}

XMLNode* XMLNode::previousSiblingOf(XMLNode* child) const {
    if (!child || child->parent_ != this) throw HException("XML node is not a child of this node");
    return child == first_ ? nullptr : child->prev_;
}

XMLNode* XMLNode::appendChild(std::unique_ptr<XMLNode> child) {
    XMLNode* raw = child.release();
    link(lastChild(), raw);
    return raw;
}

XMLNode* XMLNode::prependChild(std::unique_ptr<XMLNode> child) {
    XMLNode* raw = child.release();
    link(nullptr, raw);
    return raw;
}

std::unique_ptr<XMLNode> XMLNode::removeChild(XMLNode* child) {
    XMLNode* previous = previousSiblingOf(child);
    treeEdited(child);
    childUnlinking(child);
    XMLNode* next = child->next_;
    if (previous)
        previous->next_ = next;
    else
        first_ = next;
    // The node after takes over the backward link; after the last child
    // that is the first child's link to the (new) last one.
    if (next)
        next->prev_ = child->prev_;
    else if (first_)
        first_->prev_ = previous;
    child->next_ = child->prev_ = nullptr;
    child->parent_ = nullptr;
    return std::unique_ptr<XMLNode>(child);
}

std::unique_ptr<XMLNode> XMLNode::replaceChild(XMLNode* oldChild, std::unique_ptr<XMLNode> newChild) {
    XMLNode* previous = previousSiblingOf(oldChild);
    auto removed = removeChild(oldChild);
    link(previous, newChild.release());
    return removed;
}

void XMLNode::insertChildrenAfter(XMLNode* after, std::vector<std::unique_ptr<XMLNode>> chain) {
    if (after && after->parent_ != this) throw HException("XML node is not a child of this node");
    XMLNode* previous = after;
    for (auto& node : chain) {
        XMLNode* raw = node.release();
        link(previous, raw);
        previous = raw;
    }
}

}  // namespace orrin
