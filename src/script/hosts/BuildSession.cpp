/*
 * Runs builds, cleans and rebuilds for a loaded solution, keeping the selected configuration name
 * and a pointer to the active project element. Every build request goes through `run`, which
 * creates a fresh ConsoleBuild from the stored options and returns whether it succeeded. Batch
 * methods read batch_build_configurations in the current configuration and call `run` once per
 * listed name, stopping at the first failure. Target processor methods read and write the
 * `target_processor` property group through the project system. Setters throw HException before
 * assigning, so a refused name keeps the previous selection.
 */
#include "script/hosts/BuildSession.h"

#include "base/HException.h"
#include "builder/Builder.h"
#include "project/ProjectElement.h"
#include "project/ProjectSystem.h"
#include "project/PropertyGroups.h"

namespace orrin::hosts {

namespace {

// Clean passes both Rebuild and Clean. Rebuild passes Rebuild alone. Build and any other action
// pass no flags.
uint32_t flagsFor(BuildSession::Action action) {
    switch (action) {
        case BuildSession::Action::Clean:
            return BuildFlags::Rebuild | BuildFlags::Clean;
        case BuildSession::Action::Rebuild:
            return BuildFlags::Rebuild;
        default:
            return 0;
    }
}

// Every project of the tree, in document order (projects may sit in
// solution folders).
void collectProjects(ProjectElement& node, std::vector<ProjectElement*>& out) {
    // Only solution and folder elements are descended into, so a project's own children are never
    // searched. findProject returns the first match in this order, so with a duplicate display
    // name the earlier project in the document wins.
    for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode()) {
        if (c->type() == kProjectElement)
            out.push_back(c);
        else if (c->type() == kSolutionElement || c->type() == kFolderElement)
            collectProjects(*c, out);
    }
}

}  // namespace

BuildSession::BuildSession(ProjectSystem& system, ProjectElement& solution, std::ostream& out,
                           ConsoleBuildOptions options, const std::string& project,
                           const std::string& configuration)
    : system_(system), solution_(solution), out_(out), options_(options) {
    // The configuration is set first, so a bad configuration name throws before any project is
    // looked up. Without a project name, the first project in document order becomes active; in
    // the tests that is "one". The pointer stays null when the solution has no projects.
    setConfiguration(configuration.empty() ? ConsoleBuild::defaultConfiguration(solution) : configuration);
    if (!project.empty()) {
        setActiveProject(project);
    } else {
        std::vector<ProjectElement*> projects;
        collectProjects(solution_, projects);
        if (!projects.empty()) activeProject_ = projects.front();
    }
}

void BuildSession::setConfiguration(const std::string& name) {
    // An empty name is always refused. A non-empty name goes unchecked when the solution defines
    // no configurations.
    if (name.empty() || (solution_.hasConfigurations() && !solution_.configuration(name)))
        throw HException("configuration '" + name + "' is not defined by the solution");
    configuration_ = name;
}

std::string BuildSession::activeProject() const {
    // Returns the display name, which is the same name findProject matches against.
    return activeProject_ ? activeProject_->displayName() : std::string();
}

// The project list is collected again on every call, so projects added to the tree after
// construction are found.
ProjectElement& BuildSession::findProject(const std::string& name) const {
    std::vector<ProjectElement*> projects;
    collectProjects(solution_, projects);
    for (ProjectElement* p : projects)
        if (p->displayName() == name) return *p;
    throw HException("no project named '" + name + "' in the solution");
}

void BuildSession::setActiveProject(const std::string& name) {
    activeProject_ = &findProject(name);
}

ProjectElement& BuildSession::requireActiveProject() const {
    // The pointer is null only when the solution had no projects at construction and none was
    // selected since.
    if (!activeProject_) throw HException("the solution has no project to build");
    return *activeProject_;
}

bool BuildSession::run(ProjectElement& element, const std::string& configuration, Action action) {
    // A new engine per request: settings may have changed since the last
    // one (configuration, target processor), and nothing is cached across.
    ConsoleBuildOptions options = options_;
    // When summary streams are set, the engine's own summary is turned off. The session then
    // writes ConsoleBuild::summaryLine to the success stream or the failure stream, chosen by the
    // result.
    if (summaryOk_) options.printSummary = false;
    ConsoleBuild build(system_, out_, options);
    // The element goes in as a one-item list; solution builds pass the solution element itself.
    ConsoleBuildResult result = build.run({&element}, configuration, flagsFor(action));
    if (summaryOk_)
        (result.ok() ? *summaryOk_ : *summaryFailed_) << ConsoleBuild::summaryLine(result) << '\n';
    return result.ok();
}

bool BuildSession::solution(Action action) {
    return run(solution_, configuration_, action);
}

bool BuildSession::activeProject(Action action) {
    return run(requireActiveProject(), configuration_, action);
}

bool BuildSession::batch(ProjectElement& element, Action action) {
    // With the tests' "Debug;Release", this runs two builds. Each name is checked just before its
    // own build, so configurations earlier in the list are already built when an undefined later
    // name makes the batch fail.
    std::vector<std::string> configurations =
        splitList(system_.propertyValue(element, "batch_build_configurations", configuration_));
    if (configurations.empty()) {
        out_ << "error: no configurations to build: batch_build_configurations of '" << element.displayName()
             << "' is empty in configuration '" << configuration_ << "'\n";
        return false;
    }
    for (const std::string& configuration : configurations) {
        if (solution_.hasConfigurations() && !solution_.configuration(configuration)) {
            out_ << "error: batch_build_configurations names configuration '" << configuration
                 << "', which the solution does not define\n";
            return false;
        }
        if (!run(element, configuration, action)) return false;
    }
    return true;
}

bool BuildSession::batchSolution(Action action) {
    return batch(solution_, action);
}

bool BuildSession::batchActiveProject(Action action) {
    return batch(requireActiveProject(), action);
}

const PropertyValueGroupClass* BuildSession::processorGroup() const {
    // Returns nullptr when the project system has no `target_processor` class or that class is not
    // a value group. The lookup goes through the project system, not through any one project.
    return dynamic_cast<const PropertyValueGroupClass*>(system_.propertyClass(kTargetProcessorGroup));
}

std::vector<std::string> BuildSession::targetProcessors() const {
    // Called only for its exception: with no active project this throws, even when the group
    // exists.
    requireActiveProject();
    std::vector<std::string> names;
    if (const PropertyValueGroupClass* group = processorGroup())
        for (const auto& entry : group->entries()) names.push_back(entry.value);
    return names;
}

std::string BuildSession::targetProcessor(const std::string& project) const {
    ProjectElement& node = project.empty() ? requireActiveProject() : findProject(project);
    // A named project is resolved before the group check, so an unknown name throws even when
    // there are no processors. Without a group the result is empty.
    if (!processorGroup()) return {};
    return system_.propertyValue(node, kTargetProcessorGroup, configuration_);
}

void BuildSession::setTargetProcessor(const std::string& name) {
    ProjectElement& project = requireActiveProject();
    const PropertyValueGroupClass* group = processorGroup();
    if (!group) throw HException("project '" + project.displayName() + "' has no target processors");
    if (!group->entry(name))
        throw HException("'" + name + "' is not a target processor of project '" + project.displayName() +
                         "'");
    // First applies the entry's property settings to the project, then records the chosen name in
    // Common, which is where targetProcessor later reads it.
    PropertyValueGroupValue(*group, name).apply(project);
    project.setPropertyInConfiguration("Common", kTargetProcessorGroup, name);
}

bool BuildSession::buildActiveProjectAllTargets() {
    ProjectElement& project = requireActiveProject();
    std::vector<std::string> processors = targetProcessors();
    if (processors.empty()) return run(project, configuration_, Action::Build);
    // The current choice is remembered so it can be put back after the loop, including when the
    // loop stops early at a failed rebuild.
    std::string chosen = targetProcessor();
    bool ok = true;
    for (const std::string& processor : processors) {
        setTargetProcessor(processor);
        // Every processor writes the same object and output files unless its
        // settings say otherwise, so nothing of the previous one may count
        // as up to date.
        if (!run(project, configuration_, Action::Rebuild)) {
            ok = false;
            break;
        }
    }
    // When the remembered name is not an entry of the group, nothing is restored and the last
    // processor tried stays applied.
    if (processorGroup()->entry(chosen)) setTargetProcessor(chosen);
    return ok;
}

}  // namespace orrin::hosts
