/*
 * Implements the two hosts of a target interface. The stream host writes each message or error as
 * one line to its own stream. It expands macros through the global table when one was given, and
 * otherwise returns the text unchanged. The project host adds property lookup and expands with the
 * macros of one project node and configuration, which are computed once in its constructor.
 */
#include "debug/target/TargetInterfaceHelperFunctions.h"

#include "project/ProjectMacros.h"
#include "project/ProjectSystem.h"

namespace orrin {

std::string StreamTargetInterfaceHelperFunctions::expandMacros(std::string_view text) {
    // With no macro table, the text comes back as it is.
    return macros_ ? macros_->expandGlobal(text) : std::string(text);
}

void StreamTargetInterfaceHelperFunctions::message(const std::string& text) {
    // Each call writes exactly one line; the caller's text carries no newline of its own.
    messages_ << text << '\n';
}

void StreamTargetInterfaceHelperFunctions::error(const std::string& text) {
    errors_ << text << '\n';
}

// projectMacros_ is built from configuration_ and not from the parameter. Members are initialised
// in declaration order, so configuration_ already holds the moved-in string, while the parameter
// has been moved from.
ProjectTargetInterfaceHelperFunctions::ProjectTargetInterfaceHelperFunctions(const ProjectSystem& system,
                                                                             const ProjectElement& node,
                                                                             std::string configuration,
                                                                             std::ostream& messages,
                                                                             std::ostream& errors)
    : StreamTargetInterfaceHelperFunctions(messages, errors, &system.macros()),
      system_(system),
      node_(node),
      configuration_(std::move(configuration)),
      projectMacros_(ProjectMacros::forNode(system, node, configuration_)) {}

std::optional<std::string> ProjectTargetInterfaceHelperFunctions::projectProperty(std::string_view saveName) {
    // A save name the project system does not know gives nullopt. A known one gives the node's
    // value in this configuration, expanded by the overriding expandMacros below, so project
    // macros apply.
    const PropertyClass* cls = system_.propertyClass(saveName);
    if (!cls) return std::nullopt;
    return expandMacros(system_.propertyValue(node_, *cls, configuration_));
}

std::string ProjectTargetInterfaceHelperFunctions::expandMacros(std::string_view text) {
    // This replaces the base version, so the global-only expandGlobal path is not used here.
    // Expansion runs against the system macros together with the node's own map.
    return system_.macros().expand(text, &projectMacros_);
}

}  // namespace orrin
