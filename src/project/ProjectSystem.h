// The system that owns loaded solutions: it loads and saves solution files,
// keeps the lists that loading builds (loaded paths, template nodes, dynamic
// folders, the templates file) and the macro table.
#pragma once

#include "project/MacroTable.h"
#include "project/ProjectElement.h"
#include "project/ProjectErrors.h"
#include "project/PropertyClass.h"
#include "project/PropertyLookup.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

class XMLDocument;

class ProjectSystem {
public:
    // The target-family number written as "target" on save.
    static constexpr int kTargetFamily = 20;
    // The DOCTYPE name of solution files.
    static constexpr const char* kDoctype = "Orrin_Project_File";

    // `projectTypes` is the value list of the "project_type" property.
    explicit ProjectSystem(std::vector<std::string> projectTypes);
    virtual ~ProjectSystem();
    ProjectSystem(const ProjectSystem&) = delete;
    ProjectSystem& operator=(const ProjectSystem&) = delete;

    const std::vector<std::string>& projectTypes() const { return projectTypes_; }
    MacroTable& macros() { return macros_; }
    const MacroTable& macros() const { return macros_; }

    // Loads a solution file (absolute, or relative to `baseDirectory`) and
    // keeps the tree until closeSolution. `importMacros`, when given, are the
    // macros of the import that names the file. Throws SolutionLoadError.
    ProjectElement* loadSolution(const std::string& fileName, const std::string& baseDirectory = {},
                                 ProjectLoadProgressInterface* progress = nullptr,
                                 const MacroMap* importMacros = nullptr);
    // Saves a root to its file (or to `path`, which then becomes its file).
    // Returns false when the save failed and the save-error handler declined
    // to retry; throws SolutionSaveError when there is no handler.
    bool saveSolution(ProjectElement& root, const std::string& path = {});
    // Forgets a loaded solution and destroys its tree.
    void closeSolution(ProjectElement* root);

    // Whether loading runs a solution's "load_command" (default: yes). Tools
    // that only inspect a solution turn it off, so that looking at a file
    // from elsewhere cannot run its commands.
    void setRunLoadCommands(bool run) { runLoadCommands_ = run; }
    bool runLoadCommands() const { return runLoadCommands_; }
    // The warnings of the last load (also sent to its progress receiver).
    const std::vector<std::string>& loadWarnings() const { return loadWarnings_; }

    const std::vector<std::unique_ptr<ProjectElement>>& solutions() const { return solutions_; }
    const std::vector<std::string>& loadedSolutionPaths() const { return loadedPaths_; }
    const std::vector<ProjectElement*>& templateNodes() const { return templateNodes_; }
    const std::vector<ProjectElement*>& dynamicFolders() const { return dynamicFolders_; }
    const std::string& templatesFile() const { return templatesFile_; }
    void setTemplatesFile(std::string path) { templatesFile_ = std::move(path); }

    void setFileNotFoundHandler(ProjectFileNotFoundErrorHandler* h) { fileNotFoundHandler_ = h; }
    void setTemplateNotFoundHandler(TemplateNotFoundErrorHandler* h) { templateNotFoundHandler_ = h; }
    void setSaveErrorHandler(ProjectFileSaveErrorHandler* h) { saveErrorHandler_ = h; }
    ProjectFileNotFoundErrorHandler* fileNotFoundHandler() const { return fileNotFoundHandler_; }
    TemplateNotFoundErrorHandler* templateNotFoundHandler() const { return templateNotFoundHandler_; }

    // Runs over the document of an imported file whose import carries
    // "macros", before the document is checked and turned into a tree; it
    // gets the global macros plus the import's macros. Reports errors through
    // the document's error operation. `filePath` is the imported file (base
    // of relative include names). By default the template preprocessor runs.
    using ImportPreprocessor =
        std::function<void(XMLDocument& document, const MacroMap& definitions, const std::string& filePath)>;
    void setImportPreprocessor(ImportPreprocessor preprocessor) {
        importPreprocessor_ = std::move(preprocessor);
    }
    void setImportPreprocessor(std::function<void(XMLDocument&, const MacroMap&)> preprocessor) {
        importPreprocessor_ = [p = std::move(preprocessor)](XMLDocument& d, const MacroMap& m,
                                                            const std::string&) {
            if (p) p(d, m);
        };
    }
    const ImportPreprocessor& importPreprocessor() const { return importPreprocessor_; }

    static std::vector<std::string> standardProjectTypes();

    // Property classes. Registering a name again replaces its class.
    void registerPropertyClass(std::unique_ptr<PropertyClass> cls);
    // Registers a class for each child element of `definitions` (see
    // PropertyClass::fromXML); throws HException on a bad definition.
    void registerPropertyClasses(const XMLElement& definitions);
    // Null for an unknown name.
    const PropertyClass* propertyClass(std::string_view name) const;
    // The class as it applies to a project of that type (library projects
    // have their own output-file default).
    const PropertyClass* propertyClass(std::string_view name, std::string_view projectType) const;
    std::vector<const PropertyClass*> propertyClasses() const;
    const std::vector<std::unique_ptr<PropertyClass>>& macroClasses() const { return macroClasses_; }

    // The effective value of a property for a node in a configuration.
    std::string propertyValue(const ProjectElement& node, const PropertyClass& cls,
                              std::string_view configuration, PropertyTrace* trace = nullptr) const {
        return PropertyLookup::value(node, cls, configuration, trace);
    }
    // The same by name; throws HException "unknown property <name>".
    std::string propertyValue(const ProjectElement& node, std::string_view name,
                              std::string_view configuration, PropertyTrace* trace = nullptr) const;
    std::vector<std::string> propertyValueList(const ProjectElement& node, const PropertyClass& cls,
                                               std::string_view configuration,
                                               const ListOptions& options) const {
        return PropertyLookup::list(node, cls, configuration, options);
    }
    // The solution's "environment_variables" (configuration "Common") as
    // NAME=VALUE entries, for the environment of the programs run for the
    // solution holding `node` (ProcessOptions::extraEnvironment). The
    // process's own environment is never changed.
    std::vector<std::string> environmentOverlay(const ProjectElement& node) const;
    // "Common" and every configuration named in the tree holding `node`, in
    // document order.
    static std::vector<std::string> configurationNames(const ProjectElement& node);
    // Throws HException "unknown configuration "X" (known: Common, Debug, ...)"
    // when `configuration` is not one of configurationNames(node).
    static void checkConfiguration(const ProjectElement& node, std::string_view configuration);

    // The project macros of a node: its effective "macros" list as a map.
    MacroMap projectMacros(const ProjectElement& node, std::string_view configuration) const;

    // The node at a "/"-separated path of display names below `root` ("" or
    // "/" is the root itself); null when there is none.
    static ProjectElement* findNode(ProjectElement& root, std::string_view path);
    // The nearest node of type project at or above `node`, or null.
    static const ProjectElement* projectOf(const ProjectElement& node);

private:
    friend class SolutionLoader;
    void reportLoadWarning(const std::string& text);
    // Registers the groups of every project's "property_groups_file_path".
    void loadPropertyGroups(ProjectElement& root);

    std::vector<std::string> projectTypes_;
    MacroTable macros_;
    std::unordered_map<std::string, std::unique_ptr<PropertyClass>, StringHash, std::equal_to<>> classes_;
    std::unordered_map<std::string, std::unique_ptr<PropertyClass>, StringHash, std::equal_to<>>
        libraryClasses_;
    std::vector<std::unique_ptr<PropertyClass>> macroClasses_;
    std::vector<std::unique_ptr<ProjectElement>> solutions_;
    std::vector<std::string> loadedPaths_;
    std::vector<ProjectElement*> importedRoots_;
    std::vector<ProjectElement*> templateNodes_;
    std::vector<ProjectElement*> dynamicFolders_;
    std::string templatesFile_;
    ProjectFileNotFoundErrorHandler* fileNotFoundHandler_ = nullptr;
    TemplateNotFoundErrorHandler* templateNotFoundHandler_ = nullptr;
    ProjectFileSaveErrorHandler* saveErrorHandler_ = nullptr;
    ImportPreprocessor importPreprocessor_;
    bool runLoadCommands_ = true;
    std::vector<std::string> loadWarnings_;
    ProjectLoadProgressInterface* loadProgress_ = nullptr;  // during a load
};

// The project system of this environment: the standard project types and
// the system macros of this host.
class StandardProjectSystem : public ProjectSystem {
public:
    StandardProjectSystem();
    explicit StandardProjectSystem(std::vector<std::string> projectTypes);
};

}  // namespace orrin
