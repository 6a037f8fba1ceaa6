// A node of a solution tree: solution, configuration, project, folder or
// file. A node is an XML element whose attributes are its properties, so a
// loaded file needs no copying into a separate map and attribute order is
// kept on save.
#pragma once

#include "xml/XMLElement.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

enum ProjectElementType : int {
    kUnknownElement = -1,  // an element of another tag, kept so that it is saved again
    kSolutionElement = 0,
    kConfigurationElement = 1,
    kProjectElement = 2,
    kFolderElement = 3,
    kFileElement = 4,
};

// The tag of a node type ("solution", ...) and the type of a tag.
const char* tagOfType(int type);
int typeOfTag(std::string_view tag);

class ProjectElement : public XMLElement {
public:
    static constexpr int kElementClass = 1;
    // See makeInArena: a node read from a file may go with its arena while
    // it holds nothing of its own.
    using ArenaReleasable = ProjectElement;

    explicit ProjectElement(int type);
    // A node for an element read from a file: the type comes from the tag.
    explicit ProjectElement(std::string tag);
    explicit ProjectElement(XMLName tag);
    ~ProjectElement() override;

    // The node behind an XML node, or null when it is not a project node.
    static ProjectElement* from(XMLNode* node) {
        return node && node->isElement() && node->asElement()->elementClass() == kElementClass
                   ? static_cast<ProjectElement*>(node)
                   : nullptr;
    }
    static const ProjectElement* from(const XMLNode* node) { return from(const_cast<XMLNode*>(node)); }

    int type() const { return type_; }
    bool isConfiguration() const { return type_ == kConfigurationElement; }

    // Properties.
    bool hasProperty(std::string_view name) const { return attributeValue(name) != nullptr; }
    // Null when absent.
    const XMLValue* findProperty(std::string_view name) const { return attributeValue(name); }
    // Empty when absent.
    std::string_view propertyValue(std::string_view name) const;
    std::span<const XMLAttribute> properties() const { return attributes(); }
    void setProperty(std::string_view name, std::string_view value);
    void removeProperty(std::string_view name);
    // Sets the property in this node's configuration child of that name,
    // creating the configuration as the last child when there is none.
    void setPropertyInConfiguration(std::string_view configuration, std::string_view name,
                                    std::string_view value);

    // The "Name" property when non-empty, else the last part of "file_name".
    std::string displayName() const;

    // Children.
    ProjectElement* addChild(std::unique_ptr<ProjectElement> child);
    ProjectElement* parentNode() const { return from(parent()); }
    ProjectElement* firstChildNode() const;
    ProjectElement* nextSiblingNode() const;

    // Configurations: the child of type configuration with that "Name".
    bool hasConfigurations() const { return configurationCount_ != 0; }
    ProjectElement* configuration(std::string_view name) const;
    // The configurations this node's configuration `name` inherits (from its
    // "inherited_configurations", split once when set); null when none.
    const std::vector<std::string>* inheritedConfigurations(std::string_view name) const;
    // Every configuration child, in the order they were added.
    std::vector<ProjectElement*> configurationChildren() const;

    // Marks a node made while a file is read: linking it into its parent
    // does not count as a change (a loaded tree is unmodified).
    void setBeingLoaded(bool loading) { beingLoaded_ = loading; }

    // Modified state.
    bool modified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }
    // Clears the flag in the whole subtree; with `stopAtImports` the subtrees
    // of imported roots keep theirs (their content lives in other files).
    void clearModified(bool stopAtImports = false);
    // True when this node or a node below it (within this file) is modified.
    bool subtreeModified() const;

    // The file this node is the root of.
    bool hasFileLocation() const { return root_ && root_->hasLocation; }
    const std::string& filePath() const;
    int64_t fileTime() const { return root_ ? root_->fileTime : -1; }
    void setFileLocation(std::string path, int64_t time);
    void setFileTime(int64_t time);

    // Imported roots: brought in by an "import" element.
    bool imported() const { return imported_; }
    void setImported(bool imported) { imported_ = imported; }
    bool canModify() const { return canModify_; }
    void setCanModify(bool canModify) { canModify_ = canModify; }
    // The "macros" text of the import element that brought this root in.
    const std::string& importMacros() const;
    void setImportMacros(std::string macros);

protected:
    void childLinked(XMLNode* child) override;
    void childUnlinking(XMLNode* child) override;

private:
    struct ConfigurationEntry {
        std::string name;
        ProjectElement* node;
        std::vector<std::string> inherited;
    };
    // Built on the first lookup and kept up to date from then on, so that
    // loading a tree costs no index work for nodes nobody asks about.
    using ConfigurationIndex = std::vector<ConfigurationEntry>;
    struct RootInfo {
        std::string path;
        int64_t fileTime = -1;
        bool hasLocation = false;
        std::string importMacros;
    };
    bool ownsNothing() const override;
    void configurationChanged(ProjectElement* configuration);
    static void fillEntry(ConfigurationEntry& entry);
    const ConfigurationIndex& configurationIndex() const;
    RootInfo& rootInfo();

    uint32_t configurationCount_ = 0;
    int8_t type_;
    // Packed with the type into the word after the count.
    bool modified_ : 1 = false;
    bool imported_ : 1 = false;
    bool canModify_ : 1 = true;
    bool beingLoaded_ : 1 = false;
    mutable std::unique_ptr<ConfigurationIndex> configurations_;
    std::unique_ptr<RootInfo> root_;
};

// Splits a ";"-separated list, dropping empty entries.
std::vector<std::string> splitList(std::string_view list);

}  // namespace orrin
