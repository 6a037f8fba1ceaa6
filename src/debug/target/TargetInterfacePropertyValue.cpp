/*
 * Links the project property that names the target interface to the factory and to the project
 * system. createTargetInterface takes the description in effect for the node, refuses an empty
 * one, and otherwise hands it to the factory. registerPropertyClasses adds this property, and then
 * each setting the given target declares, to a project system. Any save name already defined there
 * is left alone, so calling it again adds nothing twice.
 */
#include "debug/target/TargetInterfacePropertyValue.h"

#include "base/HException.h"
#include "debug/target/TargetInterface.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "project/ProjectSystem.h"

namespace orrin {

std::unique_ptr<TargetInterface> TargetInterfacePropertyValue::createTargetInterface(
    TargetInterfaceFactory& factory) const {
    // This is the node's own value or the inherited one. An empty result means no target was
    // chosen, and an unknown kind still throws from factory.create.
    std::string description = targetDescription();
    if (description.empty()) throw HException("no target interface selected");
    return factory.create(description);
}

// A string property with an empty default, so a project names no target until one is set.
std::unique_ptr<PropertyClass> TargetInterfacePropertyValue::makePropertyClass() {
    return std::make_unique<PropertyClass>(kSaveName, kStringProperty, "Debugger", "Target Connection",
                                           "Target Interface",
                                           "The target interface to connect to, e.g. loader-tcp:HOST:PORT, "
                                           "loader-serial:DEVICE:BAUD or jtag-sim.",
                                           "");
}

void TargetInterfacePropertyValue::registerPropertyClasses(ProjectSystem& system,
                                                           const TargetInterface* target) {
    // The target description property is registered even when no target is given.
    if (!system.propertyClass(kSaveName)) system.registerPropertyClass(makePropertyClass());
    if (!target) return;
    for (const auto& d : target->propertyDefinitions()) {
        // A setting defined earlier, by this or another target, keeps its existing class.
        if (system.propertyClass(d.saveName)) continue;
        // The display name is the description up to its first colon: "Device type: chip variant"
        // gives "Device type". A description without a colon is used whole.
        std::string display = d.description.substr(0, d.description.find(':'));
        system.registerPropertyClass(std::make_unique<PropertyClass>(d.saveName, kStringProperty, "Debugger",
                                                                     "Target Interface", display,
                                                                     d.description, d.defaultValue));
    }
}

}  // namespace orrin
