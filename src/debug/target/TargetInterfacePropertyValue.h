// The project property that selects the target interface: its value is a
// target description such as "loader-tcp:127.0.0.1:4000" (see
// TargetInterfaceFactory).
#pragma once

#include "project/PropertyClass.h"
#include "project/PropertyValue.h"

#include <memory>

namespace orrin {

class ProjectSystem;
class TargetInterface;
class TargetInterfaceFactory;

class TargetInterfacePropertyValue : public PropertyValue {
public:
    static constexpr const char* kSaveName = "target_interface";

    using PropertyValue::PropertyValue;

    // The description in effect for the node: its own value, else the one
    // it inherits.
    std::string targetDescription() const { return isSet() ? value() : effectiveValue(); }
    // Throws HException "no target interface selected" when the value is empty.
    std::unique_ptr<TargetInterface> createTargetInterface(TargetInterfaceFactory& factory) const;

    // The property's definition, for a project system that lacks it.
    static std::unique_ptr<PropertyClass> makePropertyClass();
    // Registers this property and the settings of `target` with a project
    // system that does not define them yet, so that projects can hold them.
    static void registerPropertyClasses(ProjectSystem& system, const TargetInterface* target);
};

}  // namespace orrin
