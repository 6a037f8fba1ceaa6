// The build macros that follow from the solution and project alone
// (Configuration, ProjectName, ProjectDir, Solution…), plus the project
// macros of the node's "macros" property. The build engine adds the macros
// of the file and command at hand.
#pragma once

#include "project/MacroTable.h"

#include <string_view>

namespace orrin {

class ProjectElement;
class ProjectSystem;

struct ProjectMacros {
    // `node` is a project or a node inside one (or the solution itself).
    static MacroMap forNode(const ProjectSystem& system, const ProjectElement& node,
                            std::string_view configuration);
};

}  // namespace orrin
