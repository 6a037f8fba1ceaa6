// Loads one solution file, with the files it imports, into a tree.
#pragma once

#include "project/MacroTable.h"
#include "project/ProjectElement.h"
#include "xml/XMLReader.h"

#include <memory>
#include <string>

namespace orrin {

class ProjectSystem;
class ProjectLoadProgressInterface;

class SolutionLoader {
public:
    SolutionLoader(ProjectSystem& system, ProjectLoadProgressInterface* progress)
        : system_(system), progress_(progress) {}

    // Levels of nesting in a whole loaded tree, imported files included:
    // every walk over the tree may recurse this deep, so a chain of imports
    // cannot add up to more than one file may nest on its own.
    static constexpr int kMaxTreeDepth = XMLReader::kMaxDepth;

    // Throws SolutionLoadError. Paths entered in the system's lists by a
    // failed load are the caller's to roll back.
    std::unique_ptr<ProjectElement> load(const std::string& fileName, const std::string& baseDirectory,
                                         const MacroMap* importMacros) {
        return load(fileName, baseDirectory, importMacros, 1);
    }

private:
    struct FileContext {
        std::string fileName;  // as given
        std::string absolutePath;
        const MacroMap* macros;
        int rootDepth;  // the level of the file's root in the whole tree (1 at the top)
    };
    std::unique_ptr<ProjectElement> load(const std::string& fileName, const std::string& baseDirectory,
                                         const MacroMap* importMacros, int rootDepth);
    [[noreturn]] static void failTooDeep(const FileContext& file);
    std::string locate(const std::string& fileName, const std::string& baseDirectory);
    void runLoadCommands(const ProjectElement& root, const FileContext& file);
    void applyTemplatesFile(const ProjectElement& root, const FileContext& file);
    // `depth` is the level of `node` in the whole tree.
    void buildChildren(ProjectElement& node, const FileContext& file, int depth);
    std::unique_ptr<ProjectElement> loadImport(const XMLElement& import, const FileContext& file, int depth);
    std::string expand(const std::string& text, const FileContext& file) const;
    void report(const std::string& text);

    ProjectSystem& system_;
    ProjectLoadProgressInterface* progress_;
};

// "/"-joined absolute form of a path with "." and ".." resolved lexically.
std::string absolutePath(const std::string& path);

}  // namespace orrin
