/*
 * Colours SVF lines. Words are looked up in a table that sorts commands, parameters and state
 * names into three styles. "!" or "//" starts a comment that runs to the end of the line. A
 * parenthesised data field can span lines: colourData sets state_ to Data while the ")" is still
 * missing, and the next parse call continues the field in the literal style before normal
 * scanning.
 */
#include "editor/CodeEditSVFParser.h"

#include "editor/CharClass.h"

namespace orrin {

CodeEditSVFParser::CodeEditSVFParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    // Commands get the keyword style, command parameters the preprocessor style, and TAP state
    // names the register style.
    words_.add({"enddr", "endir", "frequency", "hdr", "hir", "pio", "piomap", "runtest", "sdr", "sir",
                "state", "tdr", "tir", "trst"},
               style::Keyword);
    words_.add({"tdi", "tdo", "mask", "smask", "tck", "sck", "sec", "maximum", "endstate", "hz", "on", "off",
                "z", "absent"},
               style::Preprocessor);
    words_.add({"reset", "idle", "drselect", "drcapture", "drshift", "drexit1", "drpause", "drexit2",
                "drupdate", "irselect", "ircapture", "irshift", "irexit1", "irpause", "irexit2", "irupdate"},
               style::Register);
}

// Writes everything up to the next ")" as a literal. When there is none, the whole rest is data
// and state_ becomes Data; so "TDI (0F" leaves the field open, and "A5)" on the next line closes
// it.
const char16_t* CodeEditSVFParser::colourData(const char16_t* p, const char16_t* end, StyledTextWriter& out) {
    const char16_t* close = p;
    while (close < end && *close != u')') ++close;
    out.setStyle(style::Literal);
    out.put(p, close);
    if (close == end) {
        state_ = Data;
        return end;
    }
    out.setStyle(style::Operator);
    out.put(*close);
    state_ = Code;
    return close + 1;
}

char16_t* CodeEditSVFParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    const char16_t* p = line;
    // A field left open by the previous line is continued before any other scanning, so text
    // inside it is never read as words or comments.
    if (state_ == Data) {
        out.writeStyleNow(style::Literal);
        p = colourData(p, end, out);
    }
    while (p < end) {
        char16_t c = *p;
        const char16_t* q = p + 1;
        // A comment runs to the end of the line. The text after its opening goes through the
        // shared comment colouring, with tag lookup on.
        if (c == u'!' || (c == u'/' && q < end && *q == u'/')) {
            if (c == u'/') ++q;
            out.setStyle(style::Comment);
            out.put(p, q);
            colourCommentText(out, q, end, true);
            break;
        }
        if (c == u'(') {
            out.setStyle(style::Operator);
            out.put(c);
            q = colourData(q, end, out);
        } else if (chars::isDigit(c) || (c == u'.' && q < end && chars::isDigit(*q))) {
            // 1.0E-3, 100, 2.5E6
            while (q < end && (chars::isDigit(*q) || *q == u'.' ||
                               ((*q == u'e' || *q == u'E') && q + 1 < end &&
                                (chars::isDigit(q[1]) || q[1] == u'-' || q[1] == u'+')) ||
                               ((*q == u'-' || *q == u'+') && (q[-1] == u'e' || q[-1] == u'E'))))
                ++q;
            out.setStyle(style::Literal);
            out.put(p, q);
        } else if (chars::isIdentifierStart(c)) {
            while (q < end && chars::isIdentifierChar(*q)) ++q;
            // A negative result means the word is not in the table, and it is coloured as plain
            // text.
            int wordStyle = words_.find(p, q);
            out.setStyle(wordStyle >= 0 ? wordStyle : style::Text);
            out.put(p, q);
        } else if (chars::isAsciiPunct(c)) {
            out.setStyle(style::Operator);
            out.put(c);
        } else {
            out.setStyle(style::Text);
            out.put(c);
        }
        p = q;
    }
    return out.finish();
}

}  // namespace orrin
