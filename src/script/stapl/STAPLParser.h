// The STAPL parser: tokens into an STAPLTree, with errors collected in the
// "FILE(LINE): error: MESSAGE" form; after a syntax error it skips to the
// end of the statement and goes on.
#pragma once

#include "script/stapl/STAPLTree.h"

#include <functional>
#include <string>
#include <string_view>

namespace orrin::stapl {

// Collects errors and warnings of the parse and the check. More than
// kMaxErrors errors end the phase with "too many errors".
class STAPLDiagnostics {
public:
    static constexpr int kMaxErrors = 99;
    using Sink = std::function<void(const std::string& line)>;

    STAPLDiagnostics(std::string file, Sink sink) : file_(std::move(file)), sink_(std::move(sink)) {}

    // Throws TooManyErrors once the limit is passed.
    void error(uint32_t line, const std::string& message);
    void warning(uint32_t line, const std::string& message);
    std::string format(uint32_t line, const char* severity, const std::string& message) const;
    int errorCount() const { return errors_; }
    int warningCount() const { return warnings_; }
    const std::string& file() const { return file_; }

    struct TooManyErrors {};

private:
    std::string file_;
    Sink sink_;
    int errors_ = 0;
    int warnings_ = 0;
};

// Parses a whole program. `log` receives the progress lines ("Parsing data
// block X"). Errors go to `diagnostics`; the tree holds what parsed.
STAPLTree parseSTAPL(std::string_view text, STAPLDiagnostics& diagnostics,
                     const std::function<void(const std::string&)>& log);

}  // namespace orrin::stapl
