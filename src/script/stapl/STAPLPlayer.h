// The STAPL player: parses, checks and runs a program's action against a
// target's JTAG interface, writing progress and errors to the "STAPL Log".
#pragma once

#include "script/stapl/STAPLExecutor.h"
#include "script/stapl/STAPLParser.h"

#include <optional>
#include <string>
#include <string_view>

namespace orrin {
class TargetInterface;
}

namespace orrin::stapl {

// Largest program file the player reads.
constexpr uint64_t kMaxSTAPLFileBytes = 256ull << 20;

struct STAPLRunResult {
    enum class Status { Success, CompilationFailed, Failed, Cancelled };
    Status status = Status::Success;
    int exitCode = 0;     // the program's exit code when it ran to the end or EXIT
    std::string message;  // the error for Failed and CompilationFailed
    STAPLRunStatistics statistics;
};

// The standard's meaning of an exit code ("Success", "Verify failure"...),
// or nullptr for codes it does not define.
const char* exitCodeDescription(int code);

class STAPLPlayer {
public:
    explicit STAPLPlayer(STAPLRunOptions options) : options_(std::move(options)) {}

    // Parses and checks `text` (named `fileName` in messages). False after
    // "Compilation failed" or when the check found errors.
    bool compile(const std::string& fileName, std::string_view text);
    // Reads the file first ("Can't open file").
    bool compileFile(const std::string& path);
    const STAPLTree& tree() const { return tree_; }
    int errorCount() const { return errors_; }
    int warningCount() const { return warnings_; }

    // Runs `action` (empty: the only action) on `jtag`. Logs "Executing script"
    // and the exit code; run-time errors are logged in the error-line form.
    STAPLRunResult execute(TargetJTAGInterface& jtag, const std::string& action);
    // The whole run on a connected target: JTAG interface, compile, execute.
    STAPLRunResult run(TargetInterface& target, const std::string& path, const std::string& action);

private:
    void log(const std::string& line) const {
        if (options_.log) options_.log(line);
    }

    STAPLRunOptions options_;
    std::string fileName_;
    STAPLTree tree_;
    bool compiled_ = false;
    int errors_ = 0;
    int warnings_ = 0;
};

}  // namespace orrin::stapl
