// Device-tree sources: nodes, labels, properties, references, cell lists,
// strings, directives ("/dts-v1/;") and the C preprocessor lines and comments
// that device trees share with C.
#pragma once

#include "editor/CodeEditParser.h"
#include "editor/KeywordTable.h"

namespace orrin {

class CodeEditDTSParser : public CodeEditParser {
public:
    enum LineState { Code = 0, BlockComment = 1 };
    // Style choices: node names in the markup style, labels in the function
    // style, property names in the attribute style, "&label" references in
    // the register style.

    explicit CodeEditDTSParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    const char16_t* colourBlockComment(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                       bool atOpening);
    const char16_t* colourName(const char16_t* p, const char16_t* end, StyledTextWriter& out);

    KeywordTable preprocessor_;
    int cellDepth_ = 0;  // inside "<...>" on the current line
};

}  // namespace orrin
