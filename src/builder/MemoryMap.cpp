/*
 * Loads a memory map from an XML file or in-memory text through the XMLPP2 preprocessor, expanding
 * the given macros, and records the file and line each element came from. Both load paths reset
 * state and end in finishLoad, which rejects a run that stopped at a limit or produced no root,
 * then indexes named segment elements and resolves addresses. Values that are not 32-bit numbers
 * are reported with their source location. addElement appends elements later, resolving each
 * against its parent's child base. MemoryMapCache holds one loaded map per absolute path and
 * reloads it when the file's time, size or inode, the macros or the element flag change.
 */
#include "builder/MemoryMap.h"

#include "base/FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

namespace orrin {
namespace {

// Wall-clock time since the epoch, used as the stamp handed to resolve.
int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A fresh map per call, so each load sees only the definitions passed to it.
MacroMap macroMapOf(const std::string& list) {
    MacroMap macros;
    parseMacroDefinitions(list, macros);
    return macros;
}

}  // namespace

MemoryMap::MemoryMap(const MacroTable* macroTable) : XMLPP2(macroTable) {}

std::unique_ptr<XMLElement> MemoryMap::createElement(std::string tagName) const {
    return std::make_unique<MemoryMapElement>(std::move(tagName), elementFlag_);
}

std::unique_ptr<XMLElement> MemoryMap::createElementIn(XMLArena& arena, XMLName tagName) const {
    return std::unique_ptr<XMLElement>(new (arena) MemoryMapElement(std::move(tagName), elementFlag_));
}

// Source files are stored as 1-based indexes into sourceFiles_, with 0 meaning no file. For
// example, a first path gets 1, a second gets 2, and the first path again gets 1. Once the table
// holds UINT16_MAX paths, new paths get 0.
void MemoryMap::elementStartsAt(XMLElement& element, long line) const {
    MemoryMapElement* e = MemoryMapElement::from(&element);
    if (!e) return;
    uint16_t file = 0;
    const std::string& path = parsingPath();
    if (!path.empty()) {
        auto it = std::find(sourceFiles_.begin(), sourceFiles_.end(), path);
        if (it != sourceFiles_.end())
            file = uint16_t(it - sourceFiles_.begin() + 1);
        else if (sourceFiles_.size() < UINT16_MAX)
            file = uint16_t((sourceFiles_.push_back(path), sourceFiles_.size()));
    }
    // Lines outside 1..UINT32_MAX are stored as 0, which sourceOf treats as unknown.
    e->setSource(file, line > 0 && line <= long(UINT32_MAX) ? uint32_t(line) : 0);
}

// Carries the source across preprocessor copies, so errors in a copy point at the original text.
void MemoryMap::elementCopied(const XMLElement& from, XMLElement& copy) {
    const MemoryMapElement* source = MemoryMapElement::from(&from);
    MemoryMapElement* target = MemoryMapElement::from(&copy);
    if (source && target) target->setSource(source->sourceFile(), source->sourceLine());
}

std::string MemoryMap::sourceOf(const MemoryMapElement& element) const {
    if (!element.sourceLine()) return {};
    const std::string line = std::to_string(element.sourceLine());
    const uint16_t file = element.sourceFile();
    return file && file <= sourceFiles_.size() ? sourceFiles_[file - 1] + ":" + line : "line " + line;
}

bool MemoryMap::load(const std::string& path, const std::string& macros, bool elementFlag) {
    path_ = path;
    macros_ = macros;
    elementFlag_ = elementFlag;
    // Indexes from an earlier load would otherwise point at the wrong paths.
    sourceFiles_.clear();
    try {
        // Attribute values are expanded so that macros can parameterise
        // starts and sizes as well as select nodes.
        loadAndProcess(path, macroMapOf(macros), true);
    } catch (const XMLException& e) {
        errorMessage_ = e.what();
        return false;
    }
    return finishLoad();
}

bool MemoryMap::loadText(std::string_view text, const std::string& macros, bool elementFlag) {
    path_.clear();
    macros_ = macros;
    elementFlag_ = elementFlag;
    sourceFiles_.clear();
    try {
        parse(text, this);
        processDocument(*this, path_, macroMapOf(macros), true);
    } catch (const XMLException& e) {
        errorMessage_ = e.what();
        return false;
    }
    return finishLoad();
}

// errorMessage_ is cleared and loaded_ set only after both checks pass. Segments are indexed
// before addresses are resolved.
bool MemoryMap::finishLoad() {
    // What was made before a limit stopped the preprocessor is not the map.
    if (stoppedAtLimit()) {
        errorMessage_ = limitMessage();
        return false;
    }
    if (!rootElement()) {
        errorMessage_ = "no root element";
        return false;
    }
    errorMessage_.clear();
    postProcess();
    resolveAddresses();
    loaded_ = true;
    return true;
}

void MemoryMap::postProcess() {
    segments_.clear();
    // An explicit stack walks the tree without recursion depth limits.
    std::vector<MemoryMapElement*> pending{rootElement()};
    while (!pending.empty()) {
        MemoryMapElement* element = pending.back();
        pending.pop_back();
        if (element->type() == kMemorySegmentElement && element->hasName())
            segments_.emplace(element->name(), element);  // the first of a name wins
        for (MemoryMapElement* c = element->firstChildMapElement(); c; c = c->nextSiblingMapElement())
            pending.push_back(c);
    }
}

// Returns null for a name that no segment element carried.
MemoryMapElement* MemoryMap::segment(std::string_view name) const {
    auto it = segments_.find(std::string(name));
    return it == segments_.end() ? nullptr : it->second;
}

void MemoryMap::resolveAddresses() {
    resolvedAt_ = nowNanoseconds();
    MemoryMapElement* root = rootElement();
    if (!root) return;
    // The root resolves from base 0. The callback runs for each start or size that fails and
    // builds a message such as "file:12: start \"X\" of tag \"name\" is not a 32-bit number".
    root->resolve(0, resolvedAt_, [this](const MemoryMapElement& element, std::string_view attribute) {
        const std::string where = sourceOf(element);
        const std::string name = element.hasName() ? " \"" + std::string(element.name()) + "\"" : "";
        std::string text(attribute == "start" ? element.startText() : element.sizeText());
        if (text.size() > 200) text = text.substr(0, 200) + "...";  // an expansion can be long
        reportError((where.empty() ? "" : where + ": ") + std::string(attribute) + " \"" + text + "\" of " +
                    element.tagName() + name + " is not a 32-bit number");
    });
}

MemoryMapElement* MemoryMap::addElement(MemoryMapElement* parent, const std::string& tag,
                                        const std::string& name, const std::string& start,
                                        const std::string& size, const std::string& access,
                                        const std::string& description) {
    // A null parent means the root, which is created with tag "Root" if none exists yet.
    if (!parent) {
        if (!rootElement()) setRoot(createElement("Root"));
        parent = rootElement();
    }
    auto created = std::make_unique<MemoryMapElement>(tag, elementFlag_);
    const std::pair<const char*, const std::string*> attributes[] = {{"name", &name},
                                                                     {"start", &start},
                                                                     {"size", &size},
                                                                     {"access", &access},
                                                                     {"description", &description}};
    // Empty strings leave the attribute unset rather than setting it to empty.
    for (const auto& [attribute, value] : attributes)
        if (!value->empty()) created->setAttribute(attribute, *value);
    auto* element = static_cast<MemoryMapElement*>(parent->appendChild(std::move(created)));
    // Resolved at once against the parent's child base, with no error callback, so bad values are
    // not reported here.
    element->resolve(parent->childBase(), nowNanoseconds());
    if (element->type() == kMemorySegmentElement && element->hasName())
        segments_.emplace(element->name(), element);
    return element;
}

std::string MemoryMapCache::keyOf(const std::string& path) {
    // Relative paths are joined to the working directory (or "." if getcwd fails) and cleaned, so
    // different spellings of one file share an entry.
    if (!path.empty() && path.front() == '/') return cleanPath(path);
    char cwd[4096];
    return cleanPath(joinPath(::getcwd(cwd, sizeof cwd) ? cwd : ".", path));
}

MemoryMapCache::FileState MemoryMapCache::stateOf(const std::string& path) {
    struct stat info {};
    // A file that cannot be stat'ed gets a default FileState.
    if (::stat(path.c_str(), &info) != 0) return {};
    return {fileModificationTime(path), static_cast<int64_t>(info.st_size),
            static_cast<uint64_t>(info.st_ino)};
}

std::shared_ptr<MemoryMap> MemoryMapCache::get(const std::string& path, const std::string& macros,
                                               bool elementFlag, std::string* error) {
    const std::string key = keyOf(path);
    const FileState state = stateOf(key);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        const MemoryMap& cached = *it->second.map;
        // A hit needs the file state, macros and flag to all match. Otherwise the stale entry is
        // dropped and the file reloaded.
        if (it->second.state == state && cached.macros() == macros && cached.elementFlag() == elementFlag)
            return it->second.map;
        entries_.erase(it);
    }
    auto map = std::make_shared<MemoryMap>(macroTable_);
    // A failed load leaves no entry; its message is copied out only when error is non-null.
    if (!map->load(key, macros, elementFlag)) {
        if (error) *error = map->errorMessage();
        return nullptr;
    }
    entries_[key] = Entry{map, state};
    return map;
}

void MemoryMapCache::remove(const std::string& path) {
    entries_.erase(keyOf(path));
}

}  // namespace orrin
