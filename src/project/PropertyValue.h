// Editing objects for one property of one node in one configuration. The
// structural properties have their own classes for their side effects.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orrin {

class ProjectElement;
class PropertyClass;

class PropertyValue {
public:
    PropertyValue(ProjectElement& node, std::string configuration, const PropertyClass& cls)
        : node_(node), configuration_(std::move(configuration)), class_(cls) {}
    virtual ~PropertyValue() = default;

    // The value set at this node in this configuration (empty when none).
    std::string value() const;
    bool isSet() const;
    // The value the node would have without a value of its own here.
    std::string effectiveValue() const;
    // Sets the value in the node's configuration child (created when missing).
    void setValue(std::string_view value);

    ProjectElement& node() const { return node_; }
    const std::string& configuration() const { return configuration_; }
    const PropertyClass& propertyClass() const { return class_; }

    // The editing object for a property: the special classes for
    // "project_directory", "macros", "inherited_configurations",
    // "public_configurations" and "private_configurations".
    static std::unique_ptr<PropertyValue> create(ProjectElement& node, std::string configuration,
                                                 const PropertyClass& cls);

protected:
    virtual void applySideEffects() {}

private:
    ProjectElement& node_;
    std::string configuration_;
    const PropertyClass& class_;
};

class ProjectPropertyValue : public PropertyValue {
public:
    using PropertyValue::PropertyValue;
};

class ProjectDirectoryProjectPropertyValue : public ProjectPropertyValue {
public:
    using ProjectPropertyValue::ProjectPropertyValue;
};

class ProjectMacrosProjectPropertyValue : public ProjectPropertyValue {
public:
    using ProjectPropertyValue::ProjectPropertyValue;
};

// The node's inherited-configuration map follows the value (the node keeps
// the split list, refreshed whenever the value is set).
class InheritedConfigurationsProjectPropertyValue : public ProjectPropertyValue {
public:
    using ProjectPropertyValue::ProjectPropertyValue;
};

// Every listed configuration exists as a configuration of the solution.
class PublicConfigurationsProjectPropertyValue : public ProjectPropertyValue {
public:
    using ProjectPropertyValue::ProjectPropertyValue;

protected:
    void applySideEffects() override;
};

class PrivateConfigurationsProjectPropertyValue : public PublicConfigurationsProjectPropertyValue {
public:
    using PublicConfigurationsProjectPropertyValue::PublicConfigurationsProjectPropertyValue;
};

}  // namespace orrin
