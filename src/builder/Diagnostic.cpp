/*
 * Formats diagnostic records for display and counts them by kind. shownFile and locationText build
 * the "file:line:column" prefix from a record. diagnosticLine puts that prefix, the kind word and
 * the message on one log line, wrapping the prefix and the kind in colour escapes when they are
 * set. DiagnosticCounts tallies records by kind and phrases the totals with a singular or plural
 * noun.
 */
#include "builder/Diagnostic.h"

namespace orrin {
namespace {

// Only a count of exactly 1 takes the singular: 0 gives "0 Errors" and 2 gives "2 Errors".
std::string countText(int count, const char* singular, const char* plural) {
    return count == 1 ? std::string("1 ") + singular : std::to_string(count) + " " + plural;
}

}  // namespace

const std::string& shownFile(const Diagnostic& d) {
    return d.file.empty() ? d.fileAsWritten : d.file;
}

std::string locationText(const Diagnostic& d) {
    std::string text = shownFile(d);
    if (d.line >= 0) text += ":" + std::to_string(d.line);
    // A column is shown only after a line number, so a record with a column but line -1 shows just
    // the file.
    if (d.line >= 0 && d.column >= 0) text += ":" + std::to_string(d.column);
    return text;
}

std::string diagnosticLine(std::string_view where, std::string_view kind, std::string_view message,
                           const DiagnosticColours& colours) {
    std::string line;
    line.reserve(where.size() + kind.size() + message.size() + 32);
    if (!where.empty()) {
        line += colours.location;
        line += where;
        line += ':';
        // The reset escape follows only a location colour that was actually written, so with
        // colour off the line holds no escapes at all.
        if (*colours.location) line += colours.reset;
        line += ' ';
    }
    // Any kind word other than these three is written without colour.
    const char* colour = kind == "error"     ? colours.error
                         : kind == "warning" ? colours.warning
                         : kind == "note"    ? colours.note
                                             : "";
    line += colour;
    line += kind;
    line += ':';
    if (*colour) line += colours.reset;
    line += ' ';
    line += message;
    return line;
}

void DiagnosticCounts::add(const Diagnostic& d) {
    switch (d.kind) {
        case DiagnosticError:
            ++errors_;
            break;
        case DiagnosticWarning:
            ++warnings_;
            break;
        case DiagnosticNote:
            ++notes_;
            break;
        // Plain records and unknown kinds are counted nowhere: kinds 4, 3, 3, 2, 0 give 1 error, 2
        // warnings and 1 note.
        default:
            break;
    }
}

std::string DiagnosticCounts::errorText(int count) {
    return countText(count, "Error", "Errors");
}
std::string DiagnosticCounts::warningText(int count) {
    return countText(count, "Warning", "Warnings");
}
std::string DiagnosticCounts::noteText(int count) {
    return countText(count, "Note", "Notes");
}

std::string DiagnosticCounts::summary() const {
    return errorText(errors_) + ", " + warningText(warnings_) + ", " + noteText(notes_);
}

}  // namespace orrin
