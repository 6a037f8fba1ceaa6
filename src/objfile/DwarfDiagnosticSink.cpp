/*
 * Formats printf-style DWARF diagnostics into strings, and collects them in DwarfCollectingSink.
 * Warnings and traces are appended with caps so that a badly broken file cannot grow them without
 * limit.
 */
#include "objfile/DwarfDiagnosticSink.h"

#include <cstdio>

namespace orrin {

std::string formatDwarfMessage(const char* format, va_list args) {
    va_list again;
    // vsnprintf consumes args, so a copy is kept for a second pass when the text needs 256 bytes
    // or more. A format error or an empty text returns an empty string.
    va_copy(again, args);
    char line[256];
    int n = std::vsnprintf(line, sizeof line, format, args);
    std::string text;
    if (n > 0 && size_t(n) < sizeof line) {
        text.assign(line, size_t(n));
    } else if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(size_t(n));
    }
    va_end(again);
    return text;
}

void DwarfCollectingSink::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A file with many broken units must not grow this list without bound.
    if (warnings_.size() < 10000) warnings_.push_back(formatDwarfMessage(format, args));
    va_end(args);
}

void DwarfCollectingSink::trace(const char* format, ...) {
    if (!keepTraces_) return;
    va_list args;
    va_start(args, format);
    // Trace text stops growing at 64 MiB, counted as (64 << 20) bytes.
    if (traces_.size() < (size_t(64) << 20)) traces_ += formatDwarfMessage(format, args);
    va_end(args);
}

bool DwarfCollectingSink::warned(const std::string& text) const {
    for (const std::string& w : warnings_)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace orrin
