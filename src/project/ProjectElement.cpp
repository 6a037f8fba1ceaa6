#include "project/ProjectElement.h"

#include <algorithm>

namespace orrin {
namespace {

const char* const kTags[] = {"solution", "configuration", "project", "folder", "file"};
const std::string kEmpty;

}  // namespace

const char* tagOfType(int type) {
    return type >= 0 && type < int(std::size(kTags)) ? kTags[type] : "";
}

int typeOfTag(std::string_view tag) {
    for (int i = 0; i < int(std::size(kTags)); ++i)
        if (tag == kTags[i]) return i;
    return kUnknownElement;
}

std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) entries.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

ProjectElement::ProjectElement(int type) : XMLElement(tagOfType(type), kElementClass), type_(type) {}

ProjectElement::ProjectElement(std::string tag)
    : XMLElement(std::move(tag), kElementClass), type_(typeOfTag(tagName())) {}

ProjectElement::~ProjectElement() = default;

const std::string& ProjectElement::propertyValue(std::string_view name) const {
    const std::string* value = attributeValue(name);
    return value ? *value : kEmpty;
}

void ProjectElement::setProperty(std::string_view name, std::string_view value) {
    setAttribute(name, value);
    modified_ = true;
    if (isConfiguration() && (name == "Name" || name == "inherited_configurations")) {
        if (ProjectElement* p = parentNode()) p->configurationChanged(this);
    }
}

void ProjectElement::removeProperty(std::string_view name) {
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
        created->setProperty("Name", configurationName);
        config = addChild(std::move(created));
    }
    config->setProperty(name, value);
}

std::string ProjectElement::displayName() const {
    const std::string& name = propertyValue("Name");
    if (!name.empty()) return name;
    const std::string& fileName = propertyValue("file_name");
    size_t slash = fileName.find_last_of("/\\");
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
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
    if (!node || !node->isConfiguration()) {
        modified_ = true;
        return;
    }
    ConfigurationEntry entry{{}, node, {}};
    fillEntry(entry);
    configurations_.push_back(std::move(entry));
}

void ProjectElement::childUnlinking(XMLNode* child) {
    auto& list = configurations_;
    list.erase(std::remove_if(list.begin(), list.end(), [child](const auto& e) { return e.node == child; }),
               list.end());
}

void ProjectElement::configurationChanged(ProjectElement* configuration) {
    for (auto& entry : configurations_)
        if (entry.node == configuration) fillEntry(entry);
}

ProjectElement* ProjectElement::configuration(std::string_view name) const {
    for (const auto& entry : configurations_)
        if (entry.name == name) return entry.node;
    return nullptr;
}

const std::vector<std::string>* ProjectElement::inheritedConfigurations(std::string_view name) const {
    for (const auto& entry : configurations_)
        if (entry.name == name) return entry.inherited.empty() ? nullptr : &entry.inherited;
    return nullptr;
}

std::vector<ProjectElement*> ProjectElement::configurationChildren() const {
    std::vector<ProjectElement*> result;
    for (const auto& entry : configurations_) result.push_back(entry.node);
    return result;
}

void ProjectElement::clearModified(bool stopAtImports) {
    modified_ = false;
    for (ProjectElement* c = firstChildNode(); c; c = c->nextSiblingNode()) {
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
    if (!root_) root_ = std::make_unique<RootInfo>();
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
