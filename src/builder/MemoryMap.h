// A memory-map or section-placement document: an XML file read through the
// template preprocessor with a list of macros, whose nodes are
// MemoryMapElement and whose starts and sizes are resolved to addresses after
// every load.
#pragma once

#include "builder/MemoryMapElement.h"
#include "project/XMLPP2.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

class MemoryMap : public XMLPP2 {
public:
    // `macroTable` supplies the system tier for include names; may be null.
    explicit MemoryMap(const MacroTable* macroTable = nullptr);

    // Preprocesses and parses `path` with `macros` ("NAME=value;NAME2=value2"),
    // then resolves every address from the root with base 0. `elementFlag` is
    // the caller's mark, handed to every element created. False when the file
    // cannot be read or parsed (errorMessage() says why).
    bool load(const std::string& path, const std::string& macros, bool elementFlag = false);
    // The same from a text, with an empty path.
    bool loadText(std::string_view text, const std::string& macros = {}, bool elementFlag = false);

    // Creates an element under `parent` (the root when null; a "Root" is made
    // when the document has none), sets each of the five attributes that is
    // not empty and resolves it against its parent.
    MemoryMapElement* addElement(MemoryMapElement* parent, const std::string& tag, const std::string& name,
                                 const std::string& start, const std::string& size, const std::string& access,
                                 const std::string& description);

    // Resolves every start and size again, e.g. after attributes changed. A
    // start or size that does not evaluate is reported as an error with the
    // file and line of its element; loading goes on.
    void resolveAddresses();
    // "file:line" (or "line N", or nothing) of an element read by this document.
    std::string sourceOf(const MemoryMapElement& element) const;

    MemoryMapElement* rootElement() const { return MemoryMapElement::from(root()); }
    // The first segment (a "MemorySegment" anywhere in the tree) of that name.
    MemoryMapElement* segment(std::string_view name) const;

    const std::string& path() const { return path_; }
    const std::string& macros() const { return macros_; }
    bool elementFlag() const { return elementFlag_; }
    // Set once a load has succeeded.
    bool loaded() const { return loaded_; }
    const std::string& errorMessage() const { return errorMessage_; }

    // Every element read, included or copied is a MemoryMapElement.
    std::unique_ptr<XMLElement> createElement(std::string tagName) const override;
    std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const override;
    bool wantsSourceLines() const override { return true; }
    void elementStartsAt(XMLElement& element, long line) const override;

protected:
    void elementCopied(const XMLElement& from, XMLElement& copy) override;

private:
    bool finishLoad();
    // Indexes the segments by name once the tree is complete.
    void postProcess();

    std::string path_;
    std::string macros_;
    bool elementFlag_ = false;
    bool loaded_ = false;
    std::string errorMessage_;
    int64_t resolvedAt_ = 0;
    std::unordered_map<std::string, MemoryMapElement*> segments_;
    // The files elements were read from, numbered from 1 (see sourceFile).
    mutable std::vector<std::string> sourceFiles_;
};

// Loaded memory maps by file path, so that views and checks that name the
// same file share one document. A cached document is loaded again when the
// file's modification time or size has changed, or when it is asked for with
// other macros or another element flag than it was loaded with.
class MemoryMapCache {
public:
    explicit MemoryMapCache(const MacroTable* macroTable = nullptr) : macroTable_(macroTable) {}

    // The document for `path`; null when it cannot be loaded (`error`, when
    // given, receives the reason).
    std::shared_ptr<MemoryMap> get(const std::string& path, const std::string& macros = {},
                                   bool elementFlag = false, std::string* error = nullptr);
    void remove(const std::string& path);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    struct FileState {
        int64_t modified = -1;
        int64_t size = -1;
        uint64_t inode = 0;  // a file replaced by rename has a new one
        bool operator==(const FileState&) const = default;
    };
    struct Entry {
        std::shared_ptr<MemoryMap> map;
        FileState state;
    };
    static std::string keyOf(const std::string& path);
    static FileState stateOf(const std::string& path);

    const MacroTable* macroTable_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orrin
