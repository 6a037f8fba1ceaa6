/*
 * Reads a STAPL script file, parses and checks it into a tree, and runs one of its actions over a
 * target's JTAG interface, logging each step. run checks the target first, then compileFile reads
 * the file under a size bound and passes the text to compile, which parses and then checks it;
 * execute picks the action and calls the executor. compile sets compiled_ only when both phases
 * end with no errors, and execute refuses to run until it is set. Each failure becomes a
 * STAPLRunResult status and message and is also logged as an error line.
 */
#include "script/stapl/STAPLPlayer.h"

#include "base/FileUtil.h"
#include "debug/target/TargetInterface.h"
#include "script/stapl/STAPLChecker.h"
#include "script/stapl/STAPLException.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace orrin::stapl {

// Looks up an exit code's text by index: 0 gives "Success" and 8 gives "Erase failure"; codes
// below 0 or at 18 and above give nullptr, and execute then logs the bare number.
const char* exitCodeDescription(int code) {
    static const char* const kDescriptions[] = {
        "Success",
        "Checking chain failure",
        "Reading IDCODE failure",
        "Reading USERCODE failure",
        "Reading UESCODE failure",
        "Entering ISP failure",
        "Unrecognized device ID",
        "Device version is not supported",
        "Erase failure",
        "Blank-check failure",
        "Programming failure",
        "Verify failure",
        "Read failure",
        "Calculating checksum failure",
        "Setting security bit failure",
        "Querying security bit failure",
        "Exiting ISP failure",
        "Performing system test failure",
    };
    if (code < 0 || size_t(code) >= std::size(kDescriptions)) return nullptr;
    return kDescriptions[code];
}

// Clearing the tree and the flag first means a failed compile leaves nothing from an earlier file
// for execute to run.
bool STAPLPlayer::compile(const std::string& fileName, std::string_view text) {
    fileName_ = fileName;
    compiled_ = false;
    tree_ = STAPLTree();
    STAPLDiagnostics diagnostics(fileName, options_.log);
    log("Parsing STAPL Script " + fileName);
    // TooManyErrors only ends the parse early; the error count is already above zero by then, so
    // the check below reports the failure.
    try {
        tree_ = parseSTAPL(text, diagnostics, options_.log);
    } catch (const STAPLDiagnostics::TooManyErrors&) {
    }
    errors_ = diagnostics.errorCount();
    // The checker is skipped after parse errors, since the tree then holds only the parts that
    // parsed.
    if (errors_ > 0) {
        warnings_ = diagnostics.warningCount();
        log("Compilation failed");
        return false;
    }
    log("Parsing successful");
    log("Semantic checking");
    try {
        checkSTAPL(tree_, diagnostics, options_.log);
    } catch (const STAPLDiagnostics::TooManyErrors&) {
    }
    errors_ = diagnostics.errorCount();
    warnings_ = diagnostics.warningCount();
    if (errors_ > 0) {
        log("Compilation failed");
        return false;
    }
    compiled_ = true;
    return true;
}

bool STAPLPlayer::compileFile(const std::string& path) {
    struct stat st {};
    std::ifstream in(path, std::ios::binary);
    // Opening can succeed on a directory, so stat is used to reject one before any read.
    if (!in || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        log(path + ": error: Can't open file");
        errors_ = 1;
        return false;
    }
    // The reported size is only trusted for regular files; for anything else, only the read loop
    // below limits the size.
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxSTAPLFileBytes) {
        log(path + ": error: file larger than " + std::to_string(kMaxSTAPLFileBytes >> 20) + " MiB");
        errors_ = 1;
        return false;
    }
    // Read in pieces with a bound, so a FIFO or a growing file cannot exhaust memory.
    std::string text;
    char buffer[65536];
    // The loop goes on while a full read succeeds or a short last read still returned bytes;
    // gcount gives the length of that last partial piece.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, size_t(in.gcount()));
        // Checked after each append, so at most one 64 KiB piece beyond the limit is ever held.
        if (text.size() > kMaxSTAPLFileBytes) {
            log(path + ": error: file larger than " + std::to_string(kMaxSTAPLFileBytes >> 20) + " MiB");
            errors_ = 1;
            return false;
        }
    }
    return compile(path, text);
}

STAPLRunResult STAPLPlayer::execute(TargetJTAGInterface& jtag, const std::string& actionName) {
    STAPLRunResult result;
    if (!compiled_) {
        result.status = STAPLRunResult::Status::CompilationFailed;
        result.message = "Compilation failed";
        return result;
    }
    const STAPLAction* action = nullptr;
    // With no name given, only a program with exactly one action has a default; with two or more,
    // the error lists them.
    if (actionName.empty()) {
        if (tree_.actions.size() == 1) action = &tree_.actions.front();
    } else {
        action = tree_.findAction(actionName);
    }
    if (!action) {
        std::string known;
        // Builds a list such as "A, B, C" for the error message.
        for (const auto& a : tree_.actions) known += (known.empty() ? "" : ", ") + a.name;
        result.status = STAPLRunResult::Status::Failed;
        result.message = actionName.empty()
                             ? "no action given (the program has: " + known + ")"
                             : "action '" + actionName + "' not found (the program has: " + known + ")";
        // An empty program gets its own message in place of an empty list.
        if (tree_.actions.empty()) result.message = "the program has no ACTION";
        log(fileName_ + ": error: " + result.message);
        return result;
    }
    log("Executing script");
    try {
        // Script errors keep their line number in the log, a cancel gets its own status, and JTAG
        // failures are logged without a line.
        result.exitCode = executeSTAPL(tree_, *action, jtag, options_, &result.statistics);
    } catch (const STAPLException& e) {
        result.status = STAPLRunResult::Status::Failed;
        result.message = e.message();
        log(fileName_ + "(" + std::to_string(e.line()) + "): error: " + e.message());
        return result;
    } catch (const StudioCancelException&) {
        result.status = STAPLRunResult::Status::Cancelled;
        result.message = "cancelled";
        log("Execution cancelled");
        return result;
    } catch (const HException& e) {  // the JTAG interface's own failures
        result.status = STAPLRunResult::Status::Failed;
        result.message = e.message();
        log(fileName_ + ": error: " + e.message());
        return result;
    }
    const auto& st = result.statistics;
    log("Executed " + std::to_string(st.statements) + " statements, scanned " +
        std::to_string(st.scannedBits) + " bits, " + std::to_string(st.clockCycles) + " wait cycles");
    const char* meaning = exitCodeDescription(result.exitCode);
    log("Exit code " + std::to_string(result.exitCode) +
        (meaning ? std::string(": ") + meaning : std::string()));
    return result;
}

// The target is checked before the file is read, so a missing connection is reported without
// compiling; the status starts as Failed for those early returns.
STAPLRunResult STAPLPlayer::run(TargetInterface& target, const std::string& path, const std::string& action) {
    STAPLRunResult result;
    result.status = STAPLRunResult::Status::Failed;
    TargetJTAGInterface* jtag = target.getTargetJTAGInterface();
    if (!jtag) {
        result.message = "Target interface doesn't support STAPL execution";
    } else if (!target.isConnected() || !jtag->hasJTAG()) {
        result.message = "No JTAG interface connected";
    }
    if (!result.message.empty()) {
        // An error line like the others: shown once, where errors are shown.
        log(path + ": error: " + result.message);
        return result;
    }
    if (!compileFile(path)) {
        result.status = STAPLRunResult::Status::CompilationFailed;
        result.message = "Compilation failed";
        return result;
    }
    return execute(*jtag, action);
}

}  // namespace orrin::stapl
