/*
 * Installs a global Build object whose methods forward to a BuildSession. The build, clean and
 * rebuild actions over the solution, the active project and their batch-build variants each return
 * whether they succeeded. The remaining methods read or set the build configuration, the active
 * project and its target processor. kMethods maps each script name to a method number that
 * callMethod switches on, and buildInstaller captures the session so the installed Build object
 * uses it.
 */
#include "script/hosts/BuildESClass.h"

#include "script/hosts/BuildSession.h"

namespace orrin::hosts {

using js::Value;
using Action = BuildSession::Action;

namespace {

// Each entry's number is a BuildESClass enumerator that the switch in callMethod handles. The
// entries with 1 in the second field are exactly the cases that read args[0].
const js::MethodSpec kMethods[] = {
    {"buildSolution", 0, BuildESClass::BuildSolution, 0,
     "<b>buildSolution</b>(): builds the solution in the build configuration; true when it succeeded."},
    {"cleanSolution", 0, BuildESClass::CleanSolution, 0,
     "<b>cleanSolution</b>(): removes the solution's outputs; true when it succeeded."},
    {"rebuildSolution", 0, BuildESClass::RebuildSolution, 0,
     "<b>rebuildSolution</b>(): builds the whole solution whatever is up to date."},
    {"batchBuildSolution", 0, BuildESClass::BatchBuildSolution, 0,
     "<b>batchBuildSolution</b>(): builds the solution in each of its batch-build configurations."},
    {"batchCleanSolution", 0, BuildESClass::BatchCleanSolution, 0,
     "<b>batchCleanSolution</b>(): cleans the solution in each of its batch-build configurations."},
    {"batchRebuildSolution", 0, BuildESClass::BatchRebuildSolution, 0,
     "<b>batchRebuildSolution</b>(): rebuilds the solution in each of its batch-build configurations."},
    {"buildActiveProject", 0, BuildESClass::BuildActiveProject, 0,
     "<b>buildActiveProject</b>(): builds the active project and the projects it depends on."},
    {"cleanActiveProject", 0, BuildESClass::CleanActiveProject, 0,
     "<b>cleanActiveProject</b>(): removes the active project's outputs."},
    {"rebuildActiveProject", 0, BuildESClass::RebuildActiveProject, 0,
     "<b>rebuildActiveProject</b>(): builds the active project whatever is up to date."},
    {"batchBuildActiveProject", 0, BuildESClass::BatchBuildActiveProject, 0,
     "<b>batchBuildActiveProject</b>(): builds the active project in each batch-build configuration."},
    {"batchCleanActiveProject", 0, BuildESClass::BatchCleanActiveProject, 0,
     "<b>batchCleanActiveProject</b>(): cleans the active project in each batch-build configuration."},
    {"batchRebuildActiveProject", 0, BuildESClass::BatchRebuildActiveProject, 0,
     "<b>batchRebuildActiveProject</b>(): rebuilds the active project in each batch-build configuration."},
    {"buildConfiguration", 0, BuildESClass::BuildConfiguration, 0,
     "<b>buildConfiguration</b>(): the name of the configuration builds use."},
    {"setBuildConfiguration", 1, BuildESClass::SetBuildConfiguration, 0,
     "<b>setBuildConfiguration</b>(configuration): makes the named configuration the one builds use."},
    {"activeProject", 0, BuildESClass::ActiveProject, 0,
     "<b>activeProject</b>(): the active project's name."},
    {"setActiveProject", 1, BuildESClass::SetActiveProject, 0,
     "<b>setActiveProject</b>(project): makes the named project the active one."},
    {"listTargetProcessors", 0, BuildESClass::ListTargetProcessors, 0,
     "<b>listTargetProcessors</b>(): the active project's target processors as an array of names."},
    {"targetProcessor", 1, BuildESClass::TargetProcessor, 0,
     "<b>targetProcessor</b>([project]): the chosen target processor of the project (default: the active "
     "one)."},
    {"setTargetProcessor", 1, BuildESClass::SetTargetProcessor, 0,
     "<b>setTargetProcessor</b>(target): chooses the active project's target processor."},
    {"buildActiveProjectAllTargets", 0, BuildESClass::BuildActiveProjectAllTargets, 0,
     "<b>buildActiveProjectAllTargets</b>(): rebuilds the active project for each of its target "
     "processors."},
};

}  // namespace

void BuildESClass::install(js::ESContext& cx) {
    // The methods go on this object itself rather than on a prototype, and the object is then
    // published as the global Build, so scripts call Build.buildSolution() without new.
    cx.defineMethods(this, this, "Build", std::span<const js::MethodSpec>(kMethods));
    cx.defineGlobal("Build", Value::object(this));
}

Value BuildESClass::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value,
                               const js::Arguments& args) {
    // Build is a single object of functions: `this` does not matter.
    auto name = [&](uint32_t i) { return cx.toStringUtf8(args[i]); };
    // Each build action's success or failure comes back to the script as a boolean.
    auto result = [](bool ok) { return Value::boolean(ok); };
    switch (method.number) {
        case BuildSolution:
            // Within each scope the cases differ only in the Action passed. The choice of
            // solution, batchSolution, activeProject or batchActiveProject decides what is built.
            return result(session_.solution(Action::Build));
        case CleanSolution:
            return result(session_.solution(Action::Clean));
        case RebuildSolution:
            return result(session_.solution(Action::Rebuild));
        case BatchBuildSolution:
            return result(session_.batchSolution(Action::Build));
        case BatchCleanSolution:
            return result(session_.batchSolution(Action::Clean));
        case BatchRebuildSolution:
            return result(session_.batchSolution(Action::Rebuild));
        case BuildActiveProject:
            return result(session_.activeProject(Action::Build));
        case CleanActiveProject:
            return result(session_.activeProject(Action::Clean));
        case RebuildActiveProject:
            return result(session_.activeProject(Action::Rebuild));
        case BatchBuildActiveProject:
            return result(session_.batchActiveProject(Action::Build));
        case BatchCleanActiveProject:
            return result(session_.batchActiveProject(Action::Clean));
        case BatchRebuildActiveProject:
            return result(session_.batchActiveProject(Action::Rebuild));
        case BuildConfiguration:
            // The getters return session strings converted into script strings.
            return cx.newStringUtf8(session_.configuration());
        case SetBuildConfiguration:
            session_.setConfiguration(name(0));
            return Value();
        case ActiveProject:
            return cx.newStringUtf8(session_.activeProject());
        case SetActiveProject:
            session_.setActiveProject(name(0));
            return Value();
        case ListTargetProcessors: {
            std::vector<Value> values;
            for (const std::string& processor : session_.targetProcessors())
                values.push_back(cx.newStringUtf8(processor));
            // All processor names are converted first and then assigned to the new array in one
            // step.
            js::ESArray* array = cx.newArray();
            array->assign(cx, std::move(values));
            return Value::object(array);
        }
        case TargetProcessor:
            return cx.newStringUtf8(
                session_.targetProcessor(args[0].isUndefined() ? std::string() : name(0)));
        case SetTargetProcessor:
            session_.setTargetProcessor(name(0));
            return Value();
        case BuildActiveProjectAllTargets:
            // A run over all of the active project's target processors yields one boolean for the
            // whole run.
            return result(session_.buildActiveProjectAllTargets());
        default:
            // An unknown method number throws through throwBadSignature.
            cx.throwBadSignature();
    }
}

HostInstaller buildInstaller(BuildSession& session) {
    // The lambda captures session by reference, so the session must outlive every context
    // installed with this installer. The object is built on the plain object prototype and then
    // installs itself as Build.
    return [&session](MyESContext& cx) { cx.make<BuildESClass>(cx.objectPrototype(), session)->install(cx); };
}

}  // namespace orrin::hosts
