// Where the DWARF reader reports what it could not read. Bad debugging
// information never throws: the reader tells the sink and carries on.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace orrin {

class DwarfDiagnosticSink {
public:
    virtual ~DwarfDiagnosticSink() = default;
    // printf-style; the default sink drops everything.
    virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3))) {}
    virtual void trace(const char* format, ...) __attribute__((format(printf, 2, 3))) {}
    // Whether trace() wants the messages, so that hot loops can skip formatting.
    virtual bool tracing() const { return false; }
};

// A sink that keeps the texts, for the command line and for tests.
class DwarfCollectingSink : public DwarfDiagnosticSink {
public:
    explicit DwarfCollectingSink(bool keepTraces = false) : keepTraces_(keepTraces) {}
    void warning(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void trace(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool tracing() const override { return keepTraces_; }

    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::string& traces() const { return traces_; }
    // True when some warning contains `text`.
    bool warned(const std::string& text) const;

private:
    bool keepTraces_;
    std::vector<std::string> warnings_;
    std::string traces_;
};

// vsnprintf into a string.
std::string formatDwarfMessage(const char* format, va_list args);

}  // namespace orrin
