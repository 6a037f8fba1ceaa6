// Loads one solution file, with the files it imports, into a tree.
#pragma once

#include "project/MacroTable.h"
#include "project/ProjectElement.h"

#include <memory>
#include <string>

namespace orrin {

class ProjectSystem;
class ProjectLoadProgressInterface;

class SolutionLoader {
public:
    SolutionLoader(ProjectSystem& system, ProjectLoadProgressInterface* progress)
        : system_(system), progress_(progress) {}

    // Throws SolutionLoadError. Paths entered in the system's lists by a
    // failed load are the caller's to roll back.
    std::unique_ptr<ProjectElement> load(const std::string& fileName, const std::string& baseDirectory,
                                         const MacroMap* importMacros);

private:
    struct FileContext {
        std::string absolutePath;
        const MacroMap* macros;
    };
    std::string locate(const std::string& fileName, const std::string& baseDirectory);
    void runLoadCommands(const ProjectElement& root, const FileContext& file);
    void applyTemplatesFile(const ProjectElement& root, const FileContext& file);
    void buildChildren(ProjectElement& node, const FileContext& file);
    std::unique_ptr<ProjectElement> loadImport(const XMLElement& import, const FileContext& file);
    std::string expand(const std::string& text, const FileContext& file) const;
    void report(const std::string& text);

    ProjectSystem& system_;
    ProjectLoadProgressInterface* progress_;
};

// "/"-joined absolute form of a path with "." and ".." resolved lexically.
std::string absolutePath(const std::string& path);

}  // namespace orrin
