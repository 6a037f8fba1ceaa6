/*
 * Builds the macro map for a node in one configuration. Configuration is always set. The Solution
 * macros come from the root's file location, and the project macros are added when the node lies
 * in a project. Last come the parsed "macros" property values, which never override an entry
 * already set.
 */
#include "project/ProjectMacros.h"

#include "base/FileUtil.h"
#include "project/ProjectSystem.h"
#include "project/SolutionLoader.h"

namespace orrin {

MacroMap ProjectMacros::forNode(const ProjectSystem& system, const ProjectElement& node,
                                std::string_view configuration) {
    MacroMap macros;
    macros["Configuration"] = std::string(configuration);

    const ProjectElement* top = &node;
    while (top->parentNode()) top = top->parentNode();
    if (top->hasFileLocation()) {
        const std::string& path = top->filePath();
        std::string fileName = fileNameOf(path);
        // For "/w/app.sln" this gives SolutionName "app" and SolutionExt "sln"; with no dot the
        // name is whole and the extension empty.
        size_t dot = fileName.rfind('.');
        macros["SolutionPath"] = path;
        macros["SolutionDir"] = directoryOf(path);
        macros["SolutionFileName"] = fileName;
        macros["SolutionName"] = dot == std::string::npos ? fileName : fileName.substr(0, dot);
        macros["SolutionExt"] = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    }

    if (const ProjectElement* project = ProjectSystem::projectOf(node)) {
        macros["ProjectName"] = project->displayName();
        macros["ProjectNodeName"] = node.displayName();
        // The directory may use the macros gathered so far; an empty result falls back to
        // SolutionDir, and a relative one is made absolute against it.
        std::string directory = system.macros().expand(
            system.propertyValue(*project, "project_directory", configuration), &macros);
        std::string base = macros.count("SolutionDir") ? macros["SolutionDir"] : std::string();
        macros["ProjectDir"] =
            directory.empty() ? base : absolutePath(base.empty() ? directory : joinPath(base, directory));
    }

    // Project macros add to these; they do not replace what the tree defines.
    MacroMap project = system.projectMacros(node, configuration);
    for (auto& [name, value] : project) macros.emplace(name, std::move(value));
    return macros;
}

}  // namespace orrin
