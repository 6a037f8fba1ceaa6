/*
 * Turns a tool's output line into a Diagnostic by matching regular expressions against it, after
 * terminal escape codes are stripped. The configurable parser tries up to six optional patterns in
 * array order, and the first one that matches wins; the STAPL parser has one fixed, anchored
 * pattern. Both fill the record the same way: capture 1 is the file, 2 the line and 3 the message.
 */
#include "builder/RegexpDiagnosticParser.h"

#include <charconv>

namespace orrin {
namespace {

// A decimal number; 0 when the text is not one.
int32_t toNumber(std::string_view text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Capture groups past the end of `captures` read as empty views. The file and message are copied
// into the record's strings because the captures point into a line buffer that dies when parse
// returns. None of the patterns capture a column, so the column is -1.
void fill(Diagnostic& record, const std::vector<std::string_view>& captures, int32_t kind) {
    auto group = [&](size_t i) { return i < captures.size() ? captures[i] : std::string_view(); };
    record.file.assign(group(1));
    record.line = toNumber(group(2));
    record.column = -1;
    record.message.assign(group(3));
    record.kind = kind;
}

}  // namespace

RegexpDiagnosticParser::RegexpDiagnosticParser(const std::array<std::string, kPatternCount>& patterns,
                                               std::string baseDirectory)
    : DiagnosticParser(std::move(baseDirectory)) {
    // A pattern that does not compile throws HException from the RegularExpression constructor, so
    // no parser is built from it.
    for (size_t i = 0; i < kPatternCount; ++i)
        if (!patterns[i].empty()) patterns_[i].emplace(patterns[i]);
}

bool RegexpDiagnosticParser::parse(std::string_view rawLine, Diagnostic& record) {
    std::string stripped;
    const std::string_view line = stripTerminalEscapes(rawLine, stripped);
    std::vector<std::string_view> captures;
    for (const auto& pattern : patterns_) {
        // Patterns are tried in array order, so an earlier slot wins when several would match.
        if (!pattern || !pattern->match(line, captures)) continue;
        fill(record, captures, DiagnosticNote);
        return true;
    }
    return false;
}

STAPLDiagnosticParser::STAPLDiagnosticParser(std::string baseDirectory)
    : DiagnosticParser(std::move(baseDirectory)), pattern_("(.*)\\(([0-9]*)\\): error: (.*)$", true) {}

bool STAPLDiagnosticParser::parse(std::string_view rawLine, Diagnostic& record) {
    std::string stripped;
    const std::string_view line = stripTerminalEscapes(rawLine, stripped);
    std::vector<std::string_view> captures;
    if (!pattern_.match(line, captures)) return false;
    fill(record, captures, DiagnosticError);
    return true;
}

}  // namespace orrin
