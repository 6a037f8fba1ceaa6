/*
 * Colours YAML line by line. parse first finishes any construct carried in state_: a block scalar,
 * whose low byte is BlockScalar and whose higher bits hold the opener's indentation, or an
 * unclosed quoted string. It then colours document markers and directives at column 0 and walks
 * the rest unit by unit, tracking whether a mapping key may start and how deep flow brackets nest;
 * quotedEnd finds string ends and plainScalarStyle picks keyword, number or text.
 */
#include "editor/CodeEditYAMLParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;

bool isFlowIndicator(char16_t c) {
    return c == u',' || c == u'[' || c == u']' || c == u'{' || c == u'}';
}

// ":" ends a key when a blank, the line end or (in a flow) an indicator follows.
bool isMappingColon(const char16_t* p, const char16_t* end, int flowDepth) {
    return *p == u':' && (p + 1 == end || isBlank(p[1]) || (flowDepth > 0 && isFlowIndicator(p[1])));
}

bool isNumber(const char16_t* p, const char16_t* end) {
    // Accepts forms such as "-1_000", "1.5e-3", "+.inf" and "0x1F"; "1e", "." and a lone sign are
    // rejected because they end without digits.
    if (p < end && (*p == u'-' || *p == u'+')) ++p;
    if (p == end) return false;
    if (chars::startsWith(p, end, ".inf") || chars::startsWith(p, end, ".Inf") ||
        chars::startsWith(p, end, ".nan") || chars::startsWith(p, end, ".NaN"))
        return end - p == 4;
    if (end - p > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'o')) {
        for (const char16_t* q = p + 2; q < end; ++q) {
            if (!chars::isHexDigit(*q) && *q != u'_') return false;
        }
        return true;
    }
    bool digits = false;
    bool dot = false;
    bool exponent = false;
    for (; p < end; ++p) {
        if (isDigit(*p) || *p == u'_') {
            digits = true;
        } else if (*p == u'.' && !dot && !exponent) {
            dot = true;
        } else if ((*p == u'e' || *p == u'E') && digits && !exponent) {
            // Digits must follow the exponent, so the flag is cleared; a sign right after the "e"
            // is skipped.
            exponent = true;
            digits = false;
            if (p + 1 < end && (p[1] == u'-' || p[1] == u'+')) ++p;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

CodeEditYAMLParser::CodeEditYAMLParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    // The table is case-sensitive, so only these spellings are keywords: "tRue" stays plain text.
    constants_.add({"true", "false", "True", "False", "TRUE", "FALSE", "null", "Null", "NULL", "~",  "yes",
                    "no",   "Yes",   "No",   "YES",   "NO",   "on",    "off",  "On",   "Off",  "ON", "OFF"},
                   style::Keyword);
}

const char16_t* CodeEditYAMLParser::quotedEnd(const char16_t* p, const char16_t* end, char16_t quote) {
    while (p < end) {
        if (quote == u'"' && *p == u'\\') {
            // A backslash escapes the next unit; one at the line end leaves the string open, so it
            // carries to the next line.
            p += p + 1 < end ? 2 : 1;
        } else if (*p == quote) {
            if (quote == u'\'' && p + 1 < end && p[1] == u'\'') {
                p += 2;  // '' is an escaped quote
            } else {
                return p + 1;
            }
        } else {
            ++p;
        }
    }
    return nullptr;
}

int CodeEditYAMLParser::plainScalarStyle(const char16_t* begin, const char16_t* end) const {
    if (constants_.contains(begin, end)) return style::Keyword;
    if (isNumber(begin, end)) return style::Literal;
    return style::Text;
}

char16_t* CodeEditYAMLParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    int indent = 0;
    while (p + indent < end && p[indent] == u' ') ++indent;
    bool blankLine = p + indent == end || (p + indent < end && isBlank(p[indent]) && [&] {
                         for (const char16_t* q = p + indent; q < end; ++q)
                             if (!isBlank(*q)) return false;
                         return true;
                     }());

    switch (state_ & 0xFF) {
        case BlockScalar:
            // A line stays in the block scalar while it is blank or indented deeper than its
            // opener: "run: |" at indent 2 stores BlockScalar | 2 << 8, and a following line
            // indented by 4 is written whole as literal; indent 2 or less ends it and is parsed
            // normally.
            if (blankLine || indent > (state_ >> 8)) {
                out.writeStyleNow(style::Literal);
                out.put(p, end);
                return out.finish();
            }
            state_ = Normal;
            break;
        case DoubleQuoted:
        case SingleQuoted: {
            char16_t quote = (state_ & 0xFF) == DoubleQuoted ? u'"' : u'\'';
            out.writeStyleNow(style::Literal);
            const char16_t* close = quotedEnd(p, end, quote);
            out.put(p, close ? close : end);
            if (!close) return out.finish();
            state_ = Normal;
            // The rest of the line after the closing quote is parsed normally, but not in key
            // position, since p is past the line start.
            p = close;
            break;
        }
        default:
            state_ = Normal;
    }

    // Markers count only at column 0 and before a blank or the line end, so "---x" is a plain
    // scalar.
    if (p == line && (chars::startsWith(p, end, "---") || chars::startsWith(p, end, "...")) &&
        (p + 3 == end || isBlank(p[3]))) {
        out.setStyle(style::Preprocessor);
        out.put(p, p + 3);
        p += 3;
    } else if (p == line && p < end && *p == u'%') {
        out.setStyle(style::Preprocessor);  // a directive: %YAML 1.2
        out.put(p, end);
        return out.finish();
    }

    // Leading blanks, "- " and "? " keep the key position, so "  - name: x" still colours name as
    // a key; ":" clears it and "[", "{" and "," restore it.
    bool keyPosition = p == line;  // where a mapping key may begin
    int flowDepth = 0;
    while (p < end) {
        char16_t c = *p;
        bool afterBlank = p == line || isBlank(p[-1]);
        if (isBlank(c)) {
            out.setStyle(style::Text);
            out.put(c);
            ++p;
        } else if (c == u'#' && afterBlank) {
            out.setStyle(style::Comment);
            out.put(c);
            colourCommentText(out, p + 1, end, true);
            p = end;
        } else if ((c == u'-' || c == u'?') && keyPosition && (p + 1 == end || isBlank(p[1]))) {
            out.setStyle(style::Operator);  // a sequence entry or a complex key
            out.put(c);
            ++p;
        } else if (c == u'"' || c == u'\'') {
            const char16_t* close = quotedEnd(p + 1, end, c);
            if (!close) {
                // An unclosed quote carries its kind in state_, and the rest of the line is
                // literal.
                state_ = c == u'"' ? DoubleQuoted : SingleQuoted;
                out.setStyle(style::Literal);
                out.put(p, end);
                p = end;
                break;
            }
            const char16_t* after = close;
            while (after < end && isBlank(*after)) ++after;
            bool key = keyPosition && after < end && isMappingColon(after, end, flowDepth);
            out.setStyle(key ? style::XMLAttribute : style::Literal);
            out.put(p, close);
            p = close;
        } else if ((c == u'&' || c == u'*' || c == u'!') && p + 1 < end && !isBlank(p[1])) {
            const char16_t* q = p + 1;
            while (q < end && !isBlank(*q) && !isFlowIndicator(*q)) ++q;
            out.setStyle(c == u'!' ? style::Preprocessor : style::Register);
            out.put(p, q);
            p = q;
        } else if ((c == u'|' || c == u'>') && !keyPosition && flowDepth == 0) {
            const char16_t* q = p + 1;
            while (q < end && (*q == u'+' || *q == u'-' || isDigit(*q))) ++q;
            out.setStyle(style::Operator);
            out.put(p, q);
            p = q;
            state_ = BlockScalar | (indent << 8);
        } else if (isFlowIndicator(c)) {
            if (c == u'[' || c == u'{') ++flowDepth;
            if ((c == u']' || c == u'}') && flowDepth > 0) --flowDepth;
            keyPosition = c != u']' && c != u'}';
            out.setStyle(style::Operator);
            out.put(c);
            ++p;
        } else if (isMappingColon(p, end, flowDepth)) {
            out.setStyle(style::Operator);
            out.put(c);
            ++p;
            keyPosition = false;
        } else {
            // A plain scalar runs to ": ", " #", the line end or (in a flow) an indicator.
            const char16_t* q = p;
            // Each stopping case is taken by an earlier branch when it occurs at p, so the scalar
            // covers at least one unit and the loop always advances.
            while (q < end && !isMappingColon(q, end, flowDepth) && !(*q == u'#' && isBlank(q[-1])) &&
                   !(flowDepth > 0 && isFlowIndicator(*q)))
                ++q;
            const char16_t* valueEnd = q;
            while (valueEnd > p && isBlank(valueEnd[-1])) --valueEnd;
            bool key = keyPosition && q < end && *q == u':';
            out.setStyle(key ? style::XMLAttribute : plainScalarStyle(p, valueEnd));
            out.put(p, valueEnd);
            p = valueEnd;
        }
    }
    return out.finish();
}

}  // namespace orrin
