// The build procedure over a project system: which tools a project, folder
// or file needs, with which command lines, and whether each is out of date.
// It issues steps and commands on a Builder; whether they run at once, are
// recorded for a BuildThread or are written out is the builder's business.
#pragma once

#include "builder/BuildSettings.h"
#include "builder/BuildThread.h"
#include "builder/Builder.h"
#include "builder/DependencyLog.h"
#include "builder/DirectoryHandles.h"
#include "project/MacroTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orrin {

class ProjectElement;
class ProjectSystem;

// The files a build may write, each with its status before the build: one
// whose status changed afterwards was written by the build.
class WritableFiles {
public:
    WritableFiles();
    WritableFiles(WritableFiles&&) noexcept;
    WritableFiles& operator=(WritableFiles&&) noexcept;
    ~WritableFiles();

private:
    friend class BuildProcedure;
    struct Entry;
    // By the log of written files of each project.
    std::unordered_map<std::string, std::vector<Entry>> projects_;
};

class BuildProcedure {
public:
    enum class DriverStep { Compile, LinkExecutable, LinkObject, Archive };

    explicit BuildProcedure(ProjectSystem& system);
    ~BuildProcedure();

    ProjectSystem& system() { return system_; }
    BuildState& state() { return state_; }
    PunctuationProvider& punctuation() { return punctuation_; }
    // $(StudioDir): the helper tools and the compiler driver live below it.
    std::string installDirectory() const;
    // Reports why each file is out of date (info messages); off by default.
    void setExplainDecisions(bool explain) { explain_ = explain; }
    // Keeps the file times it has read until a
    // command starts or ends or the procedure writes a file, so that a
    // header named by many objects is looked at once per pass and a pass
    // that follows a pass without commands reads nothing again. Off by
    // default: a caller that changes files itself between passes calls
    // forgetFileTimes.
    void setCacheFileTimes(bool cache) {
        cacheFileTimes_ = cache;
        forgetFileTimes();
    }
    void forgetFileTimes();
    // Writes what the dependency files read while file times were cached
    // named, and those of the files compiled since, for the next build to
    // take without reading them again.
    void saveDependencyLog();
    // The files a build of `project` may write (absolute paths): objects,
    // dependency files, unity sources, input lists, the output and what the
    // compiler driver writes beside it.
    std::vector<std::string> writableFiles(ProjectElement& project, const std::string& configuration);
    // The projects' writable files as they are before a build; with
    // `plannedOnly`, only those the last plan's jobs can write (a plan that
    // may be decided again as it runs needs them all).
    WritableFiles snapshotWritableFiles(const std::vector<ProjectElement*>& projects,
                                        const std::string& configuration, bool plannedOnly);
    // Adds those of the snapshot's files that the build wrote (that appeared
    // or changed since) to each project's log of written files, which
    // --clean removes from and nothing else.
    void recordWrittenFiles(const WritableFiles& snapshot);
    // The log of written files of a project ("" when it has no folder for it).
    std::string writtenFilesLog(ProjectElement& project, const std::string& configuration);
    static constexpr std::string_view kWrittenFilesLogName = ".orrin-outputs";
    int64_t now() const { return clock_(); }
    // The current time in nanoseconds since 1970; replaceable for tests.
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    // Decides a build of `targets` (projects, folders or files) and the
    // projects they depend on: the scheduled entries, each with the steps,
    // messages, generated files and commands it needs. Runs and writes
    // nothing; dependency problems are reported to `problems`. Settings
    // are read afresh, once per node.
    BuildPlan plan(const std::vector<ProjectElement*>& targets, const std::string& configuration,
                   uint32_t flags, Builder& problems, Idler& idler);
    // Decides one planned entry again (after a command the plan could not
    // see into has run), from the settings already read.
    void replan(PlannedProject& planned, const std::string& configuration);
    // Forgets the settings read, after a caller changed the tree.
    void forgetSettings();

    // Whether building `targets` (and the projects they depend on) in
    // `configuration` would run anything: the check made before debugging.
    bool outOfDate(const std::vector<ProjectElement*>& targets, const std::string& configuration);
    // The file a project builds (its linked program, or the file an
    // externally built project names); "" when it names none.
    std::string outputFile(ProjectElement& project, const std::string& configuration) {
        return projectOutput(project, configuration);
    }

    // Builds a project, folder or file (a solution: each of its projects in
    // turn). Returns whether anything was (in check mode: would be) built.
    bool build(ProjectElement& element, const std::string& configuration, Builder& builder, Idler& idler,
               uint32_t flags);
    // Opens the step, runs the compiler driver with the argument list for
    // `kind` and closes the step; false when it failed.
    bool runCompilerDriver(ProjectElement& element, const std::string& configuration, DriverStep kind,
                           const std::vector<std::string>& inputs, const std::string& output,
                           Builder& builder, const std::string& stepTitle = {});
    // The argument list alone; nothing when an options or input-list file failed.
    std::optional<std::vector<std::string>> driverArguments(ProjectElement& element,
                                                            const std::string& configuration, DriverStep kind,
                                                            const std::vector<std::string>& inputs,
                                                            const std::string& output, Builder& builder);
    // The input list a link through the driver reads (relative to the
    // project directory).
    std::string inputListFile(ProjectElement& project, const std::string& configuration,
                              const std::string& output);
    std::string buildTitle(const ProjectElement& element, const std::string& configuration,
                           uint32_t flags) const;

    // The projects to build before `project`, dependencies first. Problems
    // (unknown projects, configurations that do not apply, cycles) are
    // warnings under a "Dependency error detected in" step.
    std::vector<ProjectElement*> resolveDependencies(ProjectElement& project,
                                                     const std::string& configuration, Builder& builder,
                                                     Idler& idler);
    // The scheduled entries for building `targets` (projects, folders or
    // files) and the projects they depend on.
    std::vector<ScheduledEntry> schedule(const std::vector<ProjectElement*>& targets,
                                         const std::string& configuration, uint32_t flags, Builder& builder,
                                         Idler& idler);

    bool fileTime(const std::string& directory, const std::string& name, std::string& outPath,
                  int64_t& outTime, Builder& builder, bool quiet);
    bool isUpToDate(const std::string& directory, const std::string& target, int64_t targetTime,
                    const std::vector<std::string>& dependencies, Builder& builder, bool quiet);
    // Reads the prerequisites of the first rule of a make-style dependency
    // file, and its modification time when `time` is given; false when it
    // is missing or malformed.
    static bool readDependencyFile(const std::string& path, std::vector<std::string>& dependencies,
                                   int64_t* time = nullptr);
    // The same over a file already opened; `status` receives the status the
    // file was read with.
    static bool readDependencyFile(const UniqueFd& file, std::vector<std::string>& dependencies,
                                   struct stat& status);

    void runPreBuild(ProjectElement& project, const std::string& configuration, Builder& builder,
                     Idler& idler, bool forced);
    void runPostBuild(ProjectElement& project, const std::string& configuration, Builder& builder,
                      bool builtSomething);

    // One compile of a request as a tool that reads compile_commands.json
    // sees it: the command as the build runs it (the compiler driver's, or an
    // external tool chain's), its directory and its source.
    struct CompileCommand {
        std::string directory;
        std::string file;
        std::string program;
        std::vector<std::string> arguments;
    };
    // The compiles of `targets` (projects, folders, files or the solution)
    // and the projects they depend on, up to date or not; runs nothing.
    std::vector<CompileCommand> compileCommands(const std::vector<ProjectElement*>& targets,
                                                const std::string& configuration);

    // The check before debugging: reports "Checking project status" and
    // then "Project up to date" or "Project out of date" through `progress`;
    // true when out of date.
    bool projectOutOfDate(ProjectElement& project, const std::string& configuration,
                          const std::function<void(const std::string&)>& progress);
    static std::string buildBeforeDebuggingQuestion(const std::string& projectName);

    static std::string fileTypeOf(const std::string& fileName);
    // "dd.MM.yyyy hh:mm:ss" in local time.
    static std::string formatTime(int64_t nanoseconds);

private:
    struct ProjectContext;
    struct DriverArgumentList;
    void addCompileArguments(DriverArgumentList& d, const std::string& source);
    void addLinkArguments(DriverArgumentList& d, DriverStep kind, const std::string& inputList);
    void addPlacementArguments(DriverArgumentList& d);
    void planEntry(PlannedProject& planned, const std::string& configuration);
    struct CompileJob;

    const ProjectContext& context(ProjectElement& project, const std::string& configuration);
    // The node's record of build settings, read once.
    const NodeSettings& settings(const ProjectElement& node, const std::string& configuration) const;
    const std::string& value(const ProjectElement& node, const char* name,
                             const std::string& configuration) const;
    std::string expanded(const ProjectElement& node, const char* name, const std::string& configuration,
                         const MacroMap& macros) const;
    std::string expanded(const ProjectElement& node, const char* name, const std::string& configuration,
                         const MacroScope& macros) const;
    std::vector<std::string> list(const ProjectElement& node, const char* name,
                                  const std::string& configuration, const MacroMap& macros) const;
    bool excluded(const ProjectElement& node, const std::string& configuration) const;
    ProjectElement* findProject(const ProjectElement& from, const std::string& name);
    bool configurationApplies(const ProjectElement& project, const std::string& configuration) const;
    void collectJobs(ProjectElement& element, const ProjectContext& ctx, const std::string& configuration,
                     std::vector<CompileJob>& jobs, Builder& builder, uint32_t flags);
    // The project's macros with the file's own (InputPath, FolderName...).
    MacroMap fileMacros(const ProjectElement& file, const std::string& path, const ProjectContext& ctx) const;
    // The file's own macros alone.
    MacroMap fileOwnMacros(const ProjectElement& file, const std::string& path,
                           const ProjectContext& ctx) const;
    // The same into `macros`, over the values of an earlier file.
    static void setFileOwnMacros(const ProjectElement& file, const std::string& path,
                                 const ProjectContext& ctx, MacroMap& macros);
    bool compileNeeded(const CompileJob& job, const ProjectContext& ctx, Builder& builder, uint32_t flags);
    bool compile(CompileJob& job, const ProjectContext& ctx, const std::string& configuration,
                 Builder& builder);
    bool buildFiles(ProjectElement& element, ProjectElement& project, const std::string& configuration,
                    Builder& builder, uint32_t flags, std::vector<std::string>* objects, bool& compiledAny);
    bool buildProject(ProjectElement& project, const std::string& configuration, Builder& builder,
                      Idler& idler, uint32_t flags);
    // One per kind of project; each decides and then issues its steps.
    bool buildExternal(const ProjectContext& ctx, Builder& builder, uint32_t flags);
    bool cleanProject(const ProjectContext& ctx, Builder& builder, uint32_t flags);
    bool buildStaging(const ProjectContext& ctx, Builder& builder, uint32_t flags);
    bool buildCombining(const ProjectContext& ctx, Builder& builder, uint32_t flags);
    bool buildLinked(const ProjectContext& ctx, Builder& builder, Idler& idler, uint32_t flags);
    // What --clean removes of a project: the files its builds logged as
    // written that are still there.
    std::vector<std::string> filesToClean(const ProjectContext& ctx);
    // The files of a project, folders flattened, excluded ones left out.
    std::vector<ProjectElement*> projectFiles(const ProjectContext& ctx) const;
    // A file's file_name, expanded.
    std::string sourceName(const ProjectElement& file, const ProjectContext& ctx) const;
    // Whether `target` exists and is newer than each of `inputs`.
    bool outputCurrent(const ProjectContext& ctx, const std::string& target,
                       const std::vector<std::string>& inputs, Builder& builder, uint32_t flags);
    // The objects, dependent projects' outputs and additional files a link
    // or archive reads.
    std::vector<std::string> linkInputs(const ProjectContext& ctx, std::vector<std::string> objects,
                                        Idler& idler);
    // The archive or the link with its pre- and post-steps.
    void issueOutputSteps(const ProjectContext& ctx, const std::vector<std::string>& inputs,
                          const std::string& output, Builder& builder);
    void makeReadOnly(const ProjectElement& node, const char* property, const std::string& path,
                      const ProjectContext& ctx, Builder& builder);
    std::string projectOutput(ProjectElement& project, const std::string& configuration);
    bool runCommandText(const std::string& text, const std::string& directory, const MacroMap& macros,
                        Builder& builder, const char* property);
    bool runStep(const ProjectElement& element, const std::string& configuration, const std::string& title,
                 const std::string& text, const std::string& directory, const MacroMap& macros,
                 Builder& builder, const char* property);
    // Has the builder write a list or generated source the build needs
    // (a running builder that cannot reports "Cannot open file: ").
    void writeGeneratedFile(const std::string& path, const std::string& text, Builder& builder);
    // Through the cache when it is on; -1 when the file does not exist.
    int64_t modificationTime(const std::string& path);
    void forgetStaleFileTimes();
    // The prerequisites of a dependency file and its time; false when it
    // is missing or malformed.
    bool dependenciesOf(const std::string& path, std::vector<std::string>& dependencies, int64_t& time);
    void addCommandMacros(const ProjectElement& node, const std::string& configuration,
                          const std::string& type, MacroMap& macros) const;

    ProjectSystem& system_;
    mutable std::unique_ptr<BuildSettings> settings_;
    BuildState state_;
    PunctuationProvider punctuation_;
    bool explain_ = false;
    std::function<int64_t()> clock_;
    std::unordered_map<const ProjectElement*, std::unique_ptr<ProjectContext>> contexts_;
    std::unordered_map<std::string, ProjectElement*> projectsByName_;
    bool projectsIndexed_ = false;
    std::set<const ProjectElement*> problemsReported_;
    std::set<std::vector<const ProjectElement*>> cyclesReported_;
    // Files that commands of the plan made so far write: what reads them is
    // out of date, whatever their time says now.
    std::unordered_set<std::string> plannedOutputs_;
    bool cacheFileTimes_ = false;
    uint64_t cacheEvents_ = 0;
    DirectoryHandles folders_;
    DependencyLog dependencyLog_;
    std::set<std::string> compiledDependencyFiles_;  // logged when the build ends
    MacroMap fileMacros_;                            // the own macros of the file whose names are being made
};

}  // namespace orrin
