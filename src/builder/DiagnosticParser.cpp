/*
 * Turns one line of tool output into a Diagnostic in three passes over the line once its terminal
 * escapes are stripped. The first pass scans for a "file:line:column" location, the second
 * searches for a kind keyword such as "error: ", and when there is none the third searches for a
 * linker failure text; each later pass may replace the kind and message the earlier one set. File
 * names are resolved against the parser's base directory and remembered per name, so a name that
 * many lines repeat costs one file-system check.
 */
#include "builder/DiagnosticParser.h"

#include "base/FileUtil.h"

#include <array>

namespace orrin {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits at `pos`, saturating rather than overflowing.
int32_t readNumber(std::string_view text, size_t& pos) {
    int64_t value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        // Clamping after each digit keeps the value within int64_t: "99999999999" stops at
        // INT32_MAX instead of wrapping.
        if (value > INT32_MAX) value = INT32_MAX;
        ++pos;
    }
    return int32_t(value);
}

// A name starting with '/' or "./" at the text's start or after a space or tab is taken as the
// file name, so "In file included from /a/b.h:3," scans from "/a"; with no such name the scan
// starts at offset 0.
size_t fileNameStart(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        bool boundary = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t';
        if (!boundary) continue;
        if (text[i] == '/' || text.substr(i, 2) == "./") return i;
    }
    return 0;
}

struct Keyword {
    std::string_view text;
    int32_t kind;
};

// Order matters: the first entry found anywhere in the line wins, so a line holding both
// ("warning: x error: y") is an error with the message "y".
constexpr std::array<Keyword, 6> kKeywords{{
    {"error: ", DiagnosticError},
    {"Error: ", DiagnosticError},
    {"warning: ", DiagnosticWarning},
    {"Warning: ", DiagnosticWarning},
    {"note: ", DiagnosticNote},
    {"Info: ", DiagnosticNote},
}};

// Linker failures that carry no "error: " of their own but stop a build.
constexpr std::array<std::string_view, 5> kLinkerFailures{{
    "undefined reference to",
    "multiple definition of",
    "will not fit in region",
    "' overflowed by ",
    "ld returned 1 exit status",
}};

// The first listed text found in the line decides, and the offset returned is where the message
// will start.
size_t findLinkerFailure(std::string_view line) {
    for (auto text : kLinkerFailures) {
        size_t at = line.find(text);
        if (at == std::string_view::npos) continue;
        // "region `FLASH' overflowed by" is reported from its start.
        if (text.front() == '\'') {
            // For "region `FLASH' overflowed by 20 bytes" the match on "' overflowed by " moves
            // back to "region `", so the message starts with "region"; without "region `" before
            // it the match itself is used.
            size_t region = line.rfind("region `", at);
            return region == std::string_view::npos ? at : region;
        }
        return at;
    }
    return std::string_view::npos;
}

// The object or source the linker names as "file.o:(.text+0x4): " right
// before `at`, or empty.
std::string_view linkerReference(std::string_view line, size_t at) {
    std::string_view head = line.substr(0, at);
    // Only a head ending in "): " carries a reference. "/usr/bin/ld: main.o:(.text+0x4): " yields
    // "main.o", since the name starts after the last space, tab or colon before ":(", and
    // "libc.a(x.o):(.text+0x8): " yields "libc.a(x.o)".
    if (!head.ends_with("): ")) return {};
    size_t open = head.rfind(":(");
    // A ":(" at offset 0 would give an empty name.
    if (open == std::string_view::npos || open == 0) return {};
    size_t start = head.find_last_of(" \t:", open - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    return head.substr(start, open - start);
}

}  // namespace

std::string_view DiagnosticParser::stripTerminalEscapes(std::string_view line, std::string& buffer) {
    // A line without ESC is returned as it is, and the buffer is not touched.
    if (line.find('\x1b') == std::string_view::npos) return line;
    buffer.clear();
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '\x1b') {
            buffer.push_back(line[i++]);
            continue;
        }
        // The byte after ESC selects the kind of sequence; both are stepped over, so a lone ESC at
        // the end of the line is simply dropped.
        char kind = i + 1 < line.size() ? line[i + 1] : '\0';
        i += 2;
        if (kind == '[') {
            // Control sequence: parameter and intermediate bytes, then one final byte.
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
            // Steps over the final byte; a sequence cut off at the end of the line (a trailing
            // "ESC [") moves i past the end and ends the loop.
            ++i;
        } else if (kind == ']') {
            // Operating system command (hyperlinks): ends at BEL or ESC \.
            while (i < line.size() && line[i] != '\a' && line[i] != '\x1b') ++i;
            if (i < line.size()) i += line[i] == '\a' ? 1 : 2;
        } else {
            // Other escapes: intermediate bytes, then one final byte.
            if (kind >= 0x20 && kind <= 0x2F) {
                while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x2F) ++i;
                ++i;
            }
        }
    }
    // The view points into `buffer`, so it is valid only while the caller leaves the buffer
    // unchanged.
    return buffer;
}

std::optional<size_t> DiagnosticParser::scanLocation(std::string_view text, std::string& file, int32_t& line,
                                                     int32_t& column) {
    // Reset on every call so that absent parts read -1 even when the same variables held a
    // location before.
    line = -1;
    column = -1;
    size_t start = fileNameStart(text);
    // The first colon after the start ends the name: "see /a/b.c:10:x" gives "/a/b.c", and "no
    // location here" has no colon and so no location.
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
        file.clear();
        return std::nullopt;
    }
    file.assign(text.substr(start, colon - start));
    size_t pos = colon + 1;
    // A colon not followed by a digit leaves just the name; "f.c:" returns 4, the offset just past
    // the colon.
    if (pos >= text.size() || !isDigit(text[pos])) return pos;
    line = readNumber(text, pos);
    // A column needs ':' then a digit: in "see /a/b.c:10:x" the line is 10, the column stays -1
    // and the offset returned is 13, at that second colon.
    if (pos + 1 < text.size() && text[pos] == ':' && isDigit(text[pos + 1])) {
        ++pos;
        column = readNumber(text, pos);
    }
    return pos;
}

std::string DiagnosticParser::resolveExistingFile(const std::string& name) {
    // Failures are cached too (as an empty path), so a missing file is checked once per name.
    auto cached = resolved_.find(name);
    if (cached != resolved_.end()) return cached->second;
    std::string path = name;
    // Relative names are joined to the base directory and absolute ones kept; cleanPath then folds
    // "dir/inc/../main.c" into "dir/main.c".
    if (!path.empty() && path[0] != '/') path = baseDirectory_ + "/" + path;
    path = cleanPath(path);
    // An empty name never resolves, whatever the joined and cleaned path would point at.
    if (name.empty() || !fileExists(path)) path.clear();
    resolved_.emplace(name, path);
    return path;
}

bool StandardDiagnosticParser::parse(std::string_view rawLine, Diagnostic& record) {
    std::string stripped;
    const std::string_view line = stripTerminalEscapes(rawLine, stripped);
    std::string file;
    std::string fileAsWritten;
    int32_t lineNumber = -1, column = -1;
    std::string message;
    int32_t kind = DiagnosticPlain;
    bool recognised = false;

    if (auto after = scanLocation(line, file, lineNumber, column)) {
        recognised = true;
        // The name as written is kept only when a line number followed it, so "make: *** Error:
        // stop" does not record "make".
        if (lineNumber >= 0) fileAsWritten = file;
        file = resolveExistingFile(file);
        size_t pos = *after;
        while (pos < line.size() && (line[pos] == ',' || line[pos] == ':' || isDigit(line[pos]))) ++pos;
        std::string_view rest = line.substr(pos);
        // A positive line with text after it is an error even without a keyword, the message
        // keeping its leading space; "main.c:0: zero line" stays plain with no message.
        if (lineNumber > 0 && !rest.empty()) {
            message.assign(rest);
            kind = DiagnosticError;
        }
    }

    bool keywordFound = false;
    // The keyword is searched over the whole line, so its message replaces whatever the location
    // pass took.
    for (const auto& keyword : kKeywords) {
        size_t at = line.find(keyword.text);
        if (at == std::string_view::npos) continue;
        message.assign(line.substr(at + keyword.text.size()));
        kind = keyword.kind;
        recognised = keywordFound = true;
        break;
    }

    if (!keywordFound) {
        if (size_t at = findLinkerFailure(line); at != std::string_view::npos) {
            // A linker reference is looked for only when there is no line number; a line with its
            // own location keeps the file from that location.
            std::string_view reference = lineNumber < 0 ? linkerReference(line, at) : std::string_view();
            if (!reference.empty()) {
                fileAsWritten.assign(reference);
                file = resolveExistingFile(fileAsWritten);
            } else if (lineNumber < 0) {
                // "ld: region ... overflowed": the tool's own name is no location,
                // and the message is what follows it ("ld: ", "collect2: ").
                file.clear();
                // scanLocation took the tool's name ("/usr/bin/ld", "collect2") as the file, and
                // such a file may exist, so it is cleared. The message then starts after the last
                // ": " before the failure: "ld: e.elf section `.data' will not fit in region
                // `RAM'" yields "e.elf section ...".
                size_t colon = line.rfind(": ", at);
                at = colon == std::string_view::npos ? 0 : colon + 2;
            }
            message.assign(line.substr(at));
            kind = DiagnosticError;
            recognised = true;
        }
    }

    // Every field is overwritten, so a record passed in again keeps nothing from the previous
    // line.
    record.file = std::move(file);
    record.fileAsWritten = std::move(fileAsWritten);
    record.line = lineNumber;
    record.column = column;
    record.message = std::move(message);
    record.kind = kind;
    // Finding a location, a keyword or a linker failure makes a line recognised even when its kind
    // stays plain, as with "In file included from dir/inc/y.h:3,".
    return recognised;
}

}  // namespace orrin
