// A problem that a tool reported about a source location.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orrin {

enum DiagnosticKind : int32_t {
    DiagnosticPlain = 0,
    DiagnosticNote = 2,
    DiagnosticWarning = 3,
    DiagnosticError = 4,
};

struct Diagnostic {
    std::string file;  // empty when the line names none or the file does not exist
    // The file name as the line gave it when it names a location (a line
    // number, or a linker's "file.o:(.text+0x4)"), kept even when no such
    // file exists here, so that a log from another machine loses nothing.
    std::string fileAsWritten;
    int32_t line = -1;
    int32_t column = -1;
    std::string message;
    int32_t kind = DiagnosticPlain;
};

// The file a record names as shown to people: the resolved path, or the
// name as the tool wrote it when no such file exists here.
const std::string& shownFile(const Diagnostic& d);
// "file:line:column" with the parts the record lacks left out (":12:3" for
// a line that gave a location but no file name); empty when it has none.
std::string locationText(const Diagnostic& d);

// The terminal escapes of coloured diagnostics, those gcc uses: a bold
// location, bold red errors, bold magenta warnings, bold cyan notes. Every
// one is empty when colour is off.
struct DiagnosticColours {
    explicit DiagnosticColours(bool on)
        : location(on ? "\x1b[1m" : ""),
          error(on ? "\x1b[1;31m" : ""),
          warning(on ? "\x1b[1;35m" : ""),
          note(on ? "\x1b[1;36m" : ""),
          reset(on ? "\x1b[m" : "") {}
    const char* location;
    const char* error;
    const char* warning;
    const char* note;
    const char* reset;
};

// "where: kind: message" as a line of a log ("kind: message" without a
// location), `kind` being "error", "warning", "note" or another word.
std::string diagnosticLine(std::string_view where, std::string_view kind, std::string_view message,
                           const DiagnosticColours& colours);

// Counts of the records of one build step, and their display texts.
class DiagnosticCounts {
public:
    void add(const Diagnostic& d);
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }
    int notes() const { return notes_; }
    // "1 Error" / "%1 Errors" and likewise for warnings and notes.
    static std::string errorText(int count);
    static std::string warningText(int count);
    static std::string noteText(int count);
    // "2 Errors, 1 Warning, 0 Notes".
    std::string summary() const;

private:
    int errors_ = 0;
    int warnings_ = 0;
    int notes_ = 0;
};

}  // namespace orrin
