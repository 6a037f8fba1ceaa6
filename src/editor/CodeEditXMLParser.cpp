/*
 * Colours XML one line at a time as a state machine whose state survives between lines. parse
 * writes the carried state's style, then hands the line to the colouring method for the current
 * state; each call consumes at least one unit and may change state_ for the next. Text moves to a
 * tag name, a comment or CDATA at "<"; a blank moves a tag name to attributes; quotes move
 * attributes into values and back; closeTag returns any of them to Text.
 */
#include "editor/CodeEditXMLParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

int styleOfState(int state) {
    switch (state) {
        case CodeEditXMLParser::Comment:
            return style::Comment;
        case CodeEditXMLParser::Tag:
        case CodeEditXMLParser::TagName:
            return style::XMLAttribute;
        case CodeEditXMLParser::Value:
        case CodeEditXMLParser::SingleQuotedValue:
            return style::Literal;
        default:
            return style::Text;
    }
}

}  // namespace

char16_t* CodeEditXMLParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    // A tag name is never carried, so a line that begins inside a tag begins in the attribute
    // state; values outside the enum fall back to Text.
    if (state_ == TagName) state_ = Tag;
    if (state_ < Text || state_ > SingleQuotedValue) state_ = Text;
    // Every line opens with the style of the state it starts in, empty lines included.
    out.writeStyleNow(styleOfState(state_));
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    while (p < end) {
        switch (state_) {
            case Comment:
                p = colourComment(p, end, out);
                break;
            case Tag:
                p = colourTag(p, end, out);
                break;
            case TagName:
                p = colourTagName(p, end, out);
                break;
            case Value:
            case SingleQuotedValue:
                p = colourValue(p, end, out);
                break;
            case CData:
                p = colourCData(p, end, out);
                break;
            default:
                p = colourText(p, end, out);
                break;
        }
    }
    if (state_ == TagName) state_ = Tag;
    return out.finish();
}

const char16_t* CodeEditXMLParser::colourText(const char16_t* p, const char16_t* end, StyledTextWriter& out) {
    char16_t c = *p;
    // An entity runs to its ";" inclusive, or to the line end when none follows, as "&lt" at the
    // end of a line does.
    if (c == u'&') {
        out.setStyle(style::XMLMarkup);
        const char16_t* q = p;
        while (q < end && *q != u';') ++q;
        if (q < end) ++q;
        out.put(p, q);
        return q;
    }
    if (c != u'<') {
        out.setStyle(style::Text);
        out.put(c);
        return p + 1;
    }
    out.setStyle(style::Keyword);
    out.put(c);
    ++p;
    // After "<" comes an end tag, a comment, a CDATA section or a start tag; "<?xml" takes the
    // last path, so "?xml" is coloured as a tag name.
    if (p < end && *p == u'/') {
        out.put(*p++);
        state_ = TagName;
    } else if (chars::startsWith(p, end, "!--")) {
        // The "!" stays in the keyword style with the "<"; only the two dashes open the comment
        // style.
        out.put(*p);
        out.setStyle(style::Comment);
        out.put(p + 1, p + 3);
        state_ = Comment;
        return p + 3;
    } else if (chars::startsWith(p, end, "![CDATA[")) {
        out.setStyle(style::XMLMarkup);
        out.put(p, p + 8);
        out.setStyle(style::Text);
        state_ = CData;
        return p + 8;
    } else {
        state_ = TagName;
    }
    out.setStyle(style::XMLMarkup);
    return p;
}

void CodeEditXMLParser::closeTag(StyledTextWriter& out, const char16_t* from, const char16_t* to) {
    out.setStyle(style::Keyword);
    out.put(from, to);
    out.setStyle(style::Text);
    state_ = Text;
}

const char16_t* CodeEditXMLParser::colourTagName(const char16_t* p, const char16_t* end,
                                                 StyledTextWriter& out) {
    char16_t c = *p;
    if (chars::isSpace(c)) {
        state_ = Tag;
        out.setStyle(style::XMLAttribute);
        out.put(c);
        return p + 1;
    }
    if (c == u'>') {
        closeTag(out, p, p + 1);
        return p + 1;
    }
    if (c == u'/' && p + 1 < end && p[1] == u'>') {
        closeTag(out, p, p + 2);
        return p + 2;
    }
    out.setStyle(style::XMLMarkup);
    out.put(c);
    return p + 1;
}

const char16_t* CodeEditXMLParser::colourTag(const char16_t* p, const char16_t* end, StyledTextWriter& out) {
    char16_t c = *p;
    // The "=" and the quotes around a value share one style, as "=\"" in the tests shows; the
    // attribute style resumes after the "=".
    if (c == u'=') {
        out.setStyle(style::Disassembly);
        out.put(c);
        out.setStyle(style::XMLAttribute);
        return p + 1;
    }
    if (c == u'"' || c == u'\'') {
        out.setStyle(style::Disassembly);
        out.put(c);
        out.setStyle(style::Literal);
        state_ = c == u'"' ? Value : SingleQuotedValue;
        return p + 1;
    }
    if (c == u'>') {
        closeTag(out, p, p + 1);
        return p + 1;
    }
    if (c == u'/' && p + 1 < end && p[1] == u'>') {
        closeTag(out, p, p + 2);
        return p + 2;
    }
    // Attribute names, blanks and any other unit, such as the "?" of "?>", keep the current
    // attribute style.
    out.put(c);
    return p + 1;
}

const char16_t* CodeEditXMLParser::colourValue(const char16_t* p, const char16_t* end,
                                               StyledTextWriter& out) {
    // A value ends only at the quote that opened it, so a double quote inside a single-quoted
    // value is literal text.
    char16_t quote = state_ == Value ? u'"' : u'\'';
    const char16_t* q = p;
    while (q < end && *q != quote) ++q;
    out.setStyle(style::Literal);
    out.put(p, q);
    // No closing quote on this line: the value state stays, and the next line continues the value.
    if (q == end) return end;
    out.setStyle(style::Disassembly);
    out.put(*q);
    out.setStyle(style::XMLAttribute);
    state_ = Tag;
    return q + 1;
}

const char16_t* CodeEditXMLParser::colourComment(const char16_t* p, const char16_t* end,
                                                 StyledTextWriter& out) {
    out.setStyle(style::Comment);
    for (const char16_t* q = p; q < end; ++q) {
        if (chars::startsWith(q, end, "-->")) {
            // The "--" of "-->" stays in the comment style and only the ">" closes, so "two --
            // three" remains a comment.
            out.put(p, q + 2);
            closeTag(out, q + 2, q + 3);
            return q + 3;
        }
    }
    out.put(p, end);
    return end;
}

const char16_t* CodeEditXMLParser::colourCData(const char16_t* p, const char16_t* end,
                                               StyledTextWriter& out) {
    out.setStyle(style::Text);
    for (const char16_t* q = p; q < end; ++q) {
        // Only "]]>" ends the section; any "<" or "&" before it is plain text.
        if (chars::startsWith(q, end, "]]>")) {
            out.put(p, q);
            out.setStyle(style::XMLMarkup);
            out.put(q, q + 2);
            closeTag(out, q + 2, q + 3);
            return q + 3;
        }
    }
    out.put(p, end);
    return end;
}

}  // namespace orrin
