// Helpers for the editor tests: a line's styled text written as runs,
// "9[foo]7[(]", which reads better in a failing assertion than code units.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/StyledText.h"
#include "editor/TextEncoding.h"

#include <string>
#include <string_view>
#include <vector>

namespace orrin::test {

inline std::string describeRuns(std::u16string_view styled) {
    std::string text;
    for (const StyledRun& run : decodeStyledText(styled)) {
        text += std::to_string(run.style);
        if (run.misspelled) text += "~";
        text += "[" + utf16ToUtf8(run.text) + "]";
    }
    return text;
}

inline std::string runs(CodeEditParser& parser, std::string_view line) {
    return describeRuns(parser.parseLine(utf8ToUtf16(line)));
}

// Colours consecutive lines with one parser and describes each.
inline std::vector<std::string> runLines(CodeEditParser& parser,
                                         std::initializer_list<std::string_view> lines) {
    std::vector<std::string> result;
    int braceDepth = 0;
    for (std::string_view line : lines)
        result.push_back(describeRuns(parser.parseLine(utf8ToUtf16(line), braceDepth)));
    return result;
}

}  // namespace orrin::test
