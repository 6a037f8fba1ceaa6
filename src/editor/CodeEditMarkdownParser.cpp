/*
 * Colours Markdown one line at a time, carrying open constructs to the next line through state_.
 * parse first finishes a fenced block or an HTML comment left open by the previous line. Otherwise
 * it checks the line for block constructs: a fence, a heading, a rule, or quote and list markers.
 * It hands the rest of the line to colourInline for escapes, code spans, emphasis, links and
 * inline HTML. state_ keeps the open construct in its low byte; a fenced block also keeps the
 * fence character in bits 8 to 15 and the fence length from bit 16. colourHtmlComment clears the
 * state once it finds "-->".
 */
#include "editor/CodeEditMarkdownParser.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;

// The fence at p ("```" or "~~~", three or more), or 0.
int fenceLength(const char16_t* p, const char16_t* end, char16_t& fence) {
    // On an empty line or at any other character, the result is 0 and fence is left alone.
    if (p == end || (*p != u'`' && *p != u'~')) return 0;
    fence = *p;
    const char16_t* q = p;
    while (q < end && *q == fence) ++q;
    // Gives the full run length, so "````x" gives 4 while "``" gives 0. fence is still set for
    // short runs, but callers only use it when the length is nonzero.
    return q - p >= 3 ? static_cast<int>(q - p) : 0;
}

// A thematic break: three or more of one of "-*_", blanks allowed between.
bool isRule(const char16_t* p, const char16_t* end) {
    // A mark of 0 means no mark character has been seen yet; from the first mark on, every other
    // non-blank character must equal it.
    char16_t mark = 0;
    int count = 0;
    for (; p < end; ++p) {
        if (isBlank(*p)) continue;
        if (*p != u'-' && *p != u'*' && *p != u'_') return false;
        if (mark && *p != mark) return false;
        mark = *p;
        ++count;
    }
    // "- - -" counts 3 and is a rule, "-*-" fails on the mixed mark, and a blank line counts 0 and
    // is not a rule.
    return count >= 3;
}

// The end of a delimiter run `delimiter` repeated `count` times that closes
// an emphasis opened before p, or null.
const char16_t* findClosing(const char16_t* p, const char16_t* end, char16_t delimiter, int count) {
    // The bound q + count <= end lets the inner loop read count units without passing end.
    for (const char16_t* q = p; q + count <= end; ++q) {
        if (*q == u'`') return nullptr;  // do not run through a code span
        bool match = true;
        for (int i = 0; i < count; ++i) match = match && q[i] == delimiter;
        // q > p demands at least one character of content, and a non-blank character before the
        // closer stops "a * b" from closing at a spaced star. In "*a*", the search starts at "a"
        // and returns the second "*".
        if (match && q > p && !isBlank(q[-1])) return q;
    }
    return nullptr;
}

}  // namespace

// braceDepth is not used, because Markdown has no braces to count.
char16_t* CodeEditMarkdownParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    const char16_t* text = p;
    int indent = 0;
    while (text < end && *text == u' ' && indent < 4) ++text, ++indent;

    // Compares only the low byte, because a fenced state also carries the fence character and
    // length in its upper bits.
    if ((state_ & 0xFF) == FencedCode) {
        char16_t fence = 0;
        int length = fenceLength(text, end, fence);
        // A closing fence must be at least as long as the opening one, use the same character, and
        // have only blanks after it. For example, a block opened by "````" is stored as 1 | '`' <<
        // 8 | 4 << 16, so a later "```" line does not close it.
        if (length >= (state_ >> 16) && fence == ((state_ >> 8) & 0xFF) &&
            std::all_of(text + length, end, [](char16_t c) { return isBlank(c); })) {
            out.setStyle(style::Preprocessor);
            out.put(p, end);
            state_ = Normal;
        } else {
            out.writeStyleNow(style::DocCode);
            out.put(p, end);
        }
        return out.finish();
    }
    // If no "-->" appears on this line, colourHtmlComment returns end and the state stays
    // HtmlComment for the next line.
    if (state_ == HtmlComment) {
        out.writeStyleNow(style::Comment);
        p = colourHtmlComment(p, end, out);
        colourInline(line, p, end, out);
        return out.finish();
    }
    // Any other state value is dropped here, so a line always starts block detection from Normal.
    state_ = Normal;
    if (indent < 4) {
        char16_t fence = 0;
        if (int length = fenceLength(text, end, fence)) {
            out.setStyle(style::Preprocessor);
            out.put(p, end);
            // Packs the open block with its fence character and length, which the closing test
            // above unpacks.
            state_ = FencedCode | (fence << 8) | (length << 16);
            return out.finish();
        }
        if (*text == u'#') {
            const char16_t* q = text;
            while (q < end && *q == u'#') ++q;
            // A heading needs one to six "#" followed by a blank or the line end. "#### x" is a
            // heading, while "####### x" and "#x" fall through to the checks below.
            if (q - text <= 6 && (q == end || isBlank(*q))) {
                out.setStyle(style::Keyword);
                out.put(p, end);
                return out.finish();
            }
        }
        if (isRule(text, end)) {
            out.setStyle(style::Operator);
            out.put(p, end);
            return out.finish();
        }
        // Block markers: quotes, bullets and numbered items, possibly nested.
        const char16_t* q = text;
        // Markers can nest, as in "> - 1. item". Each marker is written in the operator style, and
        // the text before it in the text style.
        while (q < end) {
            const char16_t* marker = q;
            if (*q == u'>') {
                ++q;
            } else if ((*q == u'-' || *q == u'*' || *q == u'+') && q + 1 < end && isBlank(q[1])) {
                ++q;
            } else if (isDigit(*q)) {
                while (q < end && isDigit(*q)) ++q;
                // A numbered item is at most nine digits followed by "." or ")" and a blank, as in
                // "12. a". Something like "2024.x" restores q to the marker and ends the marker
                // scan.
                if (q - marker > 9 || q == end || (*q != u'.' && *q != u')') || q + 1 == end ||
                    !isBlank(q[1])) {
                    q = marker;
                    break;
                }
                ++q;
            } else {
                break;
            }
            out.setStyle(style::Text);
            out.put(p, marker);
            out.setStyle(style::Operator);
            out.put(marker, q);
            // The blanks skipped after a marker are not written here. They become the leading text
            // of the next marker, or of the inline pass that starts from p.
            p = q;
            while (q < end && isBlank(*q)) ++q;
        }
    }
    colourInline(line, p, end, out);
    return out.finish();
}

void CodeEditMarkdownParser::colourInline(const char16_t* lineStart, const char16_t* p, const char16_t* end,
                                          StyledTextWriter& out) {
    while (p < end) {
        char16_t c = *p;
        // An escaped ASCII punctuation mark is written as text, so the escaped character cannot
        // open a code span, emphasis or link.
        if (c == u'\\' && p + 1 < end && chars::isAsciiPunct(p[1])) {
            out.setStyle(style::Text);
            out.put(p, p + 2);
            p += 2;
            continue;
        }
        if (c == u'`') {
            const char16_t* q = p;
            while (q < end && *q == u'`') ++q;
            size_t ticks = static_cast<size_t>(q - p);
            // The span ends at a run of exactly as many backticks.
            const char16_t* close = q;
            while (close < end) {
                const char16_t* run = close;
                while (run < end && *run == u'`') ++run;
                if (run - close == static_cast<std::ptrdiff_t>(ticks)) break;
                // Steps one unit past a non-backtick, but jumps a whole backtick run at once. A
                // longer or shorter run is never matched in part: in "``a`b``", the single tick is
                // skipped and the final pair closes the span.
                close = run == close ? close + 1 : run;
            }
            // An unmatched backtick run is plain text, and scanning resumes after the run rather
            // than after its first tick.
            if (close < end) {
                out.setStyle(style::DocCode);
                out.put(p, close + ticks);
                p = close + ticks;
            } else {
                out.setStyle(style::Text);
                out.put(p, q);
                p = q;
            }
            continue;
        }
        if ((c == u'*' || c == u'_') && p + 1 < end && !isBlank(p[1])) {
            // A doubled delimiter asks for a doubled closer and gets the strong style; a single
            // one gets the emphasis style.
            int count = p[1] == c ? 2 : 1;
            // "_" inside a word (snake_case) is no emphasis.
            bool intraword = c == u'_' && p > lineStart && chars::isLetterOrDigit(p[-1]);
            const char16_t* close =
                !intraword && p + count < end ? findClosing(p + count, end, c, count) : nullptr;
            // A closing "_" followed by a letter or digit is also inside a word, so it does not
            // close.
            if (close && c == u'_' && close + count < end && chars::isLetterOrDigit(close[count]))
                close = nullptr;
            if (close) {
                out.setStyle(count == 2 ? style::DocKeyword : style::DocArgument);
                out.put(p, close + count);
                p = close + count;
                continue;
            }
        }
        // A link or image is coloured only when "](" follows the first "]" directly and a ")"
        // comes later on the line. Otherwise the "[" or "!" falls through to plain text one
        // character at a time.
        if (c == u'[' || (c == u'!' && p + 1 < end && p[1] == u'[')) {
            // A link or image: "[text](target)".
            const char16_t* open = c == u'!' ? p + 1 : p;
            const char16_t* closeText = std::find(open, end, u']');
            // closeText can be end when there is no "]"; the bound check keeps closeText[1] from
            // being read then.
            if (closeText + 1 < end && closeText[1] == u'(') {
                const char16_t* closeTarget = std::find(closeText + 2, end, u')');
                if (closeTarget < end) {
                    out.setStyle(style::Operator);
                    out.put(p, open + 1);
                    out.setStyle(style::Function);
                    out.put(open + 1, closeText);
                    out.setStyle(style::Operator);
                    out.put(closeText, closeText + 2);
                    out.setStyle(style::Literal);
                    out.put(closeText + 2, closeTarget);
                    out.setStyle(style::Operator);
                    out.put(*closeTarget);
                    p = closeTarget + 1;
                    continue;
                }
            }
        }
        if (c == u'<') {
            // HtmlComment is set before the call, so that if colourHtmlComment finds no "-->" on
            // this line, the comment stays open for the next one.
            if (chars::startsWith(p, end, "<!--")) {
                out.setStyle(style::Comment);
                out.put(p, p + 4);
                state_ = HtmlComment;
                p = colourHtmlComment(p + 4, end, out);
                continue;
            }
            const char16_t* close = std::find(p, end, u'>');
            // Only "<" followed by a letter or "/" and closed by ">" on the same line counts as a
            // tag.
            if (close < end && p + 1 < end && (chars::isAsciiLetter(p[1]) || p[1] == u'/')) {
                // An autolink "<https://...>" or an inline HTML tag.
                bool link = std::find(p, close, u':') != close && std::find(p, close, u' ') == close;
                out.setStyle(link ? style::Literal : style::XMLMarkup);
                out.put(p, close + 1);
                p = close + 1;
                continue;
            }
        }
        out.setStyle(style::Text);
        out.put(c);
        ++p;
    }
}

// Writes everything up to and including the first "-->" and clears the state. Without a closer it
// writes the rest of the line and leaves state_ as the caller set it.
const char16_t* CodeEditMarkdownParser::colourHtmlComment(const char16_t* p, const char16_t* end,
                                                          StyledTextWriter& out) {
    out.setStyle(style::Comment);
    for (const char16_t* q = p; q < end; ++q) {
        if (chars::startsWith(q, end, "-->")) {
            out.put(p, q + 3);
            state_ = Normal;
            return q + 3;
        }
    }
    out.put(p, end);
    return end;
}

}  // namespace orrin
