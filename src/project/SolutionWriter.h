// Turns a solution tree back into its project file.
#pragma once

#include <string>

namespace orrin {

class ProjectElement;

class SolutionWriter {
public:
    static constexpr int kIndentWidth = 2;
    static constexpr int kMaxLineWidth = 75;

    // The file text of the solution rooted at `root`. Imported solutions
    // below it become "import" elements; their content stays in their files.
    static std::string text(const ProjectElement& root);
};

}  // namespace orrin
