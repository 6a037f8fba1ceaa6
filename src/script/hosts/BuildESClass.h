// `Build` for scripts: the active project and configuration of the loaded
// solution, and builds, cleans and rebuilds of the solution or the active
// project, singly or over the batch-build configurations.
#pragma once

#include "script/hosts/MyESContext.h"
#include "script/javascript/ESContext.h"

namespace orrin::hosts {

class BuildSession;

class BuildESClass : public js::ESClass {
public:
    // `session` belongs to the host and outlives this object.
    BuildESClass(js::ESClass* prototype, BuildSession& session)
        : ESClass(prototype, "Build", js::ObjectKind::Host), session_(session) {}

    // Defines the methods on this object and makes it the global `Build`.
    void install(js::ESContext& cx);
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;

    enum Method {
        BuildSolution,
        CleanSolution,
        RebuildSolution,
        BatchBuildSolution,
        BatchCleanSolution,
        BatchRebuildSolution,
        BuildActiveProject,
        CleanActiveProject,
        RebuildActiveProject,
        BatchBuildActiveProject,
        BatchCleanActiveProject,
        BatchRebuildActiveProject,
        BuildConfiguration,
        SetBuildConfiguration,
        ActiveProject,
        SetActiveProject,
        ListTargetProcessors,
        TargetProcessor,
        SetTargetProcessor,
        BuildActiveProjectAllTargets
    };

private:
    BuildSession& session_;
};

// An installer that defines `Build` over `session`, which must outlive
// every context it is installed in.
HostInstaller buildInstaller(BuildSession& session);

}  // namespace orrin::hosts
