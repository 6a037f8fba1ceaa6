/*
 * Implements the editing objects: `value` and `isSet` read the node's own configuration child,
 * `effectiveValue` asks `PropertyLookup`, and `setValue` writes and then calls the
 * `applySideEffects` hook. `create` chooses the subclass by the property's exact name. Of the
 * subclasses shown, only the public-configurations class overrides the hook, and the
 * private-configurations class inherits that override.
 */
#include "project/PropertyValue.h"

#include "project/ProjectElement.h"
#include "project/PropertyClass.h"
#include "project/PropertyLookup.h"

namespace orrin {

std::string PropertyValue::value() const {
    // The node may have no child for this configuration. Then the value is empty and `isSet` is
    // false.
    const ProjectElement* config = node_.configuration(configuration_);
    return config ? std::string(config->propertyValue(class_.name())) : std::string();
}

bool PropertyValue::isSet() const {
    const ProjectElement* config = node_.configuration(configuration_);
    return config && config->hasProperty(class_.name());
}

std::string PropertyValue::effectiveValue() const {
    return PropertyLookup::value(node_, class_, configuration_);
}

void PropertyValue::setValue(std::string_view value) {
    // Writing must come first, because a hook such as the public-configurations one reads
    // `value()` back.
    node_.setPropertyInConfiguration(configuration_, class_.name(), value);
    applySideEffects();
}

// Names not matched below get a plain `ProjectPropertyValue` with no side effects.
std::unique_ptr<PropertyValue> PropertyValue::create(ProjectElement& node, std::string configuration,
                                                     const PropertyClass& cls) {
    const std::string& name = cls.name();
    if (name == "project_directory")
        return std::make_unique<ProjectDirectoryProjectPropertyValue>(node, std::move(configuration), cls);
    if (name == "macros")
        return std::make_unique<ProjectMacrosProjectPropertyValue>(node, std::move(configuration), cls);
    if (name == "inherited_configurations")
        return std::make_unique<InheritedConfigurationsProjectPropertyValue>(node, std::move(configuration),
                                                                             cls);
    if (name == "public_configurations")
        return std::make_unique<PublicConfigurationsProjectPropertyValue>(node, std::move(configuration),
                                                                          cls);
    if (name == "private_configurations")
        return std::make_unique<PrivateConfigurationsProjectPropertyValue>(node, std::move(configuration),
                                                                           cls);
    return std::make_unique<ProjectPropertyValue>(node, std::move(configuration), cls);
}

void PublicConfigurationsProjectPropertyValue::applySideEffects() {
    // The walk goes from the node up to the nearest solution element. If there is none, nothing is
    // created.
    ProjectElement* solution = &node();
    while (solution && solution->type() != kSolutionElement) solution = solution->parentNode();
    if (!solution) return;
    for (const auto& name : splitList(value())) {
        // Configurations that already exist are left as they are, so "Debug;Flash Release" adds
        // only "Flash Release".
        if (solution->configuration(name)) continue;
        auto config = std::make_unique<ProjectElement>(kConfigurationElement);
        config->setProperty("Name", name);
        // A new configuration is a child element whose own `Name` property gives its name.
        solution->addChild(std::move(config));
    }
}

}  // namespace orrin
