/*
 * Holds the property classes, macros and loaded solution trees, and runs loading, property lookup,
 * saving and closing. The constructor registers the standard classes, keeps library-only variants
 * apart and installs an import preprocessor. propertyValue picks a class, swapping in a variant by
 * the project's type, and hands the lookup to PropertyLookup. loadSolution runs SolutionLoader and
 * then loadPropertyGroups, which may register more classes, and keeps the root in solutions_.
 * loadedPaths_, templateNodes_ and dynamicFolders_ grow during a load and are cut back on failure
 * or by closeSolution.
 */
#include "project/ProjectSystem.h"

#include "base/FileUtil.h"
#include "project/ProjectMacros.h"
#include "project/ProjectSystemXMLPP2.h"
#include "project/PropertyGroups.h"
#include "project/SolutionLoader.h"
#include "project/SolutionWriter.h"
#include "project/StandardProperties.h"
#include "xml/XMLElement.h"

#include <unistd.h>
#include <algorithm>

namespace orrin {
namespace {

// The install directory: the parent of the directory holding the running
// program (…/bin/orrin → …).
std::string installDirectory() {
    char buffer[4096];
    // readlink adds no terminator, so the returned byte count sizes the string; if it fails,
    // "/usr" is used as the install directory.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "/usr";
    std::string exe(buffer, size_t(n));
    return directoryOf(directoryOf(exe));
}

// Whether looking `name` up for `project` in configuration "Common" can
// meet a value anywhere: on the project itself, in a "Common" configuration
// of it, or in one of its ancestors'. The project's own configurations are
// scanned rather than looked up, so that asking about every project of a
// freshly loaded tree builds no configuration index in it: an index is
// memory of the node's own, and a tree holding one can no longer be released
// with its arena in one step.
bool mayHaveCommonValue(const ProjectElement& project, std::string_view name) {
    // Errs toward true: a hit still goes through the full lookup, while false lets the caller skip
    // the project.
    if (project.hasProperty(name)) return true;
    for (ProjectElement* c = project.firstChildNode(); c; c = c->nextSiblingNode())
        if (c->isConfiguration() && c->hasProperty(name) && c->propertyValue("Name") == "Common") return true;
    // Ancestors are asked through configuration(), which may build their index; only the project's
    // own index is avoided.
    for (const ProjectElement* y = project.parentNode(); y; y = y->parentNode())
        if (const ProjectElement* common = y->configuration("Common"); common && common->hasProperty(name))
            return true;
    return false;
}

template <typename T>
void truncate(std::vector<T>& list, size_t size) {
    // Only shrinks: used to drop entries appended after a recorded size.
    if (list.size() > size) list.resize(size);
}

bool within(const ProjectElement* node, const ProjectElement* root) {
    // A node counts as within itself; the walk climbs project parents to the top.
    for (; node; node = node->parentNode())
        if (node == root) return true;
    return false;
}

}  // namespace

ProjectSystem::ProjectSystem(std::vector<std::string> projectTypes) : projectTypes_(std::move(projectTypes)) {
    for (auto& cls : StandardProperties::create(projectTypes_)) registerPropertyClass(std::move(cls));
    for (auto& cls : StandardProperties::createLibraryVariants()) {
        std::string name = cls->name();
        libraryClasses_[name] = std::move(cls);
    }
    macroClasses_ = StandardProperties::createMacroClasses();
    // The lambda keeps this, so it must not outlive the system; each message from an imported file
    // becomes a load warning prefixed with that file's path.
    importPreprocessor_ = [this](XMLDocument& document, const MacroMap& definitions,
                                 const std::string& filePath) {
        for (const auto& message :
             ProjectSystemXMLPP2::processImport(document, definitions, filePath, &macros_))
            reportLoadWarning(filePath + ": " + message.text);
    };
}

void ProjectSystem::registerPropertyClass(std::unique_ptr<PropertyClass> cls) {
    std::string name = cls->name();
    // A class of the same name replaces the earlier one, so a property group named like an
    // existing class takes its place.
    classes_[name] = std::move(cls);
}

void ProjectSystem::registerPropertyClasses(const XMLElement& definitions) {
    for (XMLElement* e = definitions.firstChildElement(); e; e = e->nextSiblingElement())
        registerPropertyClass(PropertyClass::fromXML(*e));
}

const PropertyClass* ProjectSystem::propertyClass(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

const PropertyClass* ProjectSystem::propertyClass(std::string_view name, std::string_view projectType) const {
    // Only the "Library" type has variants; any other type, or a name without a variant, gets the
    // general class.
    if (projectType == "Library") {
        auto it = libraryClasses_.find(name);
        if (it != libraryClasses_.end()) return it->second.get();
    }
    return propertyClass(name);
}

std::vector<const PropertyClass*> ProjectSystem::propertyClasses() const {
    std::vector<const PropertyClass*> list;
    for (const auto& [name, cls] : classes_) list.push_back(cls.get());
    // Sorted by name so the list has a fixed order whatever the map's.
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    return list;
}

std::string ProjectSystem::propertyValue(const ProjectElement& node, std::string_view name,
                                         std::string_view configuration, PropertyTrace* trace) const {
    const PropertyClass* cls = propertyClass(name);
    // An unknown name is an error, not an empty value.
    if (!cls) throw HException("unknown property " + std::string(name));
    if (const ProjectElement* project = projectOf(node)) {
        // The project's type picks the variant of classes that have one.
        if (libraryClasses_.count(name)) {
            const PropertyClass* typeClass = propertyClass("project_type");
            cls = propertyClass(name, PropertyLookup::value(*project, *typeClass, configuration));
        }
    }
    return PropertyLookup::value(node, *cls, configuration, trace);
}

MacroMap ProjectSystem::projectMacros(const ProjectElement& node, std::string_view configuration) const {
    MacroMap macros;
    parseMacroDefinitions(propertyValue(node, "macros", configuration), macros);
    return macros;
}

ProjectElement* ProjectSystem::findNode(ProjectElement& root, std::string_view path) {
    ProjectElement* node = &root;
    // Segments are split on '/', with empty ones skipped, so "/src//main.cpp" finds the same node
    // as "src/main.cpp" and an empty path returns the root. Configuration children never match,
    // and among same-named siblings the first wins.
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        ProjectElement* next = nullptr;
        for (ProjectElement* c = node->firstChildNode(); c && !next; c = c->nextSiblingNode())
            if (!c->isConfiguration() && c->displayName() == name) next = c;
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

const ProjectElement* ProjectSystem::projectOf(const ProjectElement& node) {
    // The node itself counts, so a project node is its own project.
    for (const ProjectElement* n = &node; n; n = n->parentNode())
        if (n->type() == kProjectElement) return n;
    return nullptr;
}

ProjectSystem::~ProjectSystem() = default;

std::vector<std::string> ProjectSystem::standardProjectTypes() {
    return {"Executable", "Library", "Object file", "Staging", "Combining", "Externally Built Executable"};
}

ProjectElement* ProjectSystem::loadSolution(const std::string& fileName, const std::string& baseDirectory,
                                            ProjectLoadProgressInterface* progress,
                                            const MacroMap* importMacros) {
    // A failed load leaves no trace: otherwise the file could never be
    // loaded again ("already loaded") and the lists would point at freed nodes.
    const size_t loadedCount = loadedPaths_.size();
    const size_t templateCount = templateNodes_.size();
    const size_t dynamicCount = dynamicFolders_.size();
    // Warnings belong to the latest load only; setting loadProgress_ lets reportLoadWarning
    // forward them to the caller during this load.
    loadWarnings_.clear();
    loadProgress_ = progress;
    std::unique_ptr<ProjectElement> root;
    try {
        root = SolutionLoader(*this, progress).load(fileName, baseDirectory, importMacros);
        loadPropertyGroups(*root);
    } catch (...) {
        // The lists are cut back to their sizes from before the load, dropping entries added for
        // the failed tree, and the exception is rethrown unchanged.
        truncate(loadedPaths_, loadedCount);
        truncate(templateNodes_, templateCount);
        truncate(dynamicFolders_, dynamicCount);
        importedRoots_.clear();
        loadProgress_ = nullptr;
        throw;
    }
    // importedRoots_ is cleared on both paths, so it holds entries only while a load runs.
    importedRoots_.clear();
    loadProgress_ = nullptr;
    solutions_.push_back(std::move(root));
    return solutions_.back().get();
}

void ProjectSystem::reportLoadWarning(const std::string& text) {
    loadWarnings_.push_back(text);
    if (loadProgress_) loadProgress_->warning(text);
}

void ProjectSystem::loadPropertyGroups(ProjectElement& root) {
    // Without a default, a project names a groups file only when a node on
    // its lookup path carries the property (most projects do not).
    const PropertyClass* groupsClass = propertyClass("property_groups_file_path");
    // The shortcut applies only when the class exists and has no default; with a default a project
    // may get a path even when no node carries the property.
    const bool noDefault = groupsClass && groupsClass->defaultValue().empty();
    std::vector<ProjectElement*> pending{&root};
    while (!pending.empty()) {
        ProjectElement* node = pending.back();
        pending.pop_back();
        for (ProjectElement* c = node->firstChildNode(); c; c = c->nextSiblingNode())
            if (c->type() == kSolutionElement || c->type() == kProjectElement) pending.push_back(c);
        if (node->type() != kProjectElement) continue;
        if (noDefault && !mayHaveCommonValue(*node, "property_groups_file_path")) continue;
        std::string path = propertyValue(*node, "property_groups_file_path", "Common");
        if (path.empty()) continue;
        // A project-relative file name, macros expanded.
        MacroMap macros;
        try {
            // Macros are built for "Common" too; a failing expansion only warns and skips this
            // project, with the path in the warning cut to 200 characters.
            macros = ProjectMacros::forNode(*this, *node, "Common");
            path = macros_.expand(path, &macros);
        } catch (const MacroExpansionError& e) {
            reportLoadWarning("property groups file " + path.substr(0, 200) + ": " + e.what());
            continue;
        }
        if (path.empty()) continue;
        // A relative path is taken against ProjectDir; when that macro is absent the map gives an
        // empty string.
        if (path[0] != '/') path = joinPath(macros["ProjectDir"], path);
        ProjectSystemXMLPP2 processor(&macros_);
        try {
            // Values keep their macros: they are expanded where they are used.
            processor.loadAndProcess(path, macros, false);
        } catch (const std::exception& e) {
            reportLoadWarning("property groups file " + path + ": " + e.what());
            continue;
        }
        // Messages are reported before the check below, so a partial file still shows its problems
        // while registering nothing.
        for (const auto& message : processor.messages()) reportLoadWarning(path + ": " + message.text);
        if (!processor.root() || processor.stoppedAtLimit()) continue;  // only part of the groups
        // Unnamed groups are dropped; named ones replace any class of the same name.
        for (auto& group : PropertyValueGroupClass::groupsIn(*processor.root()))
            if (!group->name().empty()) registerPropertyClass(std::move(group));
    }
}

std::vector<std::string> ProjectSystem::environmentOverlay(const ProjectElement& node) const {
    const ProjectElement* root = &node;
    while (root->parentNode()) root = root->parentNode();
    std::vector<std::string> entries;
    // Read from the top of the tree in "Common": "PATH=/opt/bin" is kept, while "=x" and an entry
    // without '=' are dropped.
    for (auto& entry : splitList(propertyValue(*root, "environment_variables", "Common"))) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos && eq != 0) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> ProjectSystem::configurationNames(const ProjectElement& node) {
    // Every configuration the tree has values for, not only those its
    // solutions declare: a project may carry one of its own.
    const ProjectElement* root = &node;
    while (root->parentNode()) root = root->parentNode();
    // "Common" always comes first; other names follow in depth-first tree order with duplicates
    // dropped, so a "Debug" under the solution and another under a project give one entry.
    std::vector<std::string> names{"Common"};
    std::vector<const ProjectElement*> pending{root};
    while (!pending.empty()) {
        const ProjectElement* n = pending.back();
        pending.pop_back();
        std::vector<const ProjectElement*> children;
        for (const ProjectElement* c = n->firstChildNode(); c; c = c->nextSiblingNode()) {
            if (!c->isConfiguration()) {
                children.push_back(c);
                continue;
            }
            std::string name(c->propertyValue("Name"));
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
        // Children are pushed in reverse so the first child is popped next, keeping document
        // order; configuration nodes are not descended into.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return names;
}

void ProjectSystem::checkConfiguration(const ProjectElement& node, std::string_view configuration) {
    const std::vector<std::string> names = configurationNames(node);
    if (std::find(names.begin(), names.end(), configuration) != names.end()) return;
    std::string known;
    // The error lists the known names joined by commas, such as "(known: Common, Debug)".
    for (const auto& name : names) known += (known.empty() ? "" : ", ") + name;
    throw HException("unknown configuration \"" + std::string(configuration) + "\" (known: " + known + ")");
}

bool ProjectSystem::saveSolution(ProjectElement& root, const std::string& path) {
    // A root without "target" is stamped with kTargetFamily before the text is made, so the saved
    // file carries it.
    if (!root.hasProperty("target")) root.setProperty("target", std::to_string(kTargetFamily));
    const std::string target = path.empty() ? root.filePath() : absolutePath(path);
    // The text is made once, so each retry writes the same text.
    const std::string text = SolutionWriter::text(root);
    while (true) {
        std::string message;
        if (target.empty()) {
            message = "couldn't write " + target;
        } else {
            try {
                writeFileAtomic(target, text);
                // On success the root records the written path and its modification time; flags
                // are cleared except under imported roots, whose content lives in other files.
                root.setFileLocation(target, fileModificationTime(target));
                root.clearModified(true);
                return true;
            } catch (const HException&) {
                message = "couldn't write " + target;
            }
        }
        // Without a handler a failure throws; a handler answering false ends the save with false,
        // and true loops to write again.
        if (!saveErrorHandler_) throw SolutionSaveError(message);
        if (!saveErrorHandler_->retry(target, message)) return false;
    }
}

void ProjectSystem::closeSolution(ProjectElement* root) {
    auto it =
        std::find_if(solutions_.begin(), solutions_.end(), [root](const auto& s) { return s.get() == root; });
    // A root not held here is ignored.
    if (it == solutions_.end()) return;
    // Forget every file of the tree (the root's and those it imports).
    std::vector<std::string> paths;
    std::vector<const ProjectElement*> pending{root};
    while (!pending.empty()) {
        const ProjectElement* node = pending.back();
        pending.pop_back();
        if (node->hasFileLocation()) paths.push_back(node->filePath());
        // File nodes are not pushed, so only non-file nodes are checked for file locations.
        for (ProjectElement* c = node->firstChildNode(); c; c = c->nextSiblingNode())
            if (c->type() != kFileElement) pending.push_back(c);
    }
    std::erase_if(loadedPaths_, [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), p) != paths.end();
    });
    // Template and folder entries are removed while the tree still exists, since within() walks
    // their parents; erasing the solution afterwards frees the tree.
    std::erase_if(templateNodes_, [root](const ProjectElement* n) { return within(n, root); });
    std::erase_if(dynamicFolders_, [root](const ProjectElement* n) { return within(n, root); });
    solutions_.erase(it);
}

StandardProjectSystem::StandardProjectSystem() : StandardProjectSystem(standardProjectTypes()) {}

StandardProjectSystem::StandardProjectSystem(std::vector<std::string> projectTypes)
    : ProjectSystem(std::move(projectTypes)) {
    // Host macros are based on the directory above the one holding the running program.
    macros().defineHostSystemMacros(installDirectory());
}

}  // namespace orrin
