/*
 * Implements the project tree node: a typed XML element whose attributes serve as properties, with
 * an index of its configuration children that is built on demand, and optional root file data. The
 * type comes from the tag when a node is made, and known tags share constant names. The XMLElement
 * link hooks childLinked and childUnlinking keep a configuration count in step with the children,
 * and also the index once configurationIndex has built it. setProperty and removeProperty tell the
 * parent when a configuration's name or inheritance changes. The index and root data are allocated
 * only when first needed, and ownsNothing reports whether either exists.
 */
#include "project/ProjectElement.h"

#include <algorithm>
#include <typeinfo>

namespace orrin {
namespace {

// Indexed by element type, so the order must match the enum: kTags[kFileElement] is "file".
const std::string kTags[] = {"solution", "configuration", "project", "folder", "file"};

int typeOfKnownTag(std::string_view tag) {
    // Told apart by length first: every node is made through here.
    switch (tag.size()) {
        case 4:
            return tag == "file" ? kFileElement : kUnknownElement;
        case 6:
            return tag == "folder" ? kFolderElement : kUnknownElement;
        case 7:
            return tag == "project" ? kProjectElement : kUnknownElement;
        case 8:
            return tag == "solution" ? kSolutionElement : kUnknownElement;
        case 13:
            return tag == "configuration" ? kConfigurationElement : kUnknownElement;
        default:
            return kUnknownElement;
    }
}

const std::string kEmpty;

// A known tag that owns its text shares the constant name instead.
XMLName tagName(XMLName tag) {
    // A name that does not own its text is returned unchanged; only an owning name of a known tag,
    // such as an owned "project", is swapped for the permanent kTags entry.
    if (!tag.ownsText()) return tag;
    int type = typeOfKnownTag(tag);
    return type == kUnknownElement ? std::move(tag) : XMLName::permanent(kTags[type]);
}

}  // namespace

int typeOfTag(std::string_view tag) {
    return typeOfKnownTag(tag);
}

const char* tagOfType(int type) {
    // Out-of-range types, kUnknownElement (-1) among them, give an empty string instead of
    // indexing kTags.
    return type >= 0 && type < int(std::size(kTags)) ? kTags[type].c_str() : "";
}

std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> entries;
    size_t start = 0;
    // The <= bound runs one more pass after the last ';' so the final entry is kept: "a;;b;"
    // yields "a" and "b" with the empty pieces dropped, and an empty list yields no entries.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) entries.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// An out-of-range type gets an empty tag name and is stored as kUnknownElement, so type_ fits in
// int8_t and indexes kTags whenever it is not unknown.
ProjectElement::ProjectElement(int type)
    : XMLElement(type >= 0 && type < int(std::size(kTags)) ? XMLName::permanent(kTags[type]) : XMLName(),
                 kElementClass),
      type_(int8_t(type >= 0 && type < int(std::size(kTags)) ? type : kUnknownElement)) {}

ProjectElement::ProjectElement(std::string tag) : ProjectElement(XMLName(std::move(tag))) {}

// The type is read back from the stored name after tagName may have replaced it; an unrecognised
// tag keeps its own name and gets kUnknownElement.
ProjectElement::ProjectElement(XMLName tag)
    : XMLElement(orrin::tagName(std::move(tag)), kElementClass), type_(int8_t(typeOfTag(tagName()))) {}

ProjectElement::~ProjectElement() = default;

bool ProjectElement::ownsNothing() const {
    // True only for an exact ProjectElement, not a subclass, that has built no configuration
    // index, holds no root data and whose element part owns nothing.
    return typeid(*this) == typeid(ProjectElement) && !configurations_ && !root_ && elementOwnsNothing();
}

std::string_view ProjectElement::propertyValue(std::string_view name) const {
    const XMLValue* value = attributeValue(name);
    return value ? value->view() : std::string_view();
}

void ProjectElement::setProperty(std::string_view name, std::string_view value) {
    setAttribute(name, value);
    modified_ = true;
    // A configuration's name and inheritance are what its parent's index caches, so a change to
    // either refreshes that entry; a node with no project parent tells no one.
    if (isConfiguration() && (name == "Name" || name == "inherited_configurations")) {
        if (ProjectElement* p = parentNode()) p->configurationChanged(this);
    }
}

void ProjectElement::removeProperty(std::string_view name) {
    // An absent property changes nothing: no modified flag, no notification.
    if (!removeAttribute(name)) return;
    modified_ = true;
    if (isConfiguration() && (name == "Name" || name == "inherited_configurations")) {
        if (ProjectElement* p = parentNode()) p->configurationChanged(this);
    }
}

void ProjectElement::setPropertyInConfiguration(std::string_view configurationName, std::string_view name,
                                                std::string_view value) {
    ProjectElement* config = configuration(configurationName);
    if (!config) {
        auto created = std::make_unique<ProjectElement>(kConfigurationElement);
        // The name is set before linking: with no parent yet no notification goes out, and
        // childLinked then reads this name into the parent's index if one exists.
        created->setProperty("Name", configurationName);
        config = addChild(std::move(created));
    }
    config->setProperty(name, value);
}

std::string ProjectElement::displayName() const {
    std::string_view name = propertyValue("Name");
    if (!name.empty()) return std::string(name);
    std::string_view fileName = propertyValue("file_name");
    // Both separators are accepted: "src/util\io.cpp" gives "io.cpp". A name with neither
    // separator is returned whole, and a node with neither property gives an empty string.
    size_t slash = fileName.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

ProjectElement* ProjectElement::addChild(std::unique_ptr<ProjectElement> child) {
    return static_cast<ProjectElement*>(appendChild(std::move(child)));
}

ProjectElement* ProjectElement::firstChildNode() const {
    for (XMLNode* n = firstChild(); n; n = n->nextSibling())
        if (ProjectElement* p = from(n)) return p;
    return nullptr;
}

ProjectElement* ProjectElement::nextSiblingNode() const {
    for (XMLNode* n = nextSibling(); n; n = n->nextSibling())
        if (ProjectElement* p = from(n)) return p;
    return nullptr;
}

void ProjectElement::fillEntry(ConfigurationEntry& entry) {
    entry.name = entry.node->propertyValue("Name");
    entry.inherited = splitList(entry.node->propertyValue("inherited_configurations"));
}

void ProjectElement::childLinked(XMLNode* child) {
    ProjectElement* node = from(child);
    // The loading flag is one-shot: it is read and cleared here, so only the first linking of a
    // loaded node is exempt from marking the parent modified.
    const bool loading = node && node->beingLoaded_;
    if (node) node->beingLoaded_ = false;
    // Children that are not configurations, including non-project nodes, mark the parent modified
    // unless they were being loaded; linking a configuration child never sets the flag here.
    if (!node || !node->isConfiguration()) {
        if (!loading) modified_ = true;
        return;
    }
    // The count is kept even without an index, so lookups can skip building one when it is zero.
    ++configurationCount_;
    // An index already built gets the new entry at its end; without one nothing is stored, and the
    // first lookup scans the children.
    if (configurations_) {
        ConfigurationEntry entry{{}, node, {}};
        fillEntry(entry);
        configurations_->push_back(std::move(entry));
    }
}

void ProjectElement::childUnlinking(XMLNode* child) {
    ProjectElement* node = from(child);
    if (!node || !node->isConfiguration()) return;
    --configurationCount_;
    if (configurations_) {
        auto& list = *configurations_;
        list.erase(
            std::remove_if(list.begin(), list.end(), [child](const auto& e) { return e.node == child; }),
            list.end());
    }
}

void ProjectElement::configurationChanged(ProjectElement* configuration) {
    if (!configurations_) return;
    for (auto& entry : *configurations_)
        if (entry.node == configuration) fillEntry(entry);
}

const ProjectElement::ConfigurationIndex& ProjectElement::configurationIndex() const {
    // Built once from the current configuration children; holdsOwnResources is called before the
    // allocation, since from here on the node no longer owns nothing.
    if (!configurations_) {
        holdsOwnResources();
        configurations_ = std::make_unique<ConfigurationIndex>();
        configurations_->reserve(configurationCount_);
        for (XMLNode* n = firstChild(); n; n = n->nextSibling()) {
            ProjectElement* node = from(n);
            if (!node || !node->isConfiguration()) continue;
            ConfigurationEntry entry{{}, node, {}};
            fillEntry(entry);
            configurations_->push_back(std::move(entry));
        }
    }
    return *configurations_;
}

ProjectElement* ProjectElement::configuration(std::string_view name) const {
    // With zero configurations this returns at once, building no index; with duplicate names the
    // first entry in the index wins.
    if (configurationCount_ == 0) return nullptr;
    for (const auto& entry : configurationIndex())
        if (entry.name == name) return entry.node;
    return nullptr;
}

const std::vector<std::string>* ProjectElement::inheritedConfigurations(std::string_view name) const {
    if (configurationCount_ == 0) return nullptr;
    for (const auto& entry : configurationIndex())
        if (entry.name == name) return entry.inherited.empty() ? nullptr : &entry.inherited;
    return nullptr;
}

std::vector<ProjectElement*> ProjectElement::configurationChildren() const {
    std::vector<ProjectElement*> result;
    if (configurationCount_ == 0) return result;
    for (const auto& entry : configurationIndex()) result.push_back(entry.node);
    return result;
}

void ProjectElement::clearModified(bool stopAtImports) {
    modified_ = false;
    for (ProjectElement* c = firstChildNode(); c; c = c->nextSiblingNode()) {
        // An imported child is skipped whole: its own flag and everything below it stay as they
        // are.
        if (stopAtImports && c->imported()) continue;
        c->clearModified(stopAtImports);
    }
}

bool ProjectElement::subtreeModified() const {
    if (modified_) return true;
    for (ProjectElement* c = firstChildNode(); c; c = c->nextSiblingNode())
        if (!c->imported() && c->subtreeModified()) return true;
    return false;
}

ProjectElement::RootInfo& ProjectElement::rootInfo() {
    if (!root_) {
        holdsOwnResources();
        root_ = std::make_unique<RootInfo>();
    }
    return *root_;
}

const std::string& ProjectElement::filePath() const {
    return root_ ? root_->path : kEmpty;
}

void ProjectElement::setFileLocation(std::string path, int64_t time) {
    RootInfo& info = rootInfo();
    info.path = std::move(path);
    info.fileTime = time;
    info.hasLocation = true;
}

void ProjectElement::setFileTime(int64_t time) {
    rootInfo().fileTime = time;
}

const std::string& ProjectElement::importMacros() const {
    return root_ ? root_->importMacros : kEmpty;
}

void ProjectElement::setImportMacros(std::string macros) {
    rootInfo().importMacros = std::move(macros);
}

}  // namespace orrin
