// YAML: keys, scalars (numbers and the words true/false/null in their
// styles), quoted strings, block scalars, anchors and aliases, tags, document
// markers and comments. Quoted strings and block scalars carry over lines.
//
// Style choices: keys in the attribute style, anchors and aliases in the
// register style, tags and document markers in the preprocessor style.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditYAMLParser : public CodeEditParser {
public:
    // The low byte of the line state is the open construct; a block scalar
    // keeps the indentation of the line that opened it above it.
    enum LineState { Normal = 0, BlockScalar = 1, DoubleQuoted = 2, SingleQuoted = 3 };

    explicit CodeEditYAMLParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    // The end of a quoted scalar starting after its quote, or null if the line ends first.
    static const char16_t* quotedEnd(const char16_t* p, const char16_t* end, char16_t quote);
    int plainScalarStyle(const char16_t* begin, const char16_t* end) const;

    KeywordTable constants_;
};

}  // namespace orrin
