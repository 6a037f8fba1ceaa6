// Diagnostic parsers driven by regular expressions: up to six patterns that a
// tool description brings, and the STAPL compiler's error format.
#pragma once

#include "builder/DiagnosticParser.h"
#include "builder/RegularExpression.h"

#include <array>
#include <optional>

namespace orrin {

class RegexpDiagnosticParser : public DiagnosticParser {
public:
    static constexpr size_t kPatternCount = 6;

    // Empty patterns are skipped. Captures: 1 file, 2 line, 3 message.
    explicit RegexpDiagnosticParser(const std::array<std::string, kPatternCount>& patterns,
                                    std::string baseDirectory = {});
    bool parse(std::string_view line, Diagnostic& record) override;

private:
    std::array<std::optional<RegularExpression>, kPatternCount> patterns_;
};

class STAPLDiagnosticParser : public DiagnosticParser {
public:
    explicit STAPLDiagnosticParser(std::string baseDirectory = {});
    bool parse(std::string_view line, Diagnostic& record) override;

private:
    RegularExpression pattern_;
};

}  // namespace orrin
