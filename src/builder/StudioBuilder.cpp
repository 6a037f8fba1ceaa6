/*
 * Builds a tree of log items as commands run. BuildLog owns every item through its parent's
 * children or through roots_. A LogCursor's stack of open steps decides where add puts each new
 * item, and every counted item raises the counts of all its ancestors and the log's totals.
 * StudioBuilder runs one command at a time: startCommand records the output file's prior state and
 * starts the process, then pollCommand is called until it returns true. Each poll feeds output
 * chunks through line splitting, an output limit and the diagnostic parser, and on exit
 * finishCommand turns the status into a failure and may delete a partial output. ToolStudioBuilder
 * and ExternalTool run user commands through a StudioBuilder.
 */
#include "builder/StudioBuilder.h"

#include "base/FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orrin {

// A failure is shown as "error" because add also counts it as an error.
const char* logKindWord(int32_t kind) {
    switch (kind) {
        case LogError:
        case LogFailure:
            return "error";
        case LogWarning:
            return "warning";
        default:
            return "note";
    }
}

// Zero counts are skipped, so the separator appears only between present parts: errors=2,
// warnings=0, notes=1 gives the error text, ", " and the note text. Failures are already inside
// errors and are not listed.
std::string LogItem::countsText() const {
    std::string text;
    auto append = [&](int count, std::string part) {
        if (count == 0) return;
        if (!text.empty()) text += ", ";
        text += part;
    };
    append(errors, DiagnosticCounts::errorText(errors));
    append(warnings, DiagnosticCounts::warningText(warnings));
    append(notes, DiagnosticCounts::noteText(notes));
    return text;
}

// The step is added as a LogStep, so add sends no itemAdded; the listener gets stepOpened instead,
// with depth 0 for a top-level step.
LogItem& BuildLog::open(LogCursor& cursor, std::string text) {
    LogItem& item = add(cursor, LogStep, std::move(text));
    cursor.stack.push_back(&item);
    if (listener_) listener_->stepOpened(item, int(cursor.stack.size()) - 1);
    return item;
}

// A close with no open step does nothing. The depth after the pop equals the depth that stepOpened
// reported for this step.
void BuildLog::close(LogCursor& cursor) {
    if (cursor.stack.empty()) return;
    LogItem* item = cursor.stack.back();
    cursor.stack.pop_back();
    if (listener_) listener_->stepClosed(*item, int(cursor.stack.size()));
}

// The returned reference stays valid for the life of the log: the item is owned by a unique_ptr,
// so growing a children vector does not move it.
LogItem& BuildLog::add(LogCursor& cursor, int32_t kind, std::string text, const Diagnostic* diagnostic,
                       bool counted) {
    auto item = std::make_unique<LogItem>();
    item->kind = kind;
    item->text = std::move(text);
    if (diagnostic) item->diagnostic = *diagnostic;
    LogItem* parent = cursor.current();
    item->parent = parent;
    // Counts reach every ancestor, not just the parent: an error in step B inside step A raises
    // both B.errors and A.errors by 1. A top-level item touches no item counts.
    for (LogItem* p = counted ? parent : nullptr; p; p = p->parent) {
        switch (kind) {
            case LogNote:
                ++p->notes;
                break;
            case LogWarning:
                ++p->warnings;
                break;
            case LogError:
                ++p->errors;
                break;
            case LogFailure:
                ++p->failures;
                ++p->errors;
                break;
            default:
                break;
        }
    }
    // An uncounted item falls to default and leaves the totals alone. Output, step and verbose
    // items never reach the totals, and a failure is counted as an error.
    switch (counted ? kind : LogOutput) {
        case LogNote:
            ++notes_;
            break;
        case LogWarning:
            ++warnings_;
            break;
        case LogError:
        case LogFailure:
            ++errors_;
            break;
        default:
            break;
    }
    LogItem& ref = *item;
    (parent ? parent->children : roots_).push_back(std::move(item));
    // Items are one level deeper than their step: with two steps open, the depth is 2.
    if (listener_ && kind != LogStep) listener_->itemAdded(ref, int(cursor.stack.size()));
    return ref;
}

// Marks the open step and every ancestor up to the root as failed. With no open step, nothing is
// marked.
void BuildLog::markFailed(const LogCursor& cursor) {
    for (LogItem* p = cursor.current(); p; p = p->parent) p->failed = true;
}

StudioBuilder::StudioBuilder(BuildLog& log, CommandRunner& runner, BuildState& state,
                             std::string installDirectory)
    : log_(log),
      runner_(runner),
      state_(state),
      installDirectory_(std::move(installDirectory)),
      parser_(std::make_unique<StandardDiagnosticParser>()) {}

StudioBuilder::~StudioBuilder() {
    // A command still running is cancelled and then polled every 100 ms until the runner reports
    // it finished, so the handle is never dropped while in use.
    if (handle_) {
        runner_.cancel(handle_);
        std::string ignored;
        int status;
        while (!runner_.poll(handle_, ignored, status)) runner_.wait(100);
    }
}

void StudioBuilder::beginStep(const ProjectElement*, const std::string& title, const std::string&, uint32_t) {
    log_.open(cursor(), title);
}

void StudioBuilder::endStep(const ProjectElement*, const std::string&) {
    log_.close(cursor());
}

void StudioBuilder::beginItem(const ProjectElement*, const std::string& title) {
    log_.open(cursor(), title);
}

// The commandEvents bump happens before the write, whether or not it succeeds.
bool StudioBuilder::writeFile(const std::string& path, const std::string& text) {
    // File times read before this are stale.
    ++state_.commandEvents;
    try {
        makeDirectories(directoryOf(path));
        writeFileAtomic(path, text);
        return true;
    } catch (const HException&) {
        // A failed write is reported like a failed command: it is logged as an error, the build is
        // marked failed, and commandFailed is set.
        error("Cannot open file: " + path);
        state_.buildFailed = true;
        commandFailed = true;
        return false;
    }
}

// Only errors mark the open steps failed; warnings, notes and verbose text do not.
void StudioBuilder::error(const std::string& text) {
    log_.add(cursor(), LogError, text);
    BuildLog::markFailed(cursor());
}
void StudioBuilder::warning(const std::string& text) {
    log_.add(cursor(), LogWarning, text);
}
void StudioBuilder::note(const std::string& text) {
    log_.add(cursor(), LogNote, text);
}
void StudioBuilder::verbose(const std::string& text) {
    log_.add(cursor(), LogVerbose, text);
}
void StudioBuilder::info(const std::string& text) {
    log_.add(cursor(), LogNote, text);
}

void StudioBuilder::fail(const std::string& text) {
    // A tool that failed after reporting its errors adds no error of its own
    // to the counts: they equal the diagnostics the tools printed.
    log_.add(cursor(), LogFailure, text, nullptr, commandErrors_ == 0);
    BuildLog::markFailed(cursor());
    state_.buildFailed = true;
}

void StudioBuilder::startCommand(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& directory) {
    // The caller sets commandOutput and commandInput for one command. Both are cleared here so the
    // next command does not inherit them.
    std::string output = std::move(commandOutput);
    commandOutput.clear();
    commandInput.clear();
    stepOutput_ = output.empty() ? std::string() : joinPath(directory, output);
    stepFailed_ = false;
    commandFailed = false;
    // When a cancel is already requested, no process is started and nothing is logged. handle_
    // stays 0, so pollCommand returns true at once.
    if (state_.cancelRequested) {
        commandFailed = true;
        stepFailed_ = true;
        return;
    }
    // A value of -1 means the output did not exist before the command, which finishCommand treats
    // as a file the command created.
    outputTimeBefore_ = -1;
    outputInodeBefore_ = 0;
    if (!output.empty()) {
        struct stat status {};
        if (::stat(stepOutput_.c_str(), &status) == 0) {
            outputTimeBefore_ = modificationTimeOf(status);
            outputInodeBefore_ = status.st_ino;
        }
        std::string dir = directoryOf(stepOutput_);
        try {
            makeDirectories(dir);
        } catch (const HException&) {
            error("Error creating directory " + dir);
            state_.buildFailed = true;
            stepFailed_ = true;
            commandFailed = true;
            return;
        }
    }
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // argv[0] gets the installed path for installed tool names, while program_ keeps the bare name
    // for messages.
    argv.push_back(isInstalledToolName(program) ? installedToolPath(installDirectory_, program) : program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string line = commandLineText(argv[0], arguments);
    if (showCommandLines_) info(line);
    if (auto* listener = log_.listener()) listener->commandStarted(cursor().current(), line);
    // The parser resolves relative file names in diagnostics against the command's working
    // directory.
    if (parser_) parser_->setBaseDirectory(directory);
    program_ = program;
    // The line limit, error count and cancel flag are reset here so that they apply to each
    // command on its own.
    partialLine_.clear();
    linesLogged_ = 0;
    commandErrors_ = 0;
    cancelled_ = false;
    ++state_.commandEvents;
    try {
        handle_ = runner_.start(argv, directory);
    } catch (const HException&) {
        handle_ = 0;
        error("Error starting process " + program);
        state_.buildFailed = true;
        stepFailed_ = true;
        commandFailed = true;
        return;
    }
    // Starting the clock now means the first idle heartbeat comes at least 100 ms into the
    // command.
    lastIdle_ = std::chrono::steady_clock::now();
}

// Returns true once there is no running command. The cancel is sent at most once per command. The
// last chunk is taken before the done check, so all output is logged before finishCommand runs.
bool StudioBuilder::pollCommand(const ProjectElement*, const std::string&) {
    if (!handle_) return true;
    if (state_.cancelRequested && !cancelled_) {
        runner_.cancel(handle_);
        cancelled_ = true;
    }
    std::string chunk;
    int status = -1;
    bool done = runner_.poll(handle_, chunk, status);
    takeOutput(chunk, done);
    if (!done) {
        idle();
        return false;
    }
    // handle_ is cleared before finishCommand, so commandRunning() is already false while the
    // result is logged.
    handle_ = 0;
    ++state_.commandEvents;
    finishCommand(status);
    return true;
}

bool StudioBuilder::runCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& directory) {
    startCommand(program, arguments, directory);
    while (!pollCommand(nullptr, {})) runner_.wait(100);
    return !commandFailed;
}

void StudioBuilder::idle() {
    auto now = std::chrono::steady_clock::now();
    // Calls at 50 ms and 120 ms after the start notify the listener only at 120 ms; the next
    // notice comes no sooner than 220 ms.
    if (now - lastIdle_ < std::chrono::milliseconds(100)) return;
    lastIdle_ = now;
    // The heartbeat goes to the listener only: logging it would fill the
    // step with items and count every wait as a note.
    if (auto* listener = log_.listener()) listener->idle();
}

// A chunk may end mid-line, so partialLine_ keeps the tail: "a\r\nb" logs "a" and keeps "b" until
// a later newline or the final flush. A \r is dropped only directly before \n. All complete lines
// are erased at once after the loop.
void StudioBuilder::takeOutput(std::string& chunk, bool final) {
    static constexpr size_t kLongestLine = 64 * 1024;
    partialLine_ += chunk;
    size_t start = 0;
    while (true) {
        size_t nl = partialLine_.find('\n', start);
        if (nl == std::string::npos) break;
        size_t end = nl;
        if (end > start && partialLine_[end - 1] == '\r') --end;
        outputLine(std::string_view(partialLine_).substr(start, end - start));
        start = nl + 1;
    }
    partialLine_.erase(0, start);
    // An unterminated line over 64 KiB is cut: from 70000 bytes, the first 65536 are logged and
    // the other 4464 are discarded.
    if (partialLine_.size() > kLongestLine || (final && !partialLine_.empty())) {
        outputLine(std::string_view(partialLine_).substr(0, kLongestLine));
        partialLine_.clear();
    }
}

void StudioBuilder::outputLine(std::string_view line) {
    // With the default limit of 10000, the 10001st line logs one counted note and every later line
    // is dropped without a word. linesLogged_ keeps rising so the note is logged once.
    if (linesLogged_ >= outputLineLimit_) {
        if (linesLogged_++ == outputLineLimit_)
            log_.add(cursor(), LogNote, "further output of " + program_ + " dropped");
        return;
    }
    ++linesLogged_;
    // A filtered line is dropped entirely but still counts toward the line limit.
    if (parser_ && parser_->filter(line)) return;
    Diagnostic record;
    // record.kind is passed straight as the item kind. A DiagnosticPlain result, or a line the
    // parser rejects, is logged as plain output.
    if (parser_ && parser_->parse(line, record) && record.kind != DiagnosticPlain) {
        std::string message = record.message;
        log_.add(cursor(), record.kind, std::move(message), &record);
        // An error diagnostic marks the steps failed even if the tool later exits with 0, and
        // commandErrors_ keeps fail() from counting the failure twice.
        if (record.kind == DiagnosticError) {
            ++commandErrors_;
            BuildLog::markFailed(cursor());
        }
        return;
    }
    log_.add(cursor(), LogOutput, std::string(line));
}

void StudioBuilder::finishCommand(int exitStatus) {
    std::string failureText;
    if (exitStatus == 0 && !cancelled_ && !stepFailed_) {
        // Even on a clean exit, the parser's finish may supply failure text, which turns the
        // result into a failure.
        if (parser_) parser_->finish(exitStatus, exitStatus, failureText);
        if (failureText.empty()) return;
    }
    if (failureText.empty()) {
        // A status above 128 is read as 128 plus a signal number: 137 reports "killed by signal
        // 9".
        if (cancelled_)
            failureText = program_ + " stopped: build cancelled";
        else if (exitStatus > 128)
            failureText = program_ + " killed by signal " + std::to_string(exitStatus - 128);
        else
            failureText = program_ + " failed with exit status " + std::to_string(exitStatus);
    }
    fail(failureText);
    stepFailed_ = true;
    commandFailed = true;
    // A tool that failed may have left a partial output behind; it must not
    // count as current on the next build. A file it did not touch stays: the
    // output name may be a file the user owns.
    struct stat status {};
    // The output is removed only when it exists now and either did not exist before or has a new
    // modification time or inode. A file replaced with the same time still shows a new inode.
    if (!stepOutput_.empty() && ::stat(stepOutput_.c_str(), &status) == 0 &&
        (outputTimeBefore_ < 0 || modificationTimeOf(status) != outputTimeBefore_ ||
         status.st_ino != outputInodeBefore_))
        ::unlink(stepOutput_.c_str());
}

ToolStudioBuilder::ToolStudioBuilder(BuildLog& log, CommandRunner& runner, BuildState& state,
                                     std::string installDirectory)
    : inner_(log, runner, state, std::move(installDirectory)) {}

bool ToolStudioBuilder::runCommand(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& directory) {
    inner_.info("Command line: " + commandLineText(program, arguments));
    inner_.info("Working directory: " + directory);
    return inner_.runCommand(program, arguments, directory);
}

// Clearing the cursor makes each idle step a new top-level item at depth 0 in the idler's own log;
// earlier items stay in its roots.
void StudioIdler::beginIdleStep(const ProjectElement*, const std::string& title, const std::string&,
                                uint32_t) {
    log_.reset();
    if (listener_) listener_->stepOpened(log_.open(title), 0);
}

ExternalTool::ExternalTool(std::string name, std::string command, std::string workingDirectory,
                           CommandRunner& runner, const MacroTable& macros, std::string installDirectory)
    : Tool(std::move(name)),
      command_(std::move(command)),
      workingDirectory_(std::move(workingDirectory)),
      runner_(runner),
      macros_(macros),
      installDirectory_(std::move(installDirectory)) {}

// The log and builder are created on the first run and reused, so later runs append to the same
// log.
bool ExternalTool::run() {
    if (!log_) {
        log_ = std::make_unique<BuildLog>();
        builder_ = std::make_unique<ToolStudioBuilder>(*log_, runner_, state_, installDirectory_);
        builder_->setParser(std::make_unique<StandardDiagnosticParser>(workingDirectory_));
    }
    // state_ is reset in place, so the builder's reference to it stays valid and no earlier
    // failure or cancel carries into this run.
    state_ = BuildState{};
    builder_->beginStep(nullptr, name(), {}, 0);
    bool ok = true;
    // Commands run in order: empty expansions are skipped, and the first failure stops the rest,
    // but endStep still closes the step.
    for (const auto& part : splitCommands(command_)) {
        std::vector<std::string> argv = commandFromText(part, macros_, MacroMap{});
        if (argv.empty()) continue;
        std::string program = argv.front();
        argv.erase(argv.begin());
        if (!builder_->runCommand(program, argv, workingDirectory_)) {
            ok = false;
            break;
        }
    }
    builder_->endStep(nullptr, {});
    return ok;
}

}  // namespace orrin
