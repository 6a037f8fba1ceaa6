// What a target interface asks of its host: project properties, macro
// expansion, and the target log (messages and errors).
#pragma once

#include "project/MacroTable.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orrin {

class ProjectElement;
class ProjectSystem;

class TargetInterfaceHelperFunctions {
public:
    virtual ~TargetInterfaceHelperFunctions() = default;

    // The value of a project property by save name, macros expanded; nullopt
    // when the host has no project or no such property.
    virtual std::optional<std::string> projectProperty(std::string_view saveName) { return std::nullopt; }
    // `text` with its $(...) macros expanded.
    virtual std::string expandMacros(std::string_view text) { return std::string(text); }
    virtual void message(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

// The host of a command-line program: the target log goes to two streams,
// macros are the global and system macros of `macros` (when given).
class StreamTargetInterfaceHelperFunctions : public TargetInterfaceHelperFunctions {
public:
    StreamTargetInterfaceHelperFunctions(std::ostream& messages, std::ostream& errors,
                                         const MacroTable* macros = nullptr)
        : messages_(messages), errors_(errors), macros_(macros) {}

    std::string expandMacros(std::string_view text) override;
    void message(const std::string& text) override;
    void error(const std::string& text) override;

protected:
    std::ostream& messages_;
    std::ostream& errors_;
    const MacroTable* macros_;
};

// Properties and macros of one project node in one configuration.
class ProjectTargetInterfaceHelperFunctions : public StreamTargetInterfaceHelperFunctions {
public:
    // `system` and `node` must outlive this object.
    ProjectTargetInterfaceHelperFunctions(const ProjectSystem& system, const ProjectElement& node,
                                          std::string configuration, std::ostream& messages,
                                          std::ostream& errors);

    std::optional<std::string> projectProperty(std::string_view saveName) override;
    std::string expandMacros(std::string_view text) override;

private:
    const ProjectSystem& system_;
    const ProjectElement& node_;
    std::string configuration_;
    MacroMap projectMacros_;
};

}  // namespace orrin
