#include "editor/CodeEditDTSParser.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;

// Characters allowed in node, property and label names, so "serial@4000", "#address-cells" and
// "linux,code" each scan as one name.
bool isNameChar(char16_t c) {
    return chars::isIdentifierChar(c) || c == u',' || c == u'.' || c == u'+' || c == u'-' || c == u'?' ||
           c == u'#' || c == u'@';
}

const char16_t* skipBlanks(const char16_t* p, const char16_t* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

}  // namespace

CodeEditDTSParser::CodeEditDTSParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    // In parse, a directive word must also end at a non-name character, so "#define_x" is not
    // taken as a directive and is coloured as a name instead.
    preprocessor_.add({"include", "define", "undef", "if", "ifdef", "ifndef", "elif", "else", "endif",
                       "error", "warning", "pragma"},
                      style::Preprocessor);
}

char16_t* CodeEditDTSParser::parse(const char16_t* line, char16_t* output, int& braceDepth) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    // Cell lists never span lines here: the depth restarts at zero on each line.
    cellDepth_ = 0;
    if (state_ == BlockComment) {
        out.writeStyleNow(style::Comment);
        p = colourBlockComment(p, end, out, false);
    } else {
        state_ = Code;
    }
    while (p < end) {
        char16_t c = *p;
        if (c == u'/' && p + 1 < end && p[1] == u'/') {
            out.setStyle(style::Comment);
            out.put(p, p + 2);
            colourCommentText(out, p + 2, end, true);
            return out.finish();
        }
        if (c == u'/' && p + 1 < end && p[1] == u'*') {
            out.setStyle(style::Comment);
            out.put(p, p + 2);
            state_ = BlockComment;
            p = colourBlockComment(p + 2, end, out, true);
            continue;
        }
        // Only outside cell lists. With no closing "/" after the letters, nothing is written here
        // and the "/" is later written as an operator.
        if (c == u'/' && cellDepth_ == 0 && p + 1 < end && chars::isAsciiLetter(p[1])) {
            // A directive: "/dts-v1/", "/delete-node/", "/include/".
            const char16_t* q = p + 1;
            while (q < end && (chars::isAsciiLetter(*q) || isDigit(*q) || *q == u'-')) ++q;
            if (q < end && *q == u'/') {
                out.setStyle(style::Preprocessor);
                out.put(p, q + 1);
                p = q + 1;
                continue;
            }
        }
        // A "#" not followed by a known directive falls through to the name branch, since "#" is a
        // name character: in "#address-cells = <1>;" the name "#address-cells" is coloured as a
        // property.
        if (c == u'#') {
            const char16_t* word = skipBlanks(p + 1, end);
            const char16_t* wordEnd = word;
            while (wordEnd < end && chars::isAsciiLetter(*wordEnd)) ++wordEnd;
            if (preprocessor_.contains(word, wordEnd) && (wordEnd == end || !isNameChar(*wordEnd))) {
                out.setStyle(style::Preprocessor);
                out.put(p, wordEnd);
                out.setStyle(style::Text);
                p = wordEnd;
                // The header name of "#include <...>" is one literal, not a cell list.
                const char16_t* name = skipBlanks(p, end);
                // Only a "<" with a matching ">" on the line is taken here; otherwise the "<" is
                // left to the loop, which counts it as opening a cell list.
                const char16_t* close = name < end && *name == u'<' ? std::find(name, end, u'>') : end;
                if (close < end) {
                    out.put(p, name);
                    out.setStyle(style::Literal);
                    out.put(name, close + 1);
                    p = close + 1;
                }
                continue;
            }
        }
        if (c == u'"') {
            const char16_t* q = p + 1;
            while (q < end && *q != u'"') q += (*q == u'\\' && q + 1 < end) ? 2 : 1;
            if (q < end) ++q;
            out.setStyle(style::Literal);
            out.put(p, q);
            p = q;
            continue;
        }
        if (c == u'&') {
            // A reference: "&label" or "&{/path/to/node}".
            const char16_t* q = p + 1;
            if (q < end && *q == u'{') {
                while (q < end && *q != u'}') ++q;
                if (q < end) ++q;
            } else {
                while (q < end && (chars::isIdentifierChar(*q))) ++q;
            }
            // A lone "&" with no label or brace after it is an operator.
            out.setStyle(q > p + 1 ? style::Register : style::Operator);
            out.put(p, q);
            p = q;
            continue;
        }
        // Inside cells, a word that starts with a digit is one literal, letters included, as in
        // "0x1f".
        if (cellDepth_ > 0 && isDigit(c)) {
            const char16_t* q = p;
            while (q < end && chars::isLetterOrDigit(*q)) ++q;
            out.setStyle(style::Literal);
            out.put(p, q);
            p = q;
            continue;
        }
        // Comma is excluded as a start so that the separator in "compatible = "a", "b";" stays an
        // operator.
        if (isNameChar(c) && c != u',' && cellDepth_ == 0) {
            p = colourName(p, end, out);
            continue;
        }
        if (cellDepth_ > 0 && chars::isIdentifierStart(c)) {
            const char16_t* q = p;
            while (q < end && chars::isIdentifierChar(*q)) ++q;
            out.setStyle(style::Text);  // a macro standing for a number
            out.put(p, q);
            p = q;
            continue;
        }
        // Every character that reaches this point, brackets included, is written on its own; the
        // depth changes only steer later branches.
        if (c == u'<') ++cellDepth_;
        if (c == u'>' && cellDepth_ > 0) --cellDepth_;
        if (c == u'{') ++braceDepth;
        if (c == u'}') --braceDepth;
        out.setStyle(chars::isAsciiPunct(c) ? style::Operator : style::Text);
        out.put(c);
        ++p;
    }
    return out.finish();
}

// A name outside cell lists is a label ("uart0:"), a node ("serial@4000 {"),
// or a property ("compatible = ...", "status;").
const char16_t* CodeEditDTSParser::colourName(const char16_t* p, const char16_t* end, StyledTextWriter& out) {
    const char16_t* q = p;
    while (q < end && isNameChar(*q)) ++q;
    const char16_t* after = skipBlanks(q, end);
    int nameStyle = style::XMLAttribute;
    // A single colon after the name marks a label, and the blanks before it and the colon take the
    // function style too; "::" does not count as a label.
    if (after < end && *after == u':' && (after + 1 == end || after[1] != u':')) {
        out.setStyle(style::Function);
        out.put(p, after + 1);
        return after + 1;
    }
    // A following "{" makes a node ("serial@4000 {"); anything else, such as "=" or ";", leaves a
    // property.
    if (after < end && *after == u'{') nameStyle = style::XMLMarkup;
    if (after == end) nameStyle = style::XMLMarkup;  // a node whose "{" is on the next line
    out.setStyle(nameStyle);
    out.put(p, q);
    return q;
}

const char16_t* CodeEditDTSParser::colourBlockComment(const char16_t* p, const char16_t* end,
                                                      StyledTextWriter& out, bool atOpening) {
    const char16_t* close = p;
    while (close + 1 < end && !(close[0] == u'*' && close[1] == u'/')) ++close;
    bool closed = close + 1 < end;
    colourCommentText(out, p, closed ? close : end, atOpening);
    if (!closed) return end;
    out.setStyle(style::Comment);
    out.put(close, close + 2);
    state_ = Code;
    return close + 2;
}

}  // namespace orrin
