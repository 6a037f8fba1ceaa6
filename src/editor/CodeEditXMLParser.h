// The XML parser: markup, attributes, values, entities and comments, with
// open comments, tags and attribute values carried across lines.
#pragma once

#include "editor/CodeEditParser.h"

namespace orrin {

class CodeEditXMLParser : public CodeEditParser {
public:
    enum LineState {
        Text = 0,
        Comment = 1,
        Tag = 2,
        TagName = 3,  // never carried: a line that ends in a tag name leaves Tag
        Value = 4,    // inside a double-quoted attribute value
        CData = 5,    // inside <![CDATA[ ... ]]>
        SingleQuotedValue = 6,
    };

    using CodeEditParser::CodeEditParser;
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    const char16_t* colourText(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourTagName(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourTag(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourValue(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourComment(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    const char16_t* colourCData(const char16_t* p, const char16_t* end, StyledTextWriter& out);
    void closeTag(StyledTextWriter& out, const char16_t* from, const char16_t* to);
};

}  // namespace orrin
