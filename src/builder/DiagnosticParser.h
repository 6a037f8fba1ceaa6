// Turns lines of tool output into diagnostic records.
//
// The builder calls filter() first (a consumed line is neither logged nor
// parsed), then logs the line, then calls parse(); finish() runs once after
// the tool has ended successfully.
#pragma once

#include "builder/Diagnostic.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orrin {

class DiagnosticParser {
public:
    explicit DiagnosticParser(std::string baseDirectory = {}) : baseDirectory_(std::move(baseDirectory)) {}
    virtual ~DiagnosticParser() = default;

    // True when `record` was filled.
    virtual bool parse(std::string_view line, Diagnostic& record) = 0;
    virtual bool filter(std::string_view line) { return false; }
    virtual void finish(int exitCode, int exitStatus, std::string& failureText) {}

    const std::string& baseDirectory() const { return baseDirectory_; }
    void setBaseDirectory(const std::string& dir) { baseDirectory_ = dir; }

    // Finds "file:line:column" in `text`. Returns the offset just after the
    // location, or nothing when the text holds none (then `file` is empty).
    // `line` and `column` are -1 when absent.
    static std::optional<size_t> scanLocation(std::string_view text, std::string& file, int32_t& line,
                                              int32_t& column);

    // The line without terminal escape sequences (colours, hyperlinks), as
    // tools write them with -fdiagnostics-color=always. `buffer` holds the
    // result when something had to be removed.
    static std::string_view stripTerminalEscapes(std::string_view line, std::string& buffer);

protected:
    // The file name joined to the base directory and normalised; empty when
    // no such file exists. Answers are remembered for the parser's lifetime,
    // which is one tool run.
    std::string resolveExistingFile(const std::string& name);

private:
    std::string baseDirectory_;
    std::unordered_map<std::string, std::string> resolved_;
};

// The file:line:column: keyword: text convention of GNU-style tools, found by
// scanning rather than by regular expressions.
class StandardDiagnosticParser : public DiagnosticParser {
public:
    using DiagnosticParser::DiagnosticParser;
    bool parse(std::string_view line, Diagnostic& record) override;
};

}  // namespace orrin
