/*
 * Parses, loads, prints and saves an XMLDocument, and manages the arena that holds the nodes of
 * the last parse. parse clears every field, drops the document's reference to any earlier arena
 * and creates a fresh one that adopts the text. It then runs XMLReader over the arena and seals it
 * at the new root. Failures go through error(), which records lastError before throwing.
 */
#include "xml/XMLDocument.h"

#include "base/FileUtil.h"
#include "xml/XMLArena.h"
#include "xml/XMLReader.h"
#include "xml/XMLWriter.h"

#include <cstring>

namespace orrin {

std::unique_ptr<XMLElement> XMLElementFactory::createElementIn(XMLArena&, XMLName tagName) const {
    return createElement(tagName.str());
}

XMLDocument::~XMLDocument() {
    // Nodes hold their own arena references, so releasing the document's one afterwards frees the
    // blocks only when no taken subtree still uses them.
    root_.reset();
    if (arena_) arena_->release();
}

void XMLDocument::error(const std::string& message) {
    lastError_ = message;
    throw XMLException(message);
}

void XMLDocument::parse(std::string_view text, const XMLElementFactory* factory) {
    ByteBuffer copy(text.size());
    if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
    parse(std::move(copy), factory);
}

void XMLDocument::parse(ByteBuffer text, const XMLElementFactory* factory) {
    version_.reset();
    encoding_.reset();
    doctypeName_.reset();
    root_.reset();
    lastError_.clear();
    characterDataRead_ = false;
    depthRead_ = 0;
    if (arena_) arena_->release();
    arena_ = XMLArena::create();
    const size_t size = text.size();
    char* stored = arena_->adoptText(std::move(text));
    XMLReader(stored, size, *this, *arena_, factory).read();
    // Sealing marks the end of reading: nodes placed after this count as changes, and only this
    // root may release the tree in one step.
    arena_->seal(root_.get());
}

void XMLDocument::load(const std::string& path, const XMLElementFactory* factory) {
    ByteBuffer bytes;
    if (!tryReadFile(path, bytes)) error("couldn't read " + path);
    parse(std::move(bytes), factory);
}

bool XMLDocument::nameWasRead(std::string_view name) const {
    return arena_ && arena_->findName(name);
}

std::string XMLDocument::toString() const {
    std::string out;
    XMLWriter writer(out, indentWidth_, maxLineWidth_);
    writer.declaration(version_ ? &*version_ : nullptr, encoding_ ? &*encoding_ : nullptr);
    if (doctypeName_) writer.doctype(*doctypeName_);
    if (root_) writer.node(*root_, 0, false);
    return out;
}

void XMLDocument::save(const std::string& path) {
    std::string text = toString();
    try {
        writeFileAtomic(path, text);
    } catch (const HException&) {
        error("couldn't write " + path);
    }
}

}  // namespace orrin
