// The builder that runs commands and keeps a log tree of steps, messages,
// tool output and diagnostics; the tool builders and idler built on it.
#pragma once

#include "builder/Builder.h"
#include "builder/CommandRunner.h"
#include "builder/Diagnostic.h"
#include "builder/DiagnosticParser.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

// Kinds of log items.
enum LogItemKind : int32_t {
    LogOutput = 0,  // a line of tool output or a plain record
    LogStep = 1,    // a step or a top-level item
    LogNote = 2,    // note and info
    LogWarning = 3,
    LogError = 4,
    LogFailure = 5,  // a step's failure text; counted on its own and as an error
    LogVerbose = 0x800000,
};

struct LogItem {
    int32_t kind = LogOutput;
    std::string text;
    Diagnostic diagnostic;  // file/line/column when the item came from a tool line
    bool failed = false;
    int errors = 0, warnings = 0, notes = 0, failures = 0;
    LogItem* parent = nullptr;
    std::vector<std::unique_ptr<LogItem>> children;

    // "2 Errors, 1 Warning" style text of the non-zero counts; empty when none.
    std::string countsText() const;
};

// The word a log item is shown with: "error" (errors and failures),
// "warning", else "note".
const char* logKindWord(int32_t kind);

// Told about the log as it grows, for live output.
class BuildLogListener {
public:
    virtual ~BuildLogListener() = default;
    virtual void stepOpened(const LogItem& step, int depth) {}
    virtual void stepClosed(const LogItem& step, int depth) {}
    virtual void commandStarted(const LogItem* step, const std::string& commandLine) {}
    virtual void itemAdded(const LogItem& item, int depth) {}
    // A command has been running a while; nothing was logged for it.
    virtual void idle() {}
};

// Where a writer adds to a log: its stack of open steps. Jobs that run side
// by side each write through their own cursor, so that one job's steps and
// output never land inside another's.
struct LogCursor {
    std::vector<LogItem*> stack;
    LogItem* current() const { return stack.empty() ? nullptr : stack.back(); }
};

// A tree of log items. The operations without a cursor use the log's own.
class BuildLog {
public:
    void setListener(BuildLogListener* listener) { listener_ = listener; }
    BuildLogListener* listener() const { return listener_; }
    void reset() { cursor_.stack.clear(); }
    LogItem& open(std::string text) { return open(cursor_, std::move(text)); }
    LogItem& open(LogCursor& cursor, std::string text);
    void close() { close(cursor_); }
    void close(LogCursor& cursor);
    LogItem& add(int32_t kind, std::string text, const Diagnostic* diagnostic = nullptr) {
        return add(cursor_, kind, std::move(text), diagnostic);
    }
    // `counted` false: the item takes no part in the counts (a failure whose
    // cause the tool's own diagnostics have already counted).
    LogItem& add(LogCursor& cursor, int32_t kind, std::string text, const Diagnostic* diagnostic = nullptr,
                 bool counted = true);
    LogItem* current() const { return cursor_.current(); }
    // Marks the open step failed (and its parents).
    void markFailed() { markFailed(cursor_); }
    static void markFailed(const LogCursor& cursor);
    const std::vector<std::unique_ptr<LogItem>>& roots() const { return roots_; }
    // Totals over the whole log.
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }
    int notes() const { return notes_; }

private:
    std::vector<std::unique_ptr<LogItem>> roots_;
    LogCursor cursor_;
    BuildLogListener* listener_ = nullptr;
    int errors_ = 0, warnings_ = 0, notes_ = 0;
};

class StudioBuilder : public Builder {
public:
    StudioBuilder(BuildLog& log, CommandRunner& runner, BuildState& state, std::string installDirectory);
    ~StudioBuilder() override;

    void reset() override { cursor().stack.clear(); }
    void beginStep(const ProjectElement* element, const std::string& title, const std::string& configuration,
                   uint32_t flags) override;
    void endStep(const ProjectElement* element, const std::string& configuration) override;
    bool runCommand(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) override;
    void startCommand(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory) override;
    bool pollCommand(const ProjectElement* element, const std::string& configuration) override;
    void error(const std::string& text) override;
    void warning(const std::string& text) override;
    void note(const std::string& text) override;
    void verbose(const std::string& text) override;
    void info(const std::string& text) override;
    DiagnosticParser* diagnosticParser() override { return parser_.get(); }
    bool checkStep(const std::string& text) override { return true; }
    void beginItem(const ProjectElement* element, const std::string& title) override;
    bool writeFile(const std::string& path, const std::string& text) override;
    // Called while a command runs; does its work at most every 100 ms.
    virtual void idle();
    // One line of tool output (without its line end).
    virtual void outputLine(std::string_view line);

    void setShowCommandLines(bool show) { showCommandLines_ = show; }
    void setParser(std::unique_ptr<DiagnosticParser> parser) { parser_ = std::move(parser); }
    // Lines logged per command beyond this are dropped (a tool that prints
    // without end must not fill the memory).
    void setOutputLineLimit(size_t lines) { outputLineLimit_ = lines; }
    BuildLog& log() { return log_; }
    // The cursor this builder writes through: `logCursor` when set.
    LogCursor& cursor() { return logCursor ? *logCursor : ownCursor_; }
    bool commandRunning() const { return handle_ != 0; }

private:
    void finishCommand(int exitStatus);
    void fail(const std::string& text);
    void takeOutput(std::string& chunk, bool final);

    BuildLog& log_;
    LogCursor ownCursor_;
    CommandRunner& runner_;
    BuildState& state_;
    std::string installDirectory_;
    std::unique_ptr<DiagnosticParser> parser_;
    bool showCommandLines_ = false;
    size_t outputLineLimit_ = 10000;
    // The running command.
    int handle_ = 0;
    std::string program_;
    std::string stepOutput_;
    // The output as it was before the command: a failed command removes it
    // only when it wrote it.
    int64_t outputTimeBefore_ = -1;
    uint64_t outputInodeBefore_ = 0;
    std::string partialLine_;
    size_t linesLogged_ = 0;
    int commandErrors_ = 0;  // error diagnostics in the running command's output
    bool cancelled_ = false;
    bool stepFailed_ = false;
    std::chrono::steady_clock::time_point lastIdle_;
};

// Writes a tool's steps and messages to a given log; shows each command
// line and directory before it runs.
class ToolStudioBuilder : public Builder {
public:
    ToolStudioBuilder(BuildLog& log, CommandRunner& runner, BuildState& state, std::string installDirectory);
    void beginStep(const ProjectElement* element, const std::string& title, const std::string& configuration,
                   uint32_t flags) override {
        inner_.beginStep(element, title, configuration, flags);
    }
    void endStep(const ProjectElement* element, const std::string& configuration) override {
        inner_.endStep(element, configuration);
    }
    bool runCommand(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) override;
    void error(const std::string& text) override { inner_.error(text); }
    void warning(const std::string& text) override { inner_.warning(text); }
    void note(const std::string& text) override { inner_.note(text); }
    void verbose(const std::string& text) override { inner_.verbose(text); }
    void info(const std::string& text) override { inner_.info(text); }
    DiagnosticParser* diagnosticParser() override { return inner_.diagnosticParser(); }
    void setParser(std::unique_ptr<DiagnosticParser> parser) { inner_.setParser(std::move(parser)); }

private:
    StudioBuilder inner_;
};

// Progress of the scheduler; waits for the runner's children when idle.
class StudioIdler : public Idler {
public:
    explicit StudioIdler(CommandRunner& runner, BuildLogListener* listener = nullptr)
        : runner_(runner), listener_(listener) {}
    void processEvents() override { runner_.wait(0); }
    void beginIdleStep(const ProjectElement* element, const std::string& title,
                       const std::string& configuration, uint32_t flags) override;
    void activeBuilders(int count, Builder* const* builders) override { processEvents(); }
    void waitForActivity(int timeoutMs) override { runner_.wait(timeoutMs); }

private:
    CommandRunner& runner_;
    BuildLogListener* listener_;
    BuildLog log_;
};

// An environment action.
class Tool {
public:
    explicit Tool(std::string name) : name_(std::move(name)) {}
    virtual ~Tool() = default;
    const std::string& name() const { return name_; }
    // Runs the action; false when it failed.
    virtual bool run() = 0;

private:
    std::string name_;
};

// Bases of the built-in tools.
class InternalTool : public Tool {
public:
    using Tool::Tool;
};
class InternalBuildTool : public Tool {
public:
    using Tool::Tool;
};

// A user-configured external command. On first use it creates its output
// log, with a standard diagnostic parser, and a tool builder writing to it.
class ExternalTool : public Tool {
public:
    ExternalTool(std::string name, std::string command, std::string workingDirectory, CommandRunner& runner,
                 const MacroTable& macros, std::string installDirectory);
    bool run() override;
    BuildLog* log() const { return log_.get(); }

private:
    std::string command_;
    std::string workingDirectory_;
    CommandRunner& runner_;
    const MacroTable& macros_;
    std::string installDirectory_;
    BuildState state_;
    std::unique_ptr<BuildLog> log_;
    std::unique_ptr<ToolStudioBuilder> builder_;
};

}  // namespace orrin
