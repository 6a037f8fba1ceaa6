// Effective property values: a lookup walks from a node to the root and, at
// each node with configuration children, tries the requested configuration,
// the configurations it inherits and "Common". A list property collects the
// values of every level; any other property takes the first value found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class ProjectElement;
class PropertyClass;

struct PropertyContribution {
    std::string configuration;             // the configuration the value was taken from; empty
                                           // for a property of the node itself
    const ProjectElement* node = nullptr;  // the node whose configuration child (or element) held it
    std::string value;
    bool isDefault = false;  // no node had a value: the class default applies
};
using PropertyTrace = std::vector<PropertyContribution>;

struct ListOptions {
    std::string prefix;       // put before each entry (e.g. "-I")
    bool quote = false;       // put each entry in double quotes
    bool quoteAware = false;  // a ";" between double quotes does not split
};

class PropertyLookup {
public:
    static std::string value(const ProjectElement& node, const PropertyClass& cls,
                             std::string_view configuration, PropertyTrace* trace = nullptr);
    static std::vector<std::string> list(const ProjectElement& node, const PropertyClass& cls,
                                         std::string_view configuration, const ListOptions& options);
    // The inherited-configuration list for `configuration` of the nearest
    // node, from the node's solution upwards, that has a non-empty one.
    static const std::vector<std::string>* inheritedConfigurations(const ProjectElement& node,
                                                                   std::string_view configuration);
    // Splits at ";" dropping empty entries; with `quoteAware`, not inside "...".
    static std::vector<std::string> splitValue(std::string_view value, bool quoteAware);
};

}  // namespace orrin
