// Parses two documents, then edits them as a script of the input bytes
// says: moves subtrees between the documents, detaches and re-attaches
// them, changes attributes, and destroys documents and subtrees in any
// order. Every tree must keep consistent links, write out, and free all
// of its memory (the sanitizers and the debug checks on destruction watch).
#include "xml/XMLDocument.h"
#include "xml/XMLText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using orrin::XMLDocument;
using orrin::XMLElement;
using orrin::XMLNode;

constexpr size_t kMaxNodes = 4096;
constexpr int kMaxSteps = 256;

struct World {
    std::unique_ptr<XMLDocument> documents[2];
    std::vector<std::unique_ptr<XMLNode>> detached;

    void parse(int which, const std::string& text) {
        documents[which] = std::make_unique<XMLDocument>();
        try {
            documents[which]->parse(std::string_view(text));
        } catch (const orrin::XMLException&) {
            documents[which].reset();
        }
    }

    // Every node of every tree, roots first, up to a bound.
    std::vector<XMLNode*> nodes() const {
        std::vector<XMLNode*> all;
        for (const auto& d : documents)
            if (d && d->root()) all.push_back(d->root());
        for (const auto& n : detached) all.push_back(n.get());
        for (size_t i = 0; i < all.size() && all.size() < kMaxNodes; ++i)
            for (XMLNode* c = all[i]->firstChild(); c && all.size() < kMaxNodes; c = c->nextSibling())
                all.push_back(c);
        return all;
    }
};

bool isWithin(const XMLNode* node, const XMLNode* subtree) {
    for (; node; node = node->parent())
        if (node == subtree) return true;
    return false;
}

// Walks a whole tree checking the links both ways; aborts on a fault.
void checkTree(const XMLNode& root) {
    std::vector<const XMLNode*> pending{&root};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        const XMLNode* before = nullptr;
        for (const XMLNode* c = node->firstChild(); c; c = c->nextSibling()) {
            if (c->parent() != node || c->previousSibling() != before) std::abort();
            before = c;
            pending.push_back(c);
        }
        if (node->lastChild() != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    World world;
    world.parse(0, input.ConsumeRandomLengthString(4096));
    world.parse(1, input.ConsumeRandomLengthString(4096));

    for (int step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) {
        std::vector<XMLNode*> all = world.nodes();
        const uint8_t op = input.ConsumeIntegralInRange<uint8_t>(0, 7);
        if (all.empty() && op != 7) continue;
        XMLNode* node = all.empty() ? nullptr : all[input.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
        XMLNode* target =
            all.empty() ? nullptr : all[input.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
        switch (op) {
            case 0:  // move a subtree under another node (possibly in the other document)
            case 1: {
                if (!node->parent() || isWithin(target, node) || !target->isElement()) break;
                std::unique_ptr<XMLNode> moved = node->parent()->removeChild(node);
                if (op == 0) {
                    target->appendChild(std::move(moved));
                } else {
                    std::vector<std::unique_ptr<XMLNode>> chain;
                    chain.push_back(std::move(moved));
                    target->insertChildrenAfter(target->lastChild() ? target->firstChild() : nullptr,
                                                std::move(chain));
                }
                break;
            }
            case 2:  // detach
                if (node->parent()) world.detached.push_back(node->parent()->removeChild(node));
                break;
            case 3:  // re-attach a detached subtree in front or in place of a child
                if (world.detached.empty() || !target->isElement()) break;
                if (isWithin(target, world.detached.back().get())) break;
                if (XMLNode* old = target->firstChild(); old && input.ConsumeBool()) {
                    world.detached.back() = target->replaceChild(old, std::move(world.detached.back()));
                } else {
                    target->prependChild(std::move(world.detached.back()));
                    world.detached.pop_back();
                }
                break;
            case 4:  // remove and destroy at once
                if (node->parent()) node->parent()->removeChild(node);
                break;
            case 5:  // attributes
                if (XMLElement* element = node->asElement()) {
                    const std::string name = input.ConsumeBool() ? "a" : "b";
                    if (input.ConsumeBool())
                        element->setAttribute(name, input.ConsumeRandomLengthString(32));
                    else
                        element->removeAttribute(name);
                }
                break;
            case 6:  // new nodes
                if (target->isElement()) {
                    target->appendChild(std::make_unique<orrin::XMLData>("text"));
                    target->prependChild(std::make_unique<XMLElement>("new"));
                }
                break;
            case 7: {  // destroy or replace a document, or a detached subtree
                const uint8_t which = input.ConsumeIntegralInRange<uint8_t>(0, 2);
                if (which < 2)
                    world.parse(which, input.ConsumeRandomLengthString(512));
                else if (!world.detached.empty())
                    world.detached.erase(world.detached.begin() +
                                         input.ConsumeIntegralInRange<size_t>(0, world.detached.size() - 1));
                break;
            }
        }
    }

    for (const auto& d : world.documents)
        if (d && d->root()) {
            checkTree(*d->root());
            (void)d->toString();
        }
    for (const auto& n : world.detached) checkTree(*n);
    // Destruction order from the input too: a document may go before or
    // after subtrees that came from it.
    if (input.ConsumeBool()) world.documents[0].reset();
    while (!world.detached.empty()) {
        size_t i = input.ConsumeIntegralInRange<size_t>(0, world.detached.size() - 1);
        world.detached.erase(world.detached.begin() + i);
    }
    return 0;
}
