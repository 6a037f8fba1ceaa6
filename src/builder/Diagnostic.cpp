#include "builder/Diagnostic.h"

namespace orrin {
namespace {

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
    if (d.line >= 0 && d.column >= 0) text += ":" + std::to_string(d.column);
    return text;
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
