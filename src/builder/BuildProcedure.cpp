/*
 * Turns a solution tree of projects, folders and files into build work: it resolves and schedules
 * project dependencies, decides for each file and each output whether it is out of date, and runs
 * or records compile, archive, link, staging, combining and pre- and post-build commands through a
 * Builder. A plan schedules entries and then runs each one against a recording BuildThread, so a
 * planned build and a real build go through the same code. Settings, project contexts, file times
 * and dependency logs are cached; they are dropped by forgetSettings, or when state_.commandEvents
 * changes, because the tree or the disk may have changed. Outputs that earlier entries will write
 * are kept in plannedOutputs_, so later entries that read them count as out of date. Written files
 * are found by comparing snapshots taken before and after a build, and a clean removes only the
 * files in that log, plus the logs themselves.
 */
#include "builder/BuildProcedure.h"

#include "base/FileUtil.h"
#include "base/UniqueFd.h"
#include "builder/CommandRunner.h"
#include "project/ProjectElement.h"
#include "project/ProjectMacros.h"
#include "project/ProjectSystem.h"
#include "project/PropertyClass.h"
#include "project/PropertyLookup.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <unordered_set>

namespace orrin {

// Per-project data that context() computes once and every element of the project reuses: its type,
// working directory, configuration, and the macro map that command and property expansions start
// from.
struct BuildProcedure::ProjectContext {
    ProjectElement* project = nullptr;
    std::string type;
    std::string directory;  // absolute project directory; commands run here
    std::string configuration;
    // Holds the project macros plus EXE, LIB, OBJ and the directory macros that context() adds;
    // file macros are layered over a copy of it or through a MacroScope.
    MacroMap macros;
};

// One compile to run or check. collectJobs collects it, compileNeeded checks it and compile runs
// it.
struct BuildProcedure::CompileJob {
    ProjectElement* node = nullptr;  // the file, or the folder of a unity build
    std::string source;              // as the command sees it (relative to the project directory)
    std::string type;                // "C", "C++" or "Assembly"
    // Relative to the project directory, expanded from build_object_file_name with the file's
    // macros over the project's.
    std::string object;
    std::string dependencyFile;
    std::string title;  // set when it is compiled, unless a unity folder names it
    // Cleared when no dependency file name is set, or when an external command never names
    // DependencyPath; compileNeeded then weighs only the source against the object.
    bool needsDependencyFile = true;
};

namespace {

// Matches any type that begins with the phrase, such as "Externally Built Library" or "Externally
// Built Object file".
bool isExternallyBuilt(const std::string& type) {
    return type.rfind("Externally Built", 0) == 0;
}

// Only projects of these types contribute their output to a dependent project's link when
// link_dependent_projects is Yes.
bool isLinkableOutput(const std::string& type) {
    return type == "Library" || type == "Object file" || type == "Externally Built Library" ||
           type == "Externally Built Object file";
}

// Puts the prefix before each entry ("-D" with "DEBUG" gives "-DDEBUG") and joins the results with
// joinValueWords into one macro value.
std::string joinQuoted(const std::vector<std::string>& entries, const std::string& prefix = {}) {
    std::vector<std::string> words;
    words.reserve(entries.size());
    for (const auto& e : entries) words.push_back(prefix + e);
    return joinValueWords(words);
}

// One entry per line, each ending in a newline. Used for the driver's .ind input list and for the
// external objects file.
std::string lineList(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Drops the last extension: "main.c" gives "main" and "a.tar.gz" gives "a.tar". A name with no
// dot, or whose last dot is its first character, such as ".profile", is returned whole.
std::string_view withoutExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The paths of a log of written files; empty when it is missing or unreadable.
std::set<std::string> readWrittenFiles(const std::string& log) {
    std::set<std::string> files;
    // A missing log or an empty name gives an empty set, so filesToClean keeps none of the
    // writable files.
    if (log.empty() || !fileExists(log)) return files;
    try {
        std::string text = readFileText(log);
        size_t start = 0;
        // Only lines that end in a newline are read, and empty lines are skipped;
        // recordWrittenFiles writes each path followed by one.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (nl > start) files.insert(text.substr(start, nl - start));
    } catch (const HException&) {
    }
    // An unreadable log is treated the same as a missing one.
    return files;
}

// A relative path from `base` to `path`, both absolute and clean.
std::string relativePath(const std::string& base, const std::string& path) {
    // The prefix must end at a '/' or at the end of the path: with base "/w/p", "/w/p/src/a.c"
    // gives "src/a.c", "/w/p" gives ".", and "/w/pq/x" is returned unchanged.
    if (path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/'))
        return path.size() == base.size() ? "." : path.substr(base.size() + 1);
    return path;
}

bool matchesAny(const std::string& filter, const std::string& name, const std::string& path) {
    for (const auto& pattern : splitList(filter))
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0 ||
            ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0)
            return true;
    return false;
}

}  // namespace

// Wall-clock time in nanoseconds since the epoch. isUpToDate compares dependency times with it to
// detect clock skew.
BuildProcedure::BuildProcedure(ProjectSystem& system) : system_(system) {
    clock_ = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    };
}

BuildProcedure::~BuildProcedure() = default;

// The StudioDir macro as the system macros expand it; runCompilerDriver runs the driver from the
// bin folder beneath it.
std::string BuildProcedure::installDirectory() const {
    return system_.macros().expandSystem("$(StudioDir)");
}

const NodeSettings& BuildProcedure::settings(const ProjectElement& node,
                                             const std::string& configuration) const {
    // One BuildSettings is kept, for the last configuration asked for. Asking for another
    // configuration replaces it, so alternating between configurations rebuilds it each time;
    // forgetSettings drops it.
    if (!settings_ || settings_->configuration() != configuration)
        settings_ = std::make_unique<BuildSettings>(system_, configuration);
    return settings_->of(node);
}

const std::string& BuildProcedure::value(const ProjectElement& node, const char* name,
                                         const std::string& configuration) const {
    return settings(node, configuration).value(name);
}

// The raw value is returned untouched when it holds no '$', so most properties cost no macro
// expansion; otherwise it is expanded with the given map over the system macros.
std::string BuildProcedure::expanded(const ProjectElement& node, const char* name,
                                     const std::string& configuration, const MacroMap& macros) const {
    const std::string& raw = value(node, name, configuration);
    if (raw.find('$') == std::string::npos) return raw;
    return system_.macros().expand(raw, &macros);
}

std::string BuildProcedure::expanded(const ProjectElement& node, const char* name,
                                     const std::string& configuration, const MacroScope& macros) const {
    const std::string& raw = value(node, name, configuration);
    if (raw.find('$') == std::string::npos) return raw;
    return system_.macros().expand(raw, macros);
}

// The raw value is split into entries first and each entry is expanded alone, so a macro whose
// value contains separators still yields a single entry.
std::vector<std::string> BuildProcedure::list(const ProjectElement& node, const char* name,
                                              const std::string& configuration,
                                              const MacroMap& macros) const {
    std::vector<std::string> entries = PropertyLookup::splitValue(value(node, name, configuration), false);
    for (auto& e : entries)
        if (e.find('$') != std::string::npos) e = system_.macros().expand(e, &macros);
    return entries;
}

// Only the exact value "Yes" excludes an element; any other value, empty included, builds it.
bool BuildProcedure::excluded(const ProjectElement& node, const std::string& configuration) const {
    return value(node, "build_exclude_from_build", configuration) == "Yes";
}

// Cached by project pointer alone: a later call with a different configuration gets the first
// call's context until forgetSettings clears contexts_.
const BuildProcedure::ProjectContext& BuildProcedure::context(ProjectElement& project,
                                                              const std::string& configuration) {
    auto& slot = contexts_[&project];
    if (slot) return *slot;
    auto ctx = std::make_unique<ProjectContext>();
    ctx->project = &project;
    ctx->configuration = configuration;
    ctx->type = value(project, "project_type", configuration);
    // A project with no project_type is built as an executable.
    if (ctx->type.empty()) ctx->type = "Executable";
    ctx->macros = ProjectMacros::forNode(system_, project, configuration);
    ctx->directory = ctx->macros["ProjectDir"];
    // An empty ProjectDir falls back to ".", so commands then run in the current directory.
    if (ctx->directory.empty()) ctx->directory = ".";
    // emplace keeps any value the project macros already give these names.
    ctx->macros.emplace("EXE", ".elf");
    ctx->macros.emplace("LIB", ".a");
    ctx->macros.emplace("OBJ", ".o");
    // Assigned in this order so that each directory can refer to the ones before it; for example,
    // IntDir may use $(RootOutDir).
    ctx->macros["ToolChainDir"] = expanded(project, "build_toolchain_directory", configuration, ctx->macros);
    ctx->macros["RootOutDir"] = expanded(project, "build_root_output_directory", configuration, ctx->macros);
    ctx->macros["IntDir"] = expanded(project, "build_intermediate_directory", configuration, ctx->macros);
    ctx->macros["OutDir"] = expanded(project, "build_output_directory", configuration, ctx->macros);
    const std::string& root = ctx->macros["RootOutDir"];
    // Set only when a root output directory is given. relativePath returns its second argument
    // unchanged when that path does not lie under the first.
    if (!root.empty())
        ctx->macros["RootRelativeOutDir"] =
            relativePath(cleanPath(joinPath(ctx->directory, ctx->macros["OutDir"])),
                         cleanPath(joinPath(ctx->directory, root)));
    slot = std::move(ctx);
    return *slot;
}

// A copy of the project macros in which the file's own macros replace any of the same name.
MacroMap BuildProcedure::fileMacros(const ProjectElement& file, const std::string& path,
                                    const ProjectContext& ctx) const {
    MacroMap m = ctx.macros;
    for (auto& [name, value] : fileOwnMacros(file, path, ctx)) m.insert_or_assign(name, std::move(value));
    return m;
}

MacroMap BuildProcedure::fileOwnMacros(const ProjectElement& file, const std::string& path,
                                       const ProjectContext& ctx) const {
    MacroMap m;
    setFileOwnMacros(file, path, ctx, m);
    return m;
}

// For project directory "/w/p" and path "src/a.c": InputPath is "/w/p/src/a.c", InputFileName
// "a.c", InputName "a", InputExt "c" and RelInputPath "src/a.c". A source outside the project
// directory keeps its absolute path as RelInputPath.
void BuildProcedure::setFileOwnMacros(const ProjectElement& file, const std::string& path,
                                      const ProjectContext& ctx, MacroMap& m) {
    // Values are assigned over those of the file before, so a map used for
    // file after file allocates almost nothing.
    auto set = [&m](std::string_view name, std::string_view value) {
        auto it = m.find(name);
        if (it == m.end())
            m.emplace(std::string(name), std::string(value));
        else
            it->second.assign(value);
    };
    std::string absolute = cleanPath(joinPath(ctx.directory, path));
    // The name is everything after the last '/'; with no '/' the whole path is used, because npos
    // + 1 wraps to 0.
    std::string_view name = std::string_view(absolute).substr(absolute.rfind('/') + 1);
    std::string relative = relativePath(ctx.directory, absolute);
    size_t dot = name.rfind('.');
    set("InputPath", absolute);
    set("InputDir", directoryOf(absolute));
    set("InputFileName", name);
    set("InputName", withoutExtension(name));
    set("InputExt", dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    set("RelInputPath", relative);
    set("RelInputDir", directoryOf(relative));
    std::string folderPath;
    // Climbs through folder parents only, stopping at the first non-folder: a file in folder Core
    // inside folder Lib gets "Lib/Core", and a file placed directly in the project gets an empty
    // path.
    for (const ProjectElement* p = file.parentNode(); p && p->type() == kFolderElement; p = p->parentNode())
        folderPath = folderPath.empty() ? p->displayName() : p->displayName() + "/" + folderPath;
    set("FolderPath", folderPath);
    set("FolderName", folderPath.empty() ? std::string() : fileNameOf(folderPath));
}

// Decided by the extension alone, and case matters: ".C" is C++ and ".S" is Assembly, while ".CPP"
// or ".h" give an empty type, which collectJobs does not compile.
std::string BuildProcedure::fileTypeOf(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = fileName.substr(dot + 1);
    if (ext == "c") return "C";
    if (ext == "cpp" || ext == "cc" || ext == "cxx" || ext == "c++" || ext == "C") return "C++";
    if (ext == "s" || ext == "S" || ext == "asm") return "Assembly";
    return {};
}

// Whole seconds, shown in local time as day.month.year hours:minutes:seconds. The part below a
// second is dropped, so two different times can print the same.
std::string BuildProcedure::formatTime(int64_t nanoseconds) {
    std::time_t seconds = std::time_t(nanoseconds / 1000000000);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
    return text;
}

// CheckOnly takes precedence over the other flags, and Rebuild together with Clean reads as
// Cleaning. For file main.c of project P in solution S, with Rebuild in Debug, the title reads:
// Rebuilding main.c from project P from solution S in configuration Debug, with each name quoted
// by punctuation_.
std::string BuildProcedure::buildTitle(const ProjectElement& element, const std::string& configuration,
                                       uint32_t flags) const {
    if (flags & BuildFlags::NoTitle) return {};
    const char* verb = "Building";
    if (flags & BuildFlags::CheckOnly)
        verb = "Checking";
    else if ((flags & BuildFlags::Rebuild) && (flags & BuildFlags::Clean))
        verb = "Cleaning";
    else if (flags & BuildFlags::Rebuild)
        verb = "Rebuilding";
    std::string title = verb;
    title += ' ';
    if (element.type() == kFileElement || element.type() == kFolderElement)
        title += punctuation_.quoted(element.displayName()) + " from project ";
    const ProjectElement* project = ProjectSystem::projectOf(element);
    const ProjectElement* root = &element;
    while (root->parentNode()) root = root->parentNode();
    std::string solutionName = root->displayName();
    if (solutionName.empty() && root->hasFileLocation())
        solutionName = withoutExtension(fileNameOf(root->filePath()));
    if (project) title += punctuation_.quoted(project->displayName()) + " from ";
    title += "solution " + punctuation_.quoted(solutionName) + " in configuration " +
             punctuation_.quoted(configuration);
    return title;
}

// Up-to-date checks.

bool BuildProcedure::fileTime(const std::string& directory, const std::string& name, std::string& outPath,
                              int64_t& outTime, Builder& builder, bool quiet) {
    outPath = joinPath(directory, name);
    outTime = modificationTime(outPath);
    if (outTime < 0) {
        if (!quiet) builder.info(outPath + " does not exist.");
        return false;
    }
    return true;
}

// True only when every dependency exists, none is written by a planned job, and none is newer than
// targetTime. A dependency dated after now is reported as clock skew and skipped, so it neither
// forces nor prevents a rebuild. Example: a target at 100 with dependencies at 90 and 150 is out
// of date because of the one at 150.
bool BuildProcedure::isUpToDate(const std::string& directory, const std::string& target, int64_t targetTime,
                                const std::vector<std::string>& dependencies, Builder& builder, bool quiet) {
    int64_t now = clock_();
    for (const auto& dependency : dependencies) {
        std::string path = joinPath(directory, dependency);
        // "p1/../include/x.h" and "p2/../include/x.h" are one file, looked at
        // once (the folder of every project's headers is often one folder).
        if (path.find("/.") != std::string::npos) path = cleanPath(path);
        // An earlier planned job will rewrite this dependency, so the target is out of date
        // whatever the times on disk say now.
        if (!plannedOutputs_.empty() && plannedOutputs_.count(cleanPath(path))) {
            if (!quiet) builder.info(path + " is built again before it.");
            return false;
        }
        int64_t time = modificationTime(path);
        if (time < 0) {
            if (!quiet) builder.info(path + " does not exist.");
            return false;
        }
        if (time > now) {
            if (!quiet) builder.info("clock skew detected on " + path + ".");
            continue;
        }
        // Full file-system resolution: a source saved within the same second
        // as its object was written is still newer.
        if (targetTime < time) {
            if (!quiet)
                builder.info(path + " (" + formatTime(time) + ") is newer than " + target + " (" +
                             formatTime(targetTime) + ").");
            return false;
        }
    }
    return true;
}

bool BuildProcedure::readDependencyFile(const std::string& path, std::vector<std::string>& dependencies,
                                        int64_t* time) {
    // The status comes from the same open as the parse, so the reported time belongs to the
    // content that was read.
    struct stat status {};
    if (!readDependencyFile(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), dependencies, status))
        return false;
    if (time) *time = modificationTimeOf(status);
    return true;
}

bool BuildProcedure::readDependencyFile(const UniqueFd& fd, std::vector<std::string>& dependencies,
                                        struct stat& status) {
    // One open, one status and one read.
    static constexpr size_t kLargest = 64 << 20;
    std::string text;
    if (!readSmallRegularFile(fd, text, kLargest, status)) return false;
    // The first rule: "target: prerequisite... \" continued over lines,
    // "\ " an escaped blank, "$$" a dollar.
    size_t i = 0;
    bool colon = false;
    std::string word;
    // flush keeps a word only after the target's colon, so the target itself never becomes a
    // dependency.
    auto flush = [&] {
        if (!word.empty() && colon) dependencies.push_back(word);
        word.clear();
    };
    for (; i < text.size(); ++i) {
        char c = text[i];
        // A backslash before a newline or CR LF continues the rule and ends the current word.
        // Before a blank, '#' or another backslash it yields that character. Otherwise the
        // backslash is kept and the next character is read normally.
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == '\n' || (n == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
                flush();
                i += n == '\n' ? 1 : 2;
                continue;
            }
            if (n == ' ' || n == '#' || n == '\\') {
                word += n;
                ++i;
                continue;
            }
            word += c;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            word += '$';
            ++i;
        } else if (!colon && c == ':' &&
                   (i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' ||
                    text[i + 1] == '\n' || text[i + 1] == '\r')) {
            if (word.empty() && dependencies.empty()) return false;  // no target
            word.clear();
            colon = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            flush();
        } else if (c == '\n') {
            flush();
            if (colon) break;
            // Before the colon, a newline is accepted only while all the text so far is spaces.
            // Any other line without a rule ends the parse with no result.
            if (!text.compare(0, i, std::string(i, ' '))) continue;
            return false;  // a line without a rule
        } else {
            word += c;
        }
    }
    // Example: for "obj/a.o: src/a.c", then a backslash-newline, then " inc/a.h", the dependencies
    // are src/a.c and inc/a.h, and obj/a.o is dropped as the target. Text with no colon returns
    // false.
    flush();
    return colon;
}

// With caching on, times come from folders_, which is emptied whenever a command has run since it
// was filled.
int64_t BuildProcedure::modificationTime(const std::string& path) {
    if (!cacheFileTimes_) return fileModificationTime(path);
    forgetStaleFileTimes();
    return folders_.modificationTime(path);
}

void BuildProcedure::forgetStaleFileTimes() {
    // A change in commandEvents means a command may have written files, so every cached time and
    // status is dropped at once.
    if (cacheEvents_ == state_.commandEvents) return;
    forgetFileTimes();
    cacheEvents_ = state_.commandEvents;
}

void BuildProcedure::forgetFileTimes() {
    folders_.clear();
}

// Appends the file's dependencies and sets time to its modification time. A missing or non-regular
// file fails. With caching, a log entry recorded under the same path and status is used instead of
// a parse, and a fresh parse is recorded under that status.
bool BuildProcedure::dependenciesOf(const std::string& path, std::vector<std::string>& dependencies,
                                    int64_t& time) {
    if (!cacheFileTimes_) return readDependencyFile(path, dependencies, &time);
    forgetStaleFileTimes();
    // An unchanged file says what the log says it did; its time and identity
    // come from one status call.
    struct stat status {};
    if (!folders_.status(path, status) || !S_ISREG(status.st_mode)) return false;
    time = modificationTimeOf(status);
    if (dependencyLog_.find(path, status, dependencies)) return true;
    // first marks where this file's entries begin, because the vector may already hold the source.
    size_t first = dependencies.size();
    if (!readDependencyFile(folders_.openForReading(path), dependencies, status)) return false;
    time = modificationTimeOf(status);
    dependencyLog_.record(path, status, dependencies.data() + first,
                          dependencies.data() + dependencies.size());
    return true;
}

void BuildProcedure::saveDependencyLog() {
    // What a compile wrote is logged now, so that even the first build
    // after it reads no dependency file. The log keeps what a file says
    // under the identity it was read with, so a failed compile's file (or
    // none) does no harm.
    for (const std::string& path : compiledDependencyFiles_) {
        std::vector<std::string> named;
        struct stat status {};
        if (readDependencyFile(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), named, status))
            dependencyLog_.record(path, status, named.data(), named.data() + named.size());
    }
    // Cleared so that the next save reads only the files compiled after this one.
    compiledDependencyFiles_.clear();
    dependencyLog_.save();
}

void BuildProcedure::writeGeneratedFile(const std::string& path, const std::string& text, Builder& builder) {
    // Written when the job runs; what reads it is out of date from now on.
    plannedOutputs_.insert(cleanPath(path));
    builder.writeFile(path, text);
}

// Commands from properties.

bool BuildProcedure::runCommandText(const std::string& text, const std::string& directory,
                                    const MacroMap& macros, Builder& builder, const char* property) {
    // The commands in the text run in turn. A failing command, or a failure or cancel flagged in
    // the meantime, stops the rest and returns false.
    for (const auto& part : splitCommands(text)) {
        std::vector<std::string> argv;
        try {
            argv = commandFromText(part, system_.macros(), macros);
        } catch (const MacroExpansionError& e) {
            // The command is not run with text it was not meant to have.
            builder.error("Cannot expand property '" + std::string(property ? property : "command") +
                          "': " + e.what());
            state_.buildFailed = true;
            return false;
        }
        // A command that expands to nothing is skipped rather than run.
        if (argv.empty()) continue;
        std::string program = std::move(argv.front());
        argv.erase(argv.begin());
        if (!builder.runCommand(program, argv, directory)) return false;
        if (state_.buildFailed || state_.cancelRequested) return false;
    }
    return true;
}

bool BuildProcedure::runStep(const ProjectElement& element, const std::string& configuration,
                             const std::string& title, const std::string& text, const std::string& directory,
                             const MacroMap& macros, Builder& builder, const char* property) {
    // Command text that is empty opens no step and counts as success.
    if (splitCommands(text).empty()) return true;
    builder.beginStep(&element, title, configuration, 0);
    bool ok = runCommandText(text, directory, macros, builder, property);
    builder.endStep(&element, configuration);
    return ok;
}

// Fills the macros that an external command can use: list properties prefixed per entry (-D, -U,
// -I) or passed as they are, with user and then system include directories joined into one
// Includes value. Each property is expanded with the map as extended so far.
void BuildProcedure::addCommandMacros(const ProjectElement& node, const std::string& configuration,
                                      const std::string& type, MacroMap& m) const {
    m["Defines"] = joinQuoted(list(node, "c_preprocessor_definitions", configuration, m), "-D");
    m["Undefines"] = joinQuoted(list(node, "c_preprocessor_undefinitions", configuration, m), "-U");
    std::vector<std::string> includes = list(node, "c_user_include_directories", configuration, m);
    for (auto& s : list(node, "c_system_include_directories", configuration, m))
        includes.push_back(std::move(s));
    m["Includes"] = joinQuoted(includes, "-I");
    m["COptions"] = joinQuoted(list(node, "c_additional_options", configuration, m));
    m["COnlyOptions"] = joinQuoted(list(node, "c_only_additional_options", configuration, m));
    m["CppOnlyOptions"] = joinQuoted(list(node, "cpp_only_additional_options", configuration, m));
    m["AsmOptions"] = joinQuoted(list(node, "asm_additional_options", configuration, m));
    m["LinkOptions"] = joinQuoted(list(node, "linker_additional_options", configuration, m));
    (void)type;
}

// The compiler driver's argument lists: the properties of one element read
// into one list, with the options files it names.
struct BuildProcedure::DriverArgumentList {
    // The driver's argument builder bundles the procedure, the element whose properties are read,
    // its project context and the macros that expand them. ok turns false when an options file
    // cannot be read, and driverArguments then returns no list.
    BuildProcedure& procedure;
    const ProjectElement& element;
    const ProjectContext& ctx;
    MacroMap macros;
    Builder& builder;
    std::vector<std::string> args;
    bool ok = true;

    // v gives the raw value, x its macro expansion, and l its entries each expanded; all three
    // read the element's settings in the project's configuration.
    const std::string& v(const char* name) const { return procedure.value(element, name, ctx.configuration); }
    std::string x(const char* name) const {
        return procedure.expanded(element, name, ctx.configuration, macros);
    }
    std::vector<std::string> l(const char* name) const {
        return procedure.list(element, name, ctx.configuration, macros);
    }
    void add(std::string arg) { args.push_back(std::move(arg)); }
    void addIf(bool condition, const char* arg) {
        if (condition) args.push_back(arg);
    }
    // One option per word of each entry.
    void addWords(const char* property, const std::string& prefix) {
        // Each entry is split again into command words, so the entry "-O2 -g" with prefix "-Wc,"
        // gives "-Wc,-O2" and "-Wc,-g".
        for (const auto& entry : l(property))
            for (auto& word : splitCommandWords(entry)) args.push_back(prefix + word);
    }
    // One option per word of the file a property names.
    void addFromFile(const char* property, const std::string& prefix) {
        std::string name = x(property);
        // Adds nothing when no file is named or an earlier file failed, so each failure is
        // reported once.
        if (name.empty() || !ok) return;
        std::string text;
        try {
            // The name is resolved against the project directory, and the whole text is split into
            // words as if it were one entry.
            text = readFileText(joinPath(ctx.directory, name));
        } catch (const HException&) {
            builder.error("Cannot load options file: " + name);
            procedure.state_.buildFailed = true;
            ok = false;
            return;
        }
        for (auto& word : splitCommandWords(text)) args.push_back(prefix + word);
    }
    // The tool chain the driver runs: its program prefix and directory, and
    // (except for archives) the options that select the target processor,
    // given whole for the driver to split. Empty values are left out.
    void addToolchain(bool targetOptions) {
        auto addValue = [&](const char* property, const char* option) {
            std::string text = x(property);
            if (!text.empty()) args.push_back(option + text);
        };
        addValue("build_toolchain_prefix", "-toolchain-prefix=");
        addValue("build_toolchain_directory", "-toolchain-directory=");
        if (targetOptions) addValue("build_target_options", "-target-options=");
    }
    void addOutput(const std::string& output) {
        args.push_back("-o");
        args.push_back(output);
    }
};

// Options go in this order: language, features, debug information, defines, undefines, includes,
// dependency file, default sections, additional options, tool chain. file_type takes precedence
// over the extension, so a .c file whose type is C++ gets -xc++; an unknown type compiles as C.
void BuildProcedure::addCompileArguments(DriverArgumentList& d, const std::string& source) {
    std::string type = d.v("file_type");
    if (type.empty()) type = fileTypeOf(source);
    bool cpp = type == "C++";
    bool assembly = type == "Assembly";
    d.add("-c");
    d.add(assembly ? "-xasm" : cpp ? "-xc++" : "-xc");
    d.addIf(cpp && d.v("cpp_enable_exceptions") == "Yes", "-exceptions");
    d.addIf(cpp && d.v("cpp_enable_rtti") == "Yes", "-rtti");
    d.addIf(d.v("build_debug_information") == "Yes", "-g");
    for (const auto& def : d.l("c_preprocessor_definitions")) d.add("-D" + def);
    for (const auto& u : d.l("c_preprocessor_undefinitions")) d.add("-U" + u);
    for (const auto& i : d.l("c_user_include_directories")) d.add("-I" + i);
    for (const auto& i : d.l("c_system_include_directories")) d.add("-I" + i);
    // The dependency file is named only when one is set; compileNeeded also ignores it when it is
    // empty.
    std::string depend = d.x("build_dependency_file_name");
    if (!depend.empty()) {
        d.add("-depend");
        d.add(depend);
    }
    // Each default section that is set becomes an option with its letter: a code section named
    // .fast gives "-Rc,.fast".
    for (auto [property, prefix] :
         {std::pair{"default_code_section", "-Rc,"}, std::pair{"default_data_section", "-Rd,"},
          std::pair{"default_zeroed_section", "-Rz,"}, std::pair{"default_const_section", "-Rk,"}}) {
        std::string name = d.x(property);
        if (!name.empty()) d.add(prefix + name);
    }
    // Assembly gets only the assembler options. C and C++ get the common compiler options and then
    // those of their own language, each from entries first and then from a file.
    if (assembly) {
        d.addWords("asm_additional_options", "-Wa,");
        d.addFromFile("asm_additional_options_from_file", "-Wa,");
    } else {
        d.addWords("c_additional_options", "-Wc,");
        d.addFromFile("c_additional_options_from_file", "-Wc,");
        d.addWords(cpp ? "cpp_only_additional_options" : "c_only_additional_options", "-Wc,");
        d.addFromFile(cpp ? "cpp_only_additional_options_from_file" : "c_only_additional_options_from_file",
                      "-Wc,");
    }
    d.addToolchain(true);
}

// A memory map file takes precedence, so placement segments are passed only when there is none.
// The macro properties are expanded with the project macros, not the element's.
void BuildProcedure::addPlacementArguments(DriverArgumentList& d) {
    std::string memoryMap = d.x("linker_memory_map_file");
    if (memoryMap.empty()) {
        std::string segments = d.x("linker_section_placements_segments");
        if (!segments.empty()) {
            d.add("-placementsegments");
            d.add(segments);
        }
    } else {
        d.add("-memorymap");
        d.add(memoryMap);
        const std::string& raw = d.v("linker_memory_map_macros");
        if (!raw.empty()) {
            d.add("-memorymapmacros");
            d.add(system_.macros().expand(raw, &d.ctx.macros));
        }
    }
    std::string placement = d.x("linker_section_placement_file");
    if (!placement.empty()) {
        d.add("-placement");
        d.add(placement);
        const std::string& raw = d.v("linker_section_placement_macros");
        if (!raw.empty()) {
            d.add("-placementmacros");
            d.add(system_.macros().expand(raw, &d.ctx.macros));
        }
    }
}

namespace {

// Integer length letters for a format level: long gives l, long long ll, int i, and any other
// level none.
std::string integerLetters(const std::string& level) {
    if (level == "long") return "l";
    if (level == "long long") return "ll";
    if (level == "int") return "i";
    return "";
}

}  // namespace

// The inputs reach the driver through the list file rather than the command line; -r asks for a
// relocatable object. A linker script replaces the placement options, which only an executable
// receives.
void BuildProcedure::addLinkArguments(DriverArgumentList& d, DriverStep kind, const std::string& inputList) {
    // The inputs go through a list file beside the objects.
    d.add("-inputfiles");
    d.add(inputList);
    d.addIf(kind == DriverStep::LinkObject, "-r");
    if (d.v("link_use_linker_script_file") == "Yes")
        d.add("-T" + d.x("link_linker_script_file"));
    else if (kind == DriverStep::LinkExecutable)
        addPlacementArguments(d);
    d.addIf(d.v("cpp_enable_exceptions") == "Yes", "-exceptions");
    d.addIf(d.v("cpp_enable_rtti") == "Yes", "-rtti");

    // printf letters. For example, floating point "No" with level long and width/precision "Yes"
    // gives "lp". "Double" or "Yes" with long long gives "dll". Any other floating-point value
    // gives "f", or "fll" with long long. Wide characters add "w".
    const std::string& level = d.v("linker_printf_fmt_level");
    const std::string& fp = d.v("linker_printf_fp_enabled");
    std::string printfLetters;
    if (fp == "No")
        printfLetters =
            integerLetters(level) + (d.v("linker_printf_width_precision_supported") == "Yes" ? "p" : "");
    else if (fp == "Double" || fp == "Yes")
        printfLetters = level == "long long" ? "dll" : "d";
    else
        printfLetters = level == "long long" ? "fll" : "f";
    if (d.v("linker_printf_wchar_enabled") == "Yes") printfLetters += "w";
    d.add("-printf=" + printfLetters);

    // scanf letters: without floating point "Yes" they are the integer letters, so int gives "i";
    // with it they are "d", or "dll" for long long. Character-group matching adds "c", so int with
    // it gives "ic".
    const std::string& scanLevel = d.v("linker_scanf_fmt_level");
    std::string scanfLetters = d.v("linker_scanf_fp_enabled") != "Yes" ? integerLetters(scanLevel)
                               : scanLevel == "long long"              ? "dll"
                                                                       : "d";
    if (d.v("linker_scanf_character_group_matching_enabled") == "Yes") scanfLetters += "c";
    d.add("-scanf=" + scanfLetters);

    // An empty output format, or None, adds no -F option.
    const std::string& format = d.v("linker_output_format");
    if (!format.empty() && format != "None") d.add("-F" + format);
    d.addIf(d.v("link_include_standard_libraries") == "No", "-l-");
    d.addIf(d.v("linker_map_file") == "Yes", "-M");
    for (const auto& def : d.l("link_symbol_definitions")) d.add("-d" + def);
    for (const auto& k : d.l("linker_keep_symbols")) d.add("-K" + k);
    d.addWords("linker_additional_options", "-Wl,");
    d.addFromFile("linker_additional_options_from_file", "-Wl,");
    std::string patch = d.x("linker_patch_build_command");
    if (!patch.empty()) {
        d.add("-patch");
        d.add(patch);
    }
    d.addToolchain(true);
}

// The list file is IntDir/name.ind, where name is the output's file name without its extension.
// Output bin/app.elf with IntDir obj gives obj/app.ind, relative to the project directory.
std::string BuildProcedure::inputListFile(ProjectElement& project, const std::string& configuration,
                                          const std::string& output) {
    const ProjectContext& ctx = context(project, configuration);
    auto intDir = ctx.macros.find("IntDir");
    return joinPath(intDir == ctx.macros.end() ? std::string() : intDir->second,
                    std::string(withoutExtension(fileNameOf(output))) + ".ind");
}

// Builds the driver's arguments, after its program name. An element outside any project is its own
// project. A file uses its own macros over the project's, with the first input as its path; other
// elements use the project macros. Returns nullopt when an options file could not be read.
std::optional<std::vector<std::string>> BuildProcedure::driverArguments(
    ProjectElement& element, const std::string& configuration, DriverStep kind,
    const std::vector<std::string>& inputs, const std::string& output, Builder& builder) {
    const ProjectElement* projectNode = ProjectSystem::projectOf(element);
    ProjectElement& project = projectNode ? const_cast<ProjectElement&>(*projectNode) : element;
    const ProjectContext& ctx = context(project, configuration);
    // For a compile the first input is the source; archive and link steps do not use it here.
    const std::string& source = inputs.empty() ? std::string() : inputs[0];
    MacroMap macros = element.type() == kFileElement ? fileMacros(element, source, ctx) : ctx.macros;
    DriverArgumentList d{*this, element, ctx, std::move(macros), builder, {}};
    // Verbose unless build_quietly is Yes. Warnings as errors and warning suppression are set
    // independently.
    d.addIf(d.v("build_quietly") != "Yes", "-v");
    d.addIf(d.v("build_treat_warnings_as_errors") == "Yes", "-we");
    d.addIf(d.v("build_suppress_warnings") == "Yes", "-w");
    switch (kind) {
        case DriverStep::Compile:
            addCompileArguments(d, source);
            d.addOutput(output);
            d.add(source);
            break;
        case DriverStep::Archive:
            d.add("-ar");
            d.addToolchain(false);
            d.addOutput(output);
            // Archive inputs are passed on the command line, unlike link inputs, which go through
            // a list file.
            d.args.insert(d.args.end(), inputs.begin(), inputs.end());
            break;
        default:
            addLinkArguments(d, kind, inputListFile(project, configuration, output));
            d.addOutput(output);
            break;
    }
    if (!d.ok) return std::nullopt;
    return std::move(d.args);
}

// Opens a step, writes the link input list, then runs $(StudioDir)/bin/cc in the project
// directory. Returns false when the arguments could not be made, the command failed, or the build
// is flagged as failed.
bool BuildProcedure::runCompilerDriver(ProjectElement& element, const std::string& configuration,
                                       DriverStep kind, const std::vector<std::string>& inputs,
                                       const std::string& output, Builder& builder,
                                       const std::string& stepTitle) {
    const ProjectElement* projectNode = ProjectSystem::projectOf(element);
    ProjectElement& project = projectNode ? const_cast<ProjectElement&>(*projectNode) : element;
    const ProjectContext& ctx = context(project, configuration);
    bool compile = kind == DriverStep::Compile;
    // A compile is named after its source and any other step after its output. The title follows
    // the extension alone, so a .S source reads "Assembling".
    std::string name = fileNameOf(compile && !inputs.empty() ? inputs[0] : output);
    std::string title = kind == DriverStep::Archive      ? "Archiving "
                        : !compile                       ? "Linking "
                        : fileTypeOf(name) == "Assembly" ? "Assembling "
                                                         : "Compiling ";
    builder.beginStep(&element, stepTitle.empty() ? title + punctuation_.quoted(name) : stepTitle,
                      configuration, 0);
    // The list file goes through writeGeneratedFile, so its write is part of the recorded actions
    // and anything that reads it counts as out of date.
    if (kind == DriverStep::LinkExecutable || kind == DriverStep::LinkObject)
        writeGeneratedFile(joinPath(ctx.directory, inputListFile(project, configuration, output)),
                           lineList(inputs), builder);
    auto args = driverArguments(element, configuration, kind, inputs, output, builder);
    bool ok = false;
    if (args) {
        // commandOutput and commandInput label the command; compileCommands keeps only actions
        // that have an input, and here only a compile sets one.
        builder.commandOutput = output;
        if (compile && !inputs.empty()) builder.commandInput = inputs[0];
        ok = builder.runCommand(system_.macros().expand("$(StudioDir)/bin/cc", &ctx.macros), *args,
                                ctx.directory);
    }
    builder.endStep(&element, configuration);
    return ok && !state_.buildFailed;
}

// Dependencies.

ProjectElement* BuildProcedure::findProject(const ProjectElement& from, const std::string& name) {
    if (!projectsIndexed_) {
        projectsIndexed_ = true;
        std::vector<ProjectElement*> pending;
        for (const auto& root : system_.solutions()) pending.push_back(root.get());
        while (!pending.empty()) {
            ProjectElement* node = pending.back();
            pending.pop_back();
            if (node->type() == kProjectElement) projectsByName_.emplace(node->displayName(), node);
            if (node->type() == kProjectElement || node->type() == kFileElement) continue;
            for (ProjectElement* c = node->firstChildNode(); c; c = c->nextSiblingNode())
                pending.push_back(c);
        }
        (void)from;
    }
    auto it = projectsByName_.find(name);
    return it == projectsByName_.end() ? nullptr : it->second;
}

// A solution with no configurations accepts any name; otherwise the topmost ancestor must define
// the configuration.
bool BuildProcedure::configurationApplies(const ProjectElement& project,
                                          const std::string& configuration) const {
    const ProjectElement* root = &project;
    while (root->parentNode()) root = root->parentNode();
    return !root->hasConfigurations() || root->configuration(configuration) != nullptr;
}

// Walks project_dependencies depth first. result lists each reachable dependency once, after its
// own dependencies, and never includes the starting project: if A depends on B and B on C, the
// result for A is C, B.
std::vector<ProjectElement*> BuildProcedure::resolveDependencies(ProjectElement& project,
                                                                 const std::string& configuration,
                                                                 Builder& builder, Idler& idler) {
    std::vector<ProjectElement*> result;
    std::unordered_set<const ProjectElement*> done;
    std::vector<const ProjectElement*> path;

    std::function<void(ProjectElement&)> visit = [&](ProjectElement& p) {
        path.push_back(&p);
        bool stepOpen = false;
        // Each project's problems are shown once, however often it is visited.
        bool report = problemsReported_.insert(&p).second;
        // The project's step opens at its first warning. force lets a cycle be shown even for a
        // project whose problems were already reported.
        auto problem = [&](const std::string& text, bool force = false) {
            if (!report && !force) return;
            if (!stepOpen) {
                builder.beginStep(&p, "Dependency error detected in " + punctuation_.quoted(p.displayName()),
                                  configuration, 0);
                stepOpen = true;
            }
            builder.warning(text);
        };
        MacroMap none;
        // Dependency names are expanded without project macros.
        for (const auto& name : list(p, "project_dependencies", configuration, none)) {
            idler.processEvents();
            if (state_.cancelRequested) break;
            ProjectElement* dep = findProject(p, name);
            if (!dep) {
                problem("Can't find project " + punctuation_.quoted(name));
                continue;
            }
            if (!configurationApplies(*dep, configuration)) {
                problem("Configuration " + punctuation_.quoted(configuration) +
                        " doesn't apply to dependent project " + punctuation_.quoted(name));
                continue;
            }
            if (excluded(*dep, configuration)) continue;
            // A dependency that is still on the path being walked closes a cycle and is not
            // entered again.
            if (auto at = std::find(path.begin(), path.end(), dep); at != path.end()) {
                // A cycle is reported once, whichever of its projects is reached first.
                std::vector<const ProjectElement*> members(at, path.end());
                // Sorting the members gives the same key for a cycle whichever member the walk
                // started from.
                std::sort(members.begin(), members.end());
                if (cyclesReported_.insert(members).second)
                    problem("Dependency cycle: project " + punctuation_.quoted(p.displayName()) +
                                " depends on " + punctuation_.quoted(name) + ", which depends on it",
                            true);
                continue;
            }
            // done stops a dependency reached through two projects from being walked or listed
            // twice.
            if (done.count(dep)) continue;
            visit(*dep);
            if (done.insert(dep).second) result.push_back(dep);
        }
        if (stepOpen) builder.endStep(&p, configuration);
        path.pop_back();
    };
    visit(project);
    return result;
}

// Makes one entry per element to build, each listing the entries it waits for. Dependencies are
// added before the elements that depend on them. Pre-build commands become separate serial entries
// placed just before their project; these and post-build commands are omitted for clean and check
// requests.
std::vector<ScheduledEntry> BuildProcedure::schedule(const std::vector<ProjectElement*>& targets,
                                                     const std::string& configuration, uint32_t flags,
                                                     Builder& builder, Idler& idler) {
    std::vector<ScheduledEntry> entries;
    std::unordered_set<const ProjectElement*> scheduled;
    std::vector<const ProjectElement*> earlier;
    bool prePost = !(flags & (BuildFlags::Clean | BuildFlags::CheckOnly));
    auto add = [&](ProjectElement& element, const std::vector<ProjectElement*>& dependencies) {
        // An element requested twice, as a target and as a dependency, is scheduled once, with the
        // dependency list it first came with.
        if (!scheduled.insert(&element).second) return;
        bool isProject = element.type() == kProjectElement;
        ScheduledEntry entry;
        entry.element = &element;
        entry.flags = flags;
        entry.after.assign(dependencies.begin(), dependencies.end());
        // A project that may not build beside others waits for everything
        // before it, and everything after it waits for it.
        if (value(element, "project_can_build_in_parallel", configuration) == "No") {
            entry.after = earlier;
            entry.oneJobAtATime = true;
        }
        for (const auto* e : earlier)
            if (value(*e, "project_can_build_in_parallel", configuration) == "No") entry.after.push_back(e);
        // The pre-build entry waits for the same entries as its project and is placed just before
        // it.
        if (isProject && prePost && !value(element, "pre_build_command", configuration).empty()) {
            ScheduledEntry pre;
            pre.element = &element;
            pre.flags = flags | BuildFlags::SerialStep;
            if (value(element, "pre_build_command_control", configuration) == "Always Run")
                pre.flags |= BuildFlags::ForcePreBuild;
            pre.title = "Pre-build command " + punctuation_.quoted(element.displayName());
            pre.after = entry.after;
            entries.push_back(std::move(pre));
        }
        if (isProject && prePost && !value(element, "post_build_command", configuration).empty())
            entry.flags |= BuildFlags::RunPostBuild;
        entry.title = buildTitle(element, configuration, flags);
        // earlier lists every element added so far; later entries wait on it only through the
        // build-in-parallel rule.
        earlier.push_back(&element);
        entries.push_back(std::move(entry));
    };
    NullBuilder quiet;
    // Dependencies are added first, each with its own dependencies resolved quietly. A file or
    // folder target waits for nothing; only a project target waits for its dependencies.
    auto addWithDependencies = [&](ProjectElement& target, ProjectElement& project) {
        auto deps = resolveDependencies(project, configuration, builder, idler);
        for (ProjectElement* d : deps) add(*d, resolveDependencies(*d, configuration, quiet, idler));
        add(target, &target == &project ? deps : std::vector<ProjectElement*>{});
    };
    for (ProjectElement* target : targets) {
        // A solution target is expanded breadth-first through nested solutions and folders to the
        // projects they hold, skipping excluded projects.
        if (target->type() == kSolutionElement) {
            std::vector<ProjectElement*> pending{target};
            for (size_t i = 0; i < pending.size(); ++i) {
                for (ProjectElement* c = pending[i]->firstChildNode(); c; c = c->nextSiblingNode()) {
                    if (c->type() == kProjectElement) {
                        if (!excluded(*c, configuration)) addWithDependencies(*c, *c);
                    } else if (c->type() == kSolutionElement || c->type() == kFolderElement) {
                        pending.push_back(c);
                    }
                }
            }
        } else if (auto* project = const_cast<ProjectElement*>(ProjectSystem::projectOf(*target))) {
            addWithDependencies(*target, *project);
        }
    }
    return entries;
}

// Plans.

void BuildProcedure::forgetSettings() {
    settings_.reset();
    contexts_.clear();
}

// Starts with cleared settings and planned outputs, schedules, then plans the entries in schedule
// order. The order matters, because the outputs of earlier entries make later entries that read
// them out of date.
BuildPlan BuildProcedure::plan(const std::vector<ProjectElement*>& targets, const std::string& configuration,
                               uint32_t flags, Builder& problems, Idler& idler) {
    forgetSettings();
    plannedOutputs_.clear();
    BuildPlan plan;
    plan.configuration = configuration;
    for (auto& entry : schedule(targets, configuration, flags, problems, idler)) {
        plan.projects.emplace_back();
        plan.projects.back().entry = std::move(entry);
    }
    for (auto& planned : plan.projects) planEntry(planned, configuration);
    return plan;
}

void BuildProcedure::replan(PlannedProject& planned, const std::string& configuration) {
    planEntry(planned, configuration);
}

// Runs an entry's build against a recorder and stores the recorded actions. CheckOnly is removed
// so that the commands a build would run are recorded. Afterwards the entry's command outputs join
// plannedOutputs_ for the entries after it.
void BuildProcedure::planEntry(PlannedProject& planned, const std::string& configuration) {
    const ScheduledEntry& entry = planned.entry;
    ProjectElement& element = *entry.element;
    NullBuilder none;
    Idler plain;
    // A check is the plan of a build: whether it holds a command.
    uint32_t flags = entry.flags & ~BuildFlags::CheckOnly;
    // The recording thread runs the same build code but keeps the actions instead of running them;
    // it serves as both builder and idler.
    BuildThread recording(&element, configuration, none, plain, flags, state_);
    recording.setKeepVerbose(explain_);
    // A failure while deciding (an options file that cannot be read, an
    // object given twice) is recorded as the error where it happened and
    // fails the project when its jobs reach it; the other projects are
    // still decided.
    bool failedBefore = state_.buildFailed;
    planned.opaque = false;
    if (flags & BuildFlags::SerialStep) {
        // A pre-build entry is opaque when it records anything.
        runPreBuild(element, configuration, recording, recording, (flags & BuildFlags::ForcePreBuild) != 0);
        planned.opaque = !recording.actions().empty();
    } else {
        build(element, configuration, recording, recording, flags);
        const ProjectElement* project = ProjectSystem::projectOf(element);
        // An externally built project is opaque when it records any action.
        if (project && isExternallyBuilt(context(const_cast<ProjectElement&>(*project), configuration).type))
            planned.opaque = !recording.actions().empty();
        if ((flags & BuildFlags::RunPostBuild) && !(flags & BuildFlags::Clean) && !state_.buildFailed) {
            // Any started command or written file counts as having built something, which lets a
            // post-build command with default control run.
            bool builtSomething =
                std::any_of(recording.actions().begin(), recording.actions().end(), [](const BuildAction& a) {
                    return a.kind == BuildAction::StartCommand || a.kind == BuildAction::WriteFile;
                });
            size_t before = recording.actions().size();
            runPostBuild(element, configuration, recording, builtSomething);
            if (recording.actions().size() > before) planned.opaque = true;
        }
    }
    state_.buildFailed = failedBefore;
    planned.actions = recording.takeActions();
    // What this entry writes makes what later entries read from it out of date.
    for (const auto& a : planned.actions)
        if (a.kind == BuildAction::StartCommand && !a.output.empty())
            plannedOutputs_.insert(cleanPath(joinPath(a.directory, a.output)));
}

// The per-element procedure.

void BuildProcedure::collectJobs(ProjectElement& element, const ProjectContext& ctx,
                                 const std::string& configuration, std::vector<CompileJob>& jobs,
                                 Builder& builder, uint32_t flags) {
    // Appends the compile jobs under an element without running anything. It stops at once after a
    // failure or cancel. Excluded files and folders add nothing, and so do their contents.
    if (state_.buildFailed || state_.cancelRequested) return;
    if (element.type() != kProjectElement && excluded(element, configuration)) return;
    auto makeJob = [&](ProjectElement& node, const std::string& path, const std::string& type) {
        CompileJob job;
        job.node = &node;
        job.source = path;
        job.type = type;
        // The file's own macros over the project's, without copying the
        // project's for every file: most files are only checked.
        setFileOwnMacros(node, path, ctx, fileMacros_);
        MacroScope projectMacros(&ctx.macros);
        MacroScope fileMacros(&fileMacros_, &projectMacros);
        job.object = expanded(node, "build_object_file_name", configuration, fileMacros);
        job.dependencyFile = expanded(node, "build_dependency_file_name", configuration, fileMacros);
        // The external command is chosen by type: C++ and Assembly have their own, and every other
        // type uses the C command.
        const std::string& external = value(node,
                                            type == "C++"        ? "external_cpp_compile_command"
                                            : type == "Assembly" ? "external_assemble_command"
                                                                 : "external_c_compile_command",
                                            configuration);
        // An external command that never mentions the dependency file does
        // not write one; the source alone then decides.
        if (!external.empty() && external.find("DependencyPath") == std::string::npos)
            job.needsDependencyFile = false;
        if (job.dependencyFile.empty()) job.needsDependencyFile = false;
        return job;
    };
    // A file becomes a job only when its type, whether given or taken from the expanded name, is
    // C, C++ or Assembly.
    if (element.type() == kFileElement) {
        std::string name = value(element, "file_name", configuration);
        if (name.find('$') != std::string::npos) name = system_.macros().expand(name, &ctx.macros);
        std::string type = value(element, "file_type", configuration);
        if (type.empty()) type = fileTypeOf(name);
        if (type == "C" || type == "C++" || type == "Assembly") jobs.push_back(makeJob(element, name, type));
        return;
    }
    if (element.type() == kFolderElement) {
        // A folder with a unity file name collects its children's jobs, then includes, by absolute
        // path in one generated file, the C and C++ sources that unity_build_exclude_filter does
        // not match. Example: a.c, b.cpp and s.S with filter "b*" give a unity file including a.c,
        // plus separate jobs for b.cpp and s.S.
        std::string unity = expanded(element, "unity_build_file_name", configuration, ctx.macros);
        if (!unity.empty()) {
            std::string filter = value(element, "unity_build_exclude_filter", configuration);
            std::vector<CompileJob> inner;
            for (ProjectElement* c = element.firstChildNode(); c; c = c->nextSiblingNode())
                collectJobs(*c, ctx, configuration, inner, builder, flags);
            std::string text;
            for (auto& job : inner) {
                std::string abs = cleanPath(joinPath(ctx.directory, job.source));
                if (job.type != "Assembly" && !matchesAny(filter, fileNameOf(abs), job.source)) {
                    text += "#include \"" + abs + "\"\n";
                } else {
                    jobs.push_back(std::move(job));
                }
            }
            // When every source stays separate, no unity file or unity job is made.
            if (text.empty()) return;
            std::string unityPath = cleanPath(joinPath(ctx.directory, unity));
            // Written only when its content changes, so that an unchanged
            // folder stays up to date.
            std::string old;
            try {
                if (fileExists(unityPath)) old = readFileText(unityPath);
            } catch (const HException&) {
            }
            // In a check the file is not written; it is only marked as planned, so whatever reads
            // it counts as out of date.
            if (old != text) {
                if (flags & BuildFlags::CheckOnly)
                    plannedOutputs_.insert(unityPath);  // the build would write it
                else
                    writeGeneratedFile(unityPath, text, builder);
            }
            // The unity file's extension picks the language, C when it has none. The job's node is
            // the folder, so the folder's settings apply.
            std::string type = fileTypeOf(unity);
            CompileJob job = makeJob(element, unity, type.empty() ? "C" : type);
            job.title = "Compiling folder " + punctuation_.quoted(element.displayName()) +
                        " in unity mode as " + fileNameOf(unity);
            jobs.push_back(std::move(job));
            return;
        }
    }
    // Projects and folders without a unity file descend into their files and folders only.
    for (ProjectElement* c = element.firstChildNode(); c; c = c->nextSiblingNode())
        if (c->type() == kFileElement || c->type() == kFolderElement)
            collectJobs(*c, ctx, configuration, jobs, builder, flags);
}

// Checks in order: Rebuild or always-rebuild, a missing object, a missing dependency file, a
// dependency file newer than the object, and finally the source and listed headers, which must be
// neither newer nor planned for rewriting.
bool BuildProcedure::compileNeeded(const CompileJob& job, const ProjectContext& ctx, Builder& builder,
                                   uint32_t flags) {
    if (flags & BuildFlags::Rebuild) return true;
    if (value(*job.node, "build_always_rebuild", ctx.configuration) == "Yes") return true;
    // Reasons are reported only when explain_ is set and the call is not a check.
    bool quiet = !explain_ || (flags & BuildFlags::CheckOnly);
    std::string objectPath;
    int64_t objectTime;
    if (!fileTime(ctx.directory, job.object, objectPath, objectTime, builder, quiet)) return true;
    std::vector<std::string> dependencies{job.source};
    if (job.needsDependencyFile) {
        std::string path = joinPath(ctx.directory, job.dependencyFile);
        int64_t depTime;
        if (!dependenciesOf(path, dependencies, depTime)) {
            if (!quiet) builder.info(path + " does not exist.");
            return true;
        }
        // Neither older than the object nor left from a different object.
        if (depTime > objectTime) {
            if (!quiet)
                builder.info(path + " (" + formatTime(depTime) + ") is newer than " + objectPath + " (" +
                             formatTime(objectTime) + ").");
            return true;
        }
    }
    return !isUpToDate(ctx.directory, objectPath, objectTime, dependencies, builder, quiet);
}

// Runs the optional pre-compile command, the compile through an external command or the driver,
// and then the optional post-compile command. Any failure skips the steps after it. The dependency
// file is registered before the compile so that saveDependencyLog reads whatever was written.
bool BuildProcedure::compile(CompileJob& job, const ProjectContext& ctx, const std::string& configuration,
                             Builder& builder) {
    ProjectElement& node = *job.node;
    std::string name = punctuation_.quoted(fileNameOf(job.source));
    // Titled only here: most files of a build are only checked.
    if (job.title.empty()) job.title = (job.type == "Assembly" ? "Assembling " : "Compiling ") + name;
    // The target and dependency paths are given both as absolute clean paths and as the
    // project-relative names.
    MacroMap m = fileMacros(node, job.source, ctx);
    m["TargetPath"] = cleanPath(joinPath(ctx.directory, job.object));
    m["RelTargetPath"] = job.object;
    m["DependencyPath"] = cleanPath(joinPath(ctx.directory, job.dependencyFile));
    m["RelDependencyPath"] = job.dependencyFile;
    // Under the name the up-to-date check reads it by.
    if (job.needsDependencyFile) compiledDependencyFiles_.insert(joinPath(ctx.directory, job.dependencyFile));
    // A failing pre-compile command stops this file before it is compiled.
    std::string pre = value(node, "compile_pre_build_command", configuration);
    if (!pre.empty()) {
        std::string wd = expanded(node, "compile_pre_build_command_wd", configuration, m);
        if (!runStep(node, configuration, "Pre-compile command " + name, pre, wd.empty() ? ctx.directory : wd,
                     m, builder, "compile_pre_build_command"))
            return false;
    }
    const char* externalName = job.type == "C++"        ? "external_cpp_compile_command"
                               : job.type == "Assembly" ? "external_assemble_command"
                                                        : "external_c_compile_command";
    std::string external = value(node, externalName, configuration);
    bool ok;
    if (!external.empty()) {
        // External commands get the command macros and run in the project directory.
        addCommandMacros(node, configuration, job.type, m);
        builder.beginStep(&node, job.title, configuration, 0);
        builder.commandOutput = m["TargetPath"];
        builder.commandInput = job.source;
        ok = runCommandText(external, ctx.directory, m, builder, externalName);
        builder.endStep(&node, configuration);
    } else {
        // For a unity folder the generated file is the input and the
        // folder's settings apply.
        ok = runCompilerDriver(node, configuration, DriverStep::Compile, {job.source}, job.object, builder,
                               job.title);
    }
    // A failed compile skips its post-compile command.
    if (!ok || state_.buildFailed) return false;
    std::string post = value(node, "compile_post_build_command", configuration);
    if (!post.empty()) {
        std::string wd = expanded(node, "compile_post_build_command_wd", configuration, m);
        return runStep(node, configuration, "Post-compile command " + name, post,
                       wd.empty() ? ctx.directory : wd, m, builder, "compile_post_build_command");
    }
    return true;
}

// Collects the element's jobs, then checks and compiles them in order. The return value says
// whether any file needed compiling; compiledAny is also set on the caller's flag. objects, when
// given, receives the object of every job reached.
bool BuildProcedure::buildFiles(ProjectElement& element, ProjectElement& project,
                                const std::string& configuration, Builder& builder, uint32_t flags,
                                std::vector<std::string>* objects, bool& compiledAny) {
    const ProjectContext& ctx = context(project, configuration);
    std::vector<CompileJob> jobs;
    // Sized for the files directly inside: jobs are not moved as they are added.
    size_t children = 0;
    for (ProjectElement* c = element.firstChildNode(); c; c = c->nextSiblingNode()) ++children;
    jobs.reserve(children);
    collectJobs(element, ctx, configuration, jobs, builder, flags);
    bool any = false;
    for (auto& job : jobs) {
        if (state_.buildFailed || state_.cancelRequested) return any;
        // Every job reached is listed, up to date or not, because the link needs all of them.
        if (objects) objects->push_back(job.object);
        if (!compileNeeded(job, ctx, builder, flags)) {
            if (!(flags & BuildFlags::CheckOnly))
                builder.verbose("'" + fileNameOf(job.object) + "' is up to date");
            continue;
        }
        any = true;
        compiledAny = true;
        // A check stops at the first file that is out of date.
        if (flags & BuildFlags::CheckOnly) return true;
        // A failed compile stops the remaining files. true still reports that work was needed, and
        // state_.buildFailed records the failure.
        if (!compile(job, ctx, configuration, builder)) return true;
    }
    return any;
}

// Plans a quiet check of the targets; the request is out of date when the plan holds any command.
bool BuildProcedure::outOfDate(const std::vector<ProjectElement*>& targets,
                               const std::string& configuration) {
    NullBuilder null;
    Idler plain;
    return plan(targets, configuration, BuildFlags::CheckOnly, null, plain).commands() > 0;
}

std::vector<BuildProcedure::CompileCommand> BuildProcedure::compileCommands(
    const std::vector<ProjectElement*>& targets, const std::string& configuration) {
    // The plan of a rebuild holds every compile of the request.
    NullBuilder quiet;
    Idler plain;
    std::vector<CompileCommand> commands;
    // Only actions with an input are compiles. The source is made absolute against the command's
    // own directory.
    for (const auto& planned : plan(targets, configuration, BuildFlags::Rebuild, quiet, plain).projects)
        for (const auto& a : planned.actions)
            if (a.kind == BuildAction::StartCommand && !a.input.empty())
                commands.push_back(
                    {a.directory, cleanPath(joinPath(a.directory, a.input)), a.program, a.arguments});
    // Resets the state that planning may have flagged, so it does not carry into a later build.
    state_ = BuildState{};
    return commands;
}

// Every path a build of the project may write, made absolute and clean: objects, dependency files,
// unity sources, the output and its .ind list, the files named after the output with the driver's
// extensions, and the external objects file.
std::vector<std::string> BuildProcedure::writableFiles(ProjectElement& project,
                                                       const std::string& configuration) {
    const ProjectContext& ctx = context(project, configuration);
    std::vector<std::string> files;
    auto add = [&](const std::string& name) {
        if (!name.empty()) files.push_back(cleanPath(joinPath(ctx.directory, name)));
    };
    NullBuilder quiet;
    std::vector<CompileJob> jobs;
    collectJobs(project, ctx, configuration, jobs, quiet, BuildFlags::CheckOnly);
    for (const auto& job : jobs) {
        add(job.object);
        add(job.dependencyFile);
        if (job.node->type() == kFolderElement) add(job.source);  // a unity source
    }
    std::string output = projectOutput(project, configuration);
    if (!output.empty()) {
        std::string intDir = ctx.macros.count("IntDir") ? ctx.macros.at("IntDir") : std::string();
        add(output);
        // The same IntDir/name.ind path that inputListFile computes.
        add(joinPath(intDir, std::string(withoutExtension(fileNameOf(output))) + ".ind"));
        // What the driver writes beside a program: its linker script, map
        // and load files.
        std::string base = joinPath(directoryOf(output), std::string(withoutExtension(fileNameOf(output))));
        for (const char* extension : {".ld", ".map", ".hex", ".bin", ".srec"}) add(base + extension);
    }
    MacroMap m = ctx.macros;
    add(expanded(project, "external_objects_file_name", configuration, m));
    return files;
}

// kWrittenFilesLogName inside IntDir of the project directory; empty when the project has no
// directory.
std::string BuildProcedure::writtenFilesLog(ProjectElement& project, const std::string& configuration) {
    const ProjectContext& ctx = context(project, configuration);
    std::string intDir = ctx.macros.count("IntDir") ? ctx.macros.at("IntDir") : std::string();
    if (ctx.directory.empty()) return {};
    return cleanPath(joinPath(ctx.directory, joinPath(intDir, std::string(kWrittenFilesLogName))));
}

namespace {

// What tells one version of a file from another: a write changes its change
// time (which no user can set) and usually its size or inode too.
struct FileVersion {
    bool exists = false;
    // Change time in nanoseconds, seconds times 1000000000 plus the nanosecond part, so 5 s and
    // 200 ns give 5000000200.
    int64_t changed = 0;
    int64_t modified = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const FileVersion&) const = default;
};

// A file that stat cannot read gets a default version with exists false, which equals that of any
// other missing file.
FileVersion versionOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    return {true, int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec,
            modificationTimeOf(status), status.st_ino, status.st_size};
}

}  // namespace

// A path and the version it had when the snapshot was taken.
struct WritableFiles::Entry {
    std::string path;
    FileVersion before;
};

WritableFiles::WritableFiles() = default;
WritableFiles::WritableFiles(WritableFiles&&) noexcept = default;
WritableFiles& WritableFiles::operator=(WritableFiles&&) noexcept = default;
WritableFiles::~WritableFiles() = default;

// Records the current version of each file the given projects may write, grouped by each project's
// written-files log. Projects that are excluded or have no log are left out. With plannedOnly, a
// file is kept only when it is a planned output or shares a stem with one.
WritableFiles BuildProcedure::snapshotWritableFiles(const std::vector<ProjectElement*>& projects,
                                                    const std::string& configuration, bool plannedOnly) {
    WritableFiles snapshot;
    // Only what the planned jobs can write: their outputs and generated
    // files, the dependency files of their compiles, and the files beside an
    // output that share its name (a map, a load file).
    std::unordered_set<std::string> stems;
    // A stem is a path without its extension, so the planned output "/w/p/out/app.elf" also admits
    // "/w/p/out/app.map".
    for (const auto& path : plannedOutputs_) stems.emplace(withoutExtension(path));
    for (const auto& path : compiledDependencyFiles_) stems.emplace(withoutExtension(cleanPath(path)));
    for (ProjectElement* project : projects) {
        if (!project || project->type() != kProjectElement || excluded(*project, configuration)) continue;
        std::string log = writtenFilesLog(*project, configuration);
        if (log.empty()) continue;
        auto& entries = snapshot.projects_[log];
        for (auto& f : writableFiles(*project, configuration)) {
            if (plannedOnly && !plannedOutputs_.count(f) && !stems.count(std::string(withoutExtension(f))))
                continue;
            FileVersion version = versionOf(f);
            entries.push_back({std::move(f), version});
        }
    }
    return snapshot;
}

// Compares each snapshot entry with its file now and adds changed files to the project's log.
void BuildProcedure::recordWrittenFiles(const WritableFiles& snapshot) {
    for (const auto& [log, entries] : snapshot.projects_) {
        std::set<std::string> written = readWrittenFiles(log);
        size_t before = written.size();
        for (const auto& entry : entries) {
            FileVersion now = versionOf(entry.path);
            // A file counts as written when it exists now and any part of its version differs; a
            // file that was removed during the build is not added.
            if (now.exists && !(now == entry.before)) written.insert(entry.path);
        }
        // The log is rewritten only when it gains paths. Paths already in it stay, even when their
        // files are gone.
        if (written.size() == before) continue;
        std::string text;
        for (const auto& f : written) text += f + "\n";
        try {
            makeDirectories(directoryOf(log));
            writeFileAtomic(log, text);
        } catch (const HException&) {
            // Without the log a later clean leaves these files alone.
        }
    }
}

// The project's output as an absolute clean path, or empty when no name is set. An externally
// built project uses external_build_file_name first; otherwise the output name is read through the
// property class for the project's type.
std::string BuildProcedure::projectOutput(ProjectElement& project, const std::string& configuration) {
    const ProjectContext& ctx = context(project, configuration);
    if (isExternallyBuilt(ctx.type)) {
        std::string file = expanded(project, "external_build_file_name", configuration, ctx.macros);
        if (!file.empty()) return cleanPath(joinPath(ctx.directory, file));
    }
    const PropertyClass* cls = system_.propertyClass("build_output_file_name", ctx.type);
    std::string raw = cls ? system_.propertyValue(project, *cls, configuration) : std::string();
    std::string out = system_.macros().expand(raw, &ctx.macros);
    return out.empty() ? std::string() : cleanPath(joinPath(ctx.directory, out));
}

// Builds a project by kind. Excluded projects do nothing. Externally built projects are handled
// before the clean check, so their clean runs external_clean_command instead of removing logged
// files.
bool BuildProcedure::buildProject(ProjectElement& project, const std::string& configuration, Builder& builder,
                                  Idler& idler, uint32_t flags) {
    if (excluded(project, configuration)) return false;
    const ProjectContext& ctx = context(project, configuration);
    if (isExternallyBuilt(ctx.type)) return buildExternal(ctx, builder, flags);
    if ((flags & BuildFlags::Rebuild) && (flags & BuildFlags::Clean))
        return cleanProject(ctx, builder, flags);
    if (ctx.type == "Staging") return buildStaging(ctx, builder, flags);
    if (ctx.type == "Combining") return buildCombining(ctx, builder, flags);
    return buildLinked(ctx, builder, idler, flags);
}

// Runs the project's build or clean command as one step. No command means nothing to do, even in a
// check.
bool BuildProcedure::buildExternal(const ProjectContext& ctx, Builder& builder, uint32_t flags) {
    ProjectElement& project = *ctx.project;
    bool clean = (flags & BuildFlags::Rebuild) && (flags & BuildFlags::Clean);
    const char* property = clean ? "external_clean_command" : "external_build_command";
    const std::string& command = value(project, property, ctx.configuration);
    if (splitCommands(command).empty()) return false;
    // The external build decides for itself what is out of date.
    if (flags & BuildFlags::CheckOnly) return true;
    runStep(project, ctx.configuration,
            (clean ? "Running Clean command " : "Running Build command ") +
                punctuation_.quoted(project.displayName()),
            command, ctx.directory, ctx.macros, builder, property);
    // The step's result is not returned; a failure shows in state_.
    return true;
}

std::vector<std::string> BuildProcedure::filesToClean(const ProjectContext& ctx) {
    ProjectElement& project = *ctx.project;
    // Only what a build wrote, as its log of written files says: an output
    // name may point at a file the user owns.
    std::string log = writtenFilesLog(project, ctx.configuration);
    std::set<std::string> written = readWrittenFiles(log);
    std::vector<std::string> files;
    for (const auto& f : writableFiles(project, ctx.configuration))
        if (written.count(f)) files.push_back(f);
    NullBuilder quiet;
    std::vector<CompileJob> jobs;
    collectJobs(project, ctx, ctx.configuration, jobs, quiet, BuildFlags::CheckOnly);
    std::set<std::string> logs;  // the dependency logs of the folders cleaned
    // Each folder that holds a dependency file also holds a dependency log named
    // DependencyLog::kFileName, which is cleaned along with it.
    for (const auto& job : jobs)
        if (!job.dependencyFile.empty())
            logs.insert(cleanPath(joinPath(ctx.directory, joinPath(directoryOf(job.dependencyFile),
                                                                   std::string(DependencyLog::kFileName)))));
    files.insert(files.end(), logs.begin(), logs.end());
    if (!log.empty()) files.push_back(log);
    std::vector<std::string> present;
    // Only files present now are returned, so an empty result means there is nothing to clean.
    for (const auto& f : files)
        if (fileExists(f)) present.push_back(f);
    return present;
}

// Removes the files to clean with rm -f in the project directory. It returns false when there is
// nothing to clean, and true in a check when there is.
bool BuildProcedure::cleanProject(const ProjectContext& ctx, Builder& builder, uint32_t flags) {
    std::vector<std::string> present = filesToClean(ctx);
    if (present.empty()) return false;
    if (flags & BuildFlags::CheckOnly) return true;
    ProjectElement& project = *ctx.project;
    builder.beginStep(&project, "Cleaning " + punctuation_.quoted(project.displayName()), ctx.configuration,
                      0);
    // In chunks, to stay well inside the argument-size limit.
    for (size_t i = 0; i < present.size() && !state_.buildFailed; i += 512) {
        // For example, 1200 files give three rm -f runs of 512, 512 and 176 paths; a failure
        // flagged meanwhile stops the next chunk.
        std::vector<std::string> args{"-f"};
        args.insert(args.end(), present.begin() + long(i),
                    present.begin() + long(std::min(present.size(), i + 512)));
        builder.runCommand("rm", args, ctx.directory);
    }
    builder.endStep(&project, ctx.configuration);
    return true;
}

// Breadth-first over the project's folders, collecting file elements that are not excluded.
std::vector<ProjectElement*> BuildProcedure::projectFiles(const ProjectContext& ctx) const {
    std::vector<ProjectElement*> files;
    std::vector<ProjectElement*> pending{ctx.project};
    for (size_t i = 0; i < pending.size(); ++i)
        for (ProjectElement* c = pending[i]->firstChildNode(); c; c = c->nextSiblingNode()) {
            // An excluded folder hides its whole subtree.
            if (excluded(*c, ctx.configuration)) continue;
            if (c->type() == kFileElement)
                files.push_back(c);
            else if (c->type() == kFolderElement)
                pending.push_back(c);
        }
    return files;
}

// The file_name property, macro-expanded only when it holds a '$'.
std::string BuildProcedure::sourceName(const ProjectElement& file, const ProjectContext& ctx) const {
    const std::string& name = value(file, "file_name", ctx.configuration);
    return name.find('$') == std::string::npos ? name : system_.macros().expand(name, &ctx.macros);
}

// True when the target exists and no input is newer or planned for rewriting. Rebuild always
// answers false.
bool BuildProcedure::outputCurrent(const ProjectContext& ctx, const std::string& target,
                                   const std::vector<std::string>& inputs, Builder& builder, uint32_t flags) {
    if (flags & BuildFlags::Rebuild) return false;
    bool quiet = !explain_ || (flags & BuildFlags::CheckOnly);
    std::string targetPath;
    int64_t targetTime;
    return fileTime(ctx.directory, target, targetPath, targetTime, builder, quiet) &&
           isUpToDate(ctx.directory, targetPath, targetTime, inputs, builder, quiet);
}

// Runs chmod a-w on the path when the property is Yes, but only if the build has not failed.
void BuildProcedure::makeReadOnly(const ProjectElement& node, const char* property, const std::string& path,
                                  const ProjectContext& ctx, Builder& builder) {
    if (!state_.buildFailed && value(node, property, ctx.configuration) == "Yes")
        builder.runCommand("chmod", {"a-w", path}, ctx.directory);
}

// Copies each file of the project to its stage target when that target is missing or older than
// the source. The optional post-stage command runs after each copy. A check returns at the first
// file that needs work.
bool BuildProcedure::buildStaging(const ProjectContext& ctx, Builder& builder, uint32_t flags) {
    const std::string& configuration = ctx.configuration;
    bool check = (flags & BuildFlags::CheckOnly) != 0;
    bool any = false;
    for (ProjectElement* f : projectFiles(ctx)) {
        if (state_.buildFailed || state_.cancelRequested) break;
        std::string source = sourceName(*f, ctx);
        MacroMap m = fileMacros(*f, source, ctx);
        std::string target = expanded(*f, "stage_output_filepath", configuration, m);
        m["StageOutputFilePath"] = target;
        if (outputCurrent(ctx, target, {source}, builder, flags)) {
            if (!check) builder.verbose("'" + fileNameOf(target) + "' is up to date");
            continue;
        }
        any = true;
        if (check) return true;
        std::string wd = expanded(*f, "stage_command_wd", configuration, m);
        // The command's output folder is made when it runs.
        builder.beginStep(f, "Copying " + punctuation_.quoted(fileNameOf(source)), configuration, 0);
        builder.commandOutput = joinPath(ctx.directory, target);
        runCommandText(value(*f, "stage_command", configuration), wd.empty() ? ctx.directory : wd, m, builder,
                       "stage_command");
        // Applied after the command has run.
        makeReadOnly(*f, "stage_set_readonly", target, ctx, builder);
        builder.endStep(f, configuration);
        const std::string& post = value(*f, "stage_post_build_command", configuration);
        if (!state_.buildFailed && !post.empty()) {
            std::string pwd = expanded(*f, "stage_post_build_command_wd", configuration, m);
            runStep(*f, configuration, "Post-stage command", post, pwd.empty() ? ctx.directory : pwd, m,
                    builder, "stage_post_build_command");
        }
    }
    if (!any && !check) builder.verbose("nothing to do");
    return any;
}

// One command makes one target from every non-excluded file of the project; CombiningRelInputPaths
// names them all, in project order.
bool BuildProcedure::buildCombining(const ProjectContext& ctx, Builder& builder, uint32_t flags) {
    ProjectElement& project = *ctx.project;
    const std::string& configuration = ctx.configuration;
    MacroMap m = ctx.macros;
    std::string target = expanded(project, "combine_output_filepath", configuration, m);
    std::vector<std::string> inputs;
    for (ProjectElement* f : projectFiles(ctx)) inputs.push_back(sourceName(*f, ctx));
    m["CombiningOutputFilePath"] = target;
    m["CombiningRelInputPaths"] = joinQuoted(inputs);
    if (outputCurrent(ctx, target, inputs, builder, flags)) {
        if (!(flags & BuildFlags::CheckOnly)) builder.verbose("'" + fileNameOf(target) + "' is up to date.");
        // Returns false when the target is current, which tells callers that nothing needed doing.
        return false;
    }
    if (flags & BuildFlags::CheckOnly) return true;
    std::string wd = expanded(project, "combine_command_wd", configuration, m);
    builder.beginStep(&project, "Combining " + punctuation_.quoted(fileNameOf(target)), configuration, 0);
    builder.commandOutput = target.empty() ? std::string() : joinPath(ctx.directory, target);
    runCommandText(value(project, "combine_command", configuration), wd.empty() ? ctx.directory : wd, m,
                   builder, "combine_command");
    makeReadOnly(project, "combine_set_readonly", target, ctx, builder);
    builder.endStep(&project, configuration);
    return true;
}

// The compiled objects, then the outputs of linkable dependency projects when
// link_dependent_projects is Yes, then linker_additional_files, in that order.
std::vector<std::string> BuildProcedure::linkInputs(const ProjectContext& ctx,
                                                    std::vector<std::string> objects, Idler& idler) {
    ProjectElement& project = *ctx.project;
    std::vector<std::string> inputs = std::move(objects);
    if (value(project, "link_dependent_projects", ctx.configuration) == "Yes") {
        NullBuilder quiet;
        for (ProjectElement* dep : resolveDependencies(project, ctx.configuration, quiet, idler)) {
            if (!isLinkableOutput(context(*dep, ctx.configuration).type)) continue;
            std::string out = projectOutput(*dep, ctx.configuration);
            if (!out.empty()) inputs.push_back(out);
        }
    }
    for (auto& f : list(project, "linker_additional_files", ctx.configuration, ctx.macros))
        inputs.push_back(std::move(f));
    return inputs;
}

// Compiles the project's files, gathers the link inputs, rejects duplicate inputs, and links or
// archives when the output is missing or stale. A check returns true as soon as any step would do
// work.
bool BuildProcedure::buildLinked(const ProjectContext& ctx, Builder& builder, Idler& idler, uint32_t flags) {
    ProjectElement& project = *ctx.project;
    bool check = (flags & BuildFlags::CheckOnly) != 0;
    std::vector<std::string> objects;
    bool compiledAny = false;
    bool any = buildFiles(project, project, ctx.configuration, builder, flags, &objects, compiledAny);
    if (check && any) return true;
    if (state_.buildFailed || state_.cancelRequested) return any;

    std::vector<std::string> inputs = linkInputs(ctx, std::move(objects), idler);
    std::unordered_set<std::string> seen;
    for (const auto& input : inputs) {
        // Duplicates are found after cleaning the paths, so "a.o" and "./a.o" count as the same
        // input and fail the build.
        if (!seen.insert(cleanPath(joinPath(ctx.directory, input))).second) {
            builder.error("The object file " + input + " has been supplied more than once");
            state_.buildFailed = true;
            return any;
        }
    }
    std::string output = projectOutput(project, ctx.configuration);
    // A project type with no output file name compiles its files but does not link them.
    if (output.empty()) return any;
    if (inputs.empty()) {
        if (!any && !check) builder.verbose("nothing to do");
        return any;
    }
    // A compile in this run makes the output stale at once, without comparing times.
    if (!compiledAny && outputCurrent(ctx, relativePath(ctx.directory, output), inputs, builder, flags)) {
        if (!check) {
            builder.verbose("'" + fileNameOf(output) + "' is up to date.");
            if (!any) builder.verbose("nothing to do");
        }
        return any;
    }
    if (check) return true;
    issueOutputSteps(ctx, inputs, output, builder);
    return true;
}

// Issues the steps that produce the output. A library is archived and then runs the post-archive
// command. An executable or object file runs the pre-link command, then the link, then the
// post-link command. In both cases an external command replaces the driver when it is set.
void BuildProcedure::issueOutputSteps(const ProjectContext& ctx, const std::vector<std::string>& inputs,
                                      const std::string& output, Builder& builder) {
    ProjectElement& project = *ctx.project;
    const std::string& configuration = ctx.configuration;
    const std::string& type = ctx.type;
    std::string relOutput = relativePath(ctx.directory, output);
    std::string outName = punctuation_.quoted(fileNameOf(output));
    MacroMap m = ctx.macros;
    addCommandMacros(project, configuration, type, m);
    m["TargetPath"] = output;
    m["RelTargetPath"] = relOutput;
    m["Objects"] = joinQuoted(inputs);
    // When an external objects file name is set, the inputs are written to it one per line, and
    // its paths become macros for the commands that follow.
    std::string objectsFile = expanded(project, "external_objects_file_name", configuration, m);
    if (!objectsFile.empty()) {
        std::string path = cleanPath(joinPath(ctx.directory, objectsFile));
        writeGeneratedFile(path, lineList(inputs), builder);
        m["ObjectsFilePath"] = path;
        m["RelObjectsFilePath"] = objectsFile;
    }
    auto wdOf = [&](const char* property) {
        std::string wd = expanded(project, property, configuration, m);
        return wd.empty() ? ctx.directory : wd;
    };
    // The archive or link: an external tool chain's command, else the driver.
    auto produce = [&](const char* externalProperty, const char* verb, DriverStep kind) {
        const std::string& external = value(project, externalProperty, configuration);
        if (external.empty()) {
            runCompilerDriver(project, configuration, kind, inputs, relOutput, builder);
            return;
        }
        builder.beginStep(&project, verb + outName, configuration, 0);
        builder.commandOutput = output;
        runCommandText(external, ctx.directory, m, builder, externalProperty);
        builder.endStep(&project, configuration);
    };
    if (type == "Library") {
        produce("external_archive_command", "Archiving ", DriverStep::Archive);
        if (!state_.buildFailed)
            runStep(project, configuration, "Post-archive command",
                    value(project, "archive_post_build_command", configuration),
                    wdOf("archive_post_build_command_wd"), m, builder, "archive_post_build_command");
        return;
    }
    // "Executable" and "Object file". The output's folder is there before
    // the pre-link command runs, as it was when its folder was made first.
    builder.commandOutput = output;
    // An empty pre-link command succeeds; a failing one stops the link and the post-link command.
    if (!runStep(project, configuration, "Pre-link command " + outName,
                 value(project, "linker_pre_build_command", configuration),
                 wdOf("linker_pre_build_command_wd"), m, builder, "linker_pre_build_command"))
        return;
    produce("external_link_command", "Linking ",
            type == "Object file" ? DriverStep::LinkObject : DriverStep::LinkExecutable);
    if (state_.buildFailed) return;
    // Expanded after the link, with every macro set so far.
    m["PostLinkOutputFilePath"] =
        expanded(project, "linker_post_build_command_output_file", configuration, m);
    runStep(project, configuration, "Post-link command " + outName,
            value(project, "linker_post_build_command", configuration), wdOf("linker_post_build_command_wd"),
            m, builder, "linker_post_build_command");
}

// Dispatches by element type. It returns at once after a failure or cancel. The result says
// whether any work was needed or done.
bool BuildProcedure::build(ProjectElement& element, const std::string& configuration, Builder& builder,
                           Idler& idler, uint32_t flags) {
    if (state_.buildFailed || state_.cancelRequested) return false;
    switch (element.type()) {
        case kSolutionElement: {
            bool any = false;
            for (ProjectElement* c = element.firstChildNode(); c; c = c->nextSiblingNode()) {
                if (state_.buildFailed || state_.cancelRequested) break;
                if (c->type() == kProjectElement || c->type() == kSolutionElement ||
                    c->type() == kFolderElement)
                    any = build(*c, configuration, builder, idler, flags) || any;
                // A check stops after the first child that is out of date.
                if (any && (flags & BuildFlags::CheckOnly)) break;
            }
            return any;
        }
        case kProjectElement:
            return buildProject(element, configuration, builder, idler, flags);
        case kFolderElement:
        // A file or folder inside a project compiles just its own files, with no link; a folder
        // outside any project builds the projects and folders within it.
        case kFileElement: {
            ProjectElement* project = const_cast<ProjectElement*>(ProjectSystem::projectOf(element));
            if (!project) {
                // A folder of the solution itself: its projects.
                bool any = false;
                for (ProjectElement* c = element.firstChildNode(); c; c = c->nextSiblingNode())
                    if (c->type() == kProjectElement || c->type() == kFolderElement)
                        any = build(*c, configuration, builder, idler, flags) || any;
                return any;
            }
            if (excluded(*project, configuration)) return false;
            bool compiledAny = false;
            bool any = buildFiles(element, *project, configuration, builder, flags, nullptr, compiledAny);
            if (!any && !(flags & BuildFlags::CheckOnly)) builder.verbose("nothing to do");
            return any;
        }
        default:
            return false;
    }
}

// Pre- and post-build steps.

void BuildProcedure::runPreBuild(ProjectElement& project, const std::string& configuration, Builder& builder,
                                 Idler& idler, bool forced) {
    std::string command = value(project, "pre_build_command", configuration);
    if (splitCommands(command).empty()) return;
    if (!forced && value(project, "pre_build_command_control", configuration) != "Always Run") {
        NullBuilder null;
        Idler plain;
        if (!build(project, configuration, null, plain, BuildFlags::CheckOnly | 0x0C)) return;
    }
    const ProjectContext& ctx = context(project, configuration);
    std::string wd = expanded(project, "pre_build_command_wd", configuration, ctx.macros);
    builder.reset();
    runStep(project, configuration, "Pre-build command " + punctuation_.quoted(project.displayName()),
            command, wd.empty() ? ctx.directory : wd, ctx.macros, builder, "pre_build_command");
    (void)idler;
}

// Runs the post-build command when something was built, or always when its control is Always Run.
// An empty command does nothing.
void BuildProcedure::runPostBuild(ProjectElement& project, const std::string& configuration, Builder& builder,
                                  bool builtSomething) {
    std::string command = value(project, "post_build_command", configuration);
    if (splitCommands(command).empty()) return;
    if (!builtSomething && value(project, "post_build_command_control", configuration) != "Always Run")
        return;
    const ProjectContext& ctx = context(project, configuration);
    std::string wd = expanded(project, "post_build_command_wd", configuration, ctx.macros);
    runStep(project, configuration, "Post-build command " + punctuation_.quoted(project.displayName()),
            command, wd.empty() ? ctx.directory : wd, ctx.macros, builder, "post_build_command");
}

// Checks, without building or reporting, whether the project or any of its dependencies would
// build. progress, when set, receives a message before the check and one after it.
bool BuildProcedure::projectOutOfDate(ProjectElement& project, const std::string& configuration,
                                      const std::function<void(const std::string&)>& progress) {
    if (progress) progress("Checking project status");
    forgetSettings();  // the tree may have changed since the last request
    NullBuilder null;
    Idler plain;
    bool outOfDate = false;
    // Every dependency is checked, and the project itself only when none of its dependencies is
    // out of date.
    for (ProjectElement* dep : resolveDependencies(project, configuration, null, plain))
        if (build(*dep, configuration, null, plain, BuildFlags::CheckOnly | 0x0C)) outOfDate = true;
    if (!outOfDate) outOfDate = build(project, configuration, null, plain, BuildFlags::CheckOnly | 0x0C);
    if (progress) progress(outOfDate ? "Project out of date" : "Project up to date");
    return outOfDate;
}

// The prompt shown when a project must be built before debugging; the name is placed between
// single quotes.
std::string BuildProcedure::buildBeforeDebuggingQuestion(const std::string& projectName) {
    return "The project '" + projectName +
           "' is out of date and needs to be built.\n\nBuild the project before debugging?";
}

}  // namespace orrin
