// The property classes and build-macro classes every project system knows.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orrin {

class PropertyClass;

struct StandardProperties {
    // Every standard property class; "project_type" lists `projectTypes`.
    static std::vector<std::unique_ptr<PropertyClass>> create(const std::vector<std::string>& projectTypes);
    // The variants of classes whose category and default differ for library projects.
    static std::vector<std::unique_ptr<PropertyClass>> createLibraryVariants();
    // A class for each build macro, with its description.
    static std::vector<std::unique_ptr<PropertyClass>> createMacroClasses();
    // "build_output_directory" → "Build Output Directory".
    static std::string displayNameOf(const std::string& name);
};

}  // namespace orrin
