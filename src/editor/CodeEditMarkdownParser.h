// Markdown: headings, emphasis, code spans and fenced code blocks, links,
// list and quote markers, rules and HTML comments; fences and comments are
// carried across lines.
//
// Style choices: headings in the keyword style, strong text in the DocGen
// keyword style, emphasis in the DocGen argument style, code in the verbatim
// style, fences in the preprocessor style, link text in the function style
// and link targets in the literal style, inline HTML tags in the markup style.
#pragma once

#include "editor/CodeEditParser.h"

namespace orrin {

class CodeEditMarkdownParser : public CodeEditParser {
public:
    // The low byte of the line state is the open construct; a fenced block
    // keeps its fence character and length above it.
    enum LineState { Normal = 0, FencedCode = 1, HtmlComment = 2 };

    using CodeEditParser::CodeEditParser;
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    void colourInline(const char16_t* lineStart, const char16_t* p, const char16_t* end,
                      StyledTextWriter& out);
    const char16_t* colourHtmlComment(const char16_t* p, const char16_t* end, StyledTextWriter& out);
};

}  // namespace orrin
