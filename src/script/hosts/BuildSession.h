// What a script's `Build` object works on: a loaded solution with an active
// project and an active configuration. Builds print their progress,
// diagnostics and summary as `orrin build` does.
#pragma once

#include "builder/ConsoleBuild.h"

#include <ostream>
#include <string>
#include <vector>

namespace orrin {
class ProjectElement;
class ProjectSystem;
class PropertyValueGroupClass;
}  // namespace orrin

namespace orrin::hosts {

class BuildSession {
public:
    enum class Action { Build, Clean, Rebuild };

    // `system` and `solution` outlive the session. The active project is
    // `project` or, when empty, the solution's first project; the
    // configuration is `configuration` or the solution's first one. Throws
    // HException for names the solution does not have.
    BuildSession(ProjectSystem& system, ProjectElement& solution, std::ostream& out,
                 ConsoleBuildOptions options, const std::string& project = {},
                 const std::string& configuration = {});

    // Sends each build's closing summary line to `succeeded` or `failed`
    // instead of the build log, as `orrin build` does (status apart from data).
    void setSummaryStreams(std::ostream& succeeded, std::ostream& failed) {
        summaryOk_ = &succeeded;
        summaryFailed_ = &failed;
    }

    const std::string& configuration() const { return configuration_; }
    void setConfiguration(const std::string& name);
    // Empty when the solution has no project.
    std::string activeProject() const;
    void setActiveProject(const std::string& name);

    // True when the build (clean, rebuild) succeeded.
    bool solution(Action action);
    bool activeProject(Action action);
    // The same in each configuration of `batch_build_configurations` in
    // turn, stopping at the first that fails; false when the list is empty.
    bool batchSolution(Action action);
    bool batchActiveProject(Action action);

    // Target processors: the values of the active project's
    // `target_processor` property group (from its property groups file).
    std::vector<std::string> targetProcessors() const;
    // The chosen processor of the named project (empty: the active one).
    std::string targetProcessor(const std::string& project = {}) const;
    // Applies the processor's settings to the active project.
    void setTargetProcessor(const std::string& name);
    // Rebuilds the active project for each of its target processors and
    // restores the chosen one; without target processors a plain build.
    bool buildActiveProjectAllTargets();

    static constexpr const char* kTargetProcessorGroup = "target_processor";

private:
    ProjectElement& requireActiveProject() const;
    ProjectElement& findProject(const std::string& name) const;
    const PropertyValueGroupClass* processorGroup() const;
    bool run(ProjectElement& element, const std::string& configuration, Action action);
    bool batch(ProjectElement& element, Action action);

    ProjectSystem& system_;
    ProjectElement& solution_;
    std::ostream& out_;
    ConsoleBuildOptions options_;
    ProjectElement* activeProject_ = nullptr;
    std::string configuration_;
    std::ostream* summaryOk_ = nullptr;
    std::ostream* summaryFailed_ = nullptr;
};

}  // namespace orrin::hosts
