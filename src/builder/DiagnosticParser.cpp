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
        if (value > INT32_MAX) value = INT32_MAX;
        ++pos;
    }
    return int32_t(value);
}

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

constexpr std::array<Keyword, 6> kKeywords{{
    {"error: ", DiagnosticError},
    {"Error: ", DiagnosticError},
    {"warning: ", DiagnosticWarning},
    {"Warning: ", DiagnosticWarning},
    {"note: ", DiagnosticNote},
    {"Info: ", DiagnosticNote},
}};

}  // namespace

std::optional<size_t> DiagnosticParser::scanLocation(std::string_view text, std::string& file, int32_t& line,
                                                     int32_t& column) {
    line = -1;
    column = -1;
    size_t start = fileNameStart(text);
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
        file.clear();
        return std::nullopt;
    }
    file.assign(text.substr(start, colon - start));
    size_t pos = colon + 1;
    if (pos >= text.size() || !isDigit(text[pos])) return pos;
    line = readNumber(text, pos);
    if (pos + 1 < text.size() && text[pos] == ':' && isDigit(text[pos + 1])) {
        ++pos;
        column = readNumber(text, pos);
    }
    return pos;
}

std::string DiagnosticParser::resolveExistingFile(const std::string& name) {
    auto cached = resolved_.find(name);
    if (cached != resolved_.end()) return cached->second;
    std::string path = name;
    if (!path.empty() && path[0] != '/') path = baseDirectory_ + "/" + path;
    path = cleanPath(path);
    if (name.empty() || !fileExists(path)) path.clear();
    resolved_.emplace(name, path);
    return path;
}

bool StandardDiagnosticParser::parse(std::string_view line, Diagnostic& record) {
    std::string file;
    int32_t lineNumber = -1, column = -1;
    std::string message;
    int32_t kind = DiagnosticPlain;
    bool recognised = false;

    if (auto after = scanLocation(line, file, lineNumber, column)) {
        recognised = true;
        file = resolveExistingFile(file);
        size_t pos = *after;
        while (pos < line.size() && (line[pos] == ',' || line[pos] == ':' || isDigit(line[pos]))) ++pos;
        std::string_view rest = line.substr(pos);
        if (lineNumber > 0 && !rest.empty()) {
            message.assign(rest);
            kind = DiagnosticError;
        }
    }

    for (const auto& keyword : kKeywords) {
        size_t at = line.find(keyword.text);
        if (at == std::string_view::npos) continue;
        message.assign(line.substr(at + keyword.text.size()));
        kind = keyword.kind;
        recognised = true;
        break;
    }

    record.file = std::move(file);
    record.line = lineNumber;
    record.column = column;
    record.message = std::move(message);
    record.kind = kind;
    return recognised;
}

}  // namespace orrin
