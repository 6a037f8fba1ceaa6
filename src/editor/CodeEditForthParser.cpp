/*
 * Colours Forth source word by word, a word being any run of non-space characters. For each word,
 * parse tries a "\" line comment, a "(" comment or ".(" text, and a string word whose text runs to
 * the next quote, then falls back to keyword, name and number styles. definingWords_ marks that
 * the next word is a new name, and stringWords_ marks words followed by quoted text. Only an
 * unclosed "(" comment carries to the next line, through state_ and colourParenComment; the
 * pending-name flag starts fresh on each line.
 */
#include "editor/CodeEditForthParser.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

namespace {

using chars::isDigit;
// Wraps chars::isSpace as a plain function for use as the std::find_if predicate in parse.
bool isSpace(char16_t c) {
    return chars::isSpace(c);
}

// Numbers: an optional base prefix ($ hex, # decimal, % binary, & decimal,
// 0x hex), an optional "-", digits of the base, and a "." for doubles; or a
// character literal 'c'.
bool isNumber(const char16_t* p, const char16_t* end) {
    // A three-character word in single quotes, such as 'a', is a character literal.
    if (end - p == 3 && p[0] == u'\'' && p[2] == u'\'') return true;
    int base = 10;
    if (p < end && (*p == u'$' || *p == u'#' || *p == u'%' || *p == u'&')) {
        // "$" means hex, "%" binary, and "#" and "&" decimal.
        base = *p == u'$' ? 16 : *p == u'%' ? 2 : 10;
        ++p;
    }
    if (p < end && *p == u'-') ++p;
    // "0x" counts only while the base is still decimal and digits follow: "0x" alone fails on the
    // "x", while "#0x10" is hex.
    if (base == 10 && end - p > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    }
    // A trailing "." marks a double; a "." anywhere else fails, so "1.5" is not a number.
    if (p < end && end[-1] == u'.') --end;
    // A word with nothing left after prefix, sign and dot is not a number, so "-", "$" and "." are
    // not literals. Example "$-1F": base 16, the sign is skipped and "1F" passes as hex digits.
    if (p == end) return false;
    for (; p < end; ++p) {
        char16_t c = *p;
        bool ok = base == 16 ? chars::isHexDigit(c) : base == 2 ? (c == u'0' || c == u'1') : isDigit(c);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

CodeEditForthParser::CodeEditForthParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    keywords_.add(
        {":",       ";",       ":noname",  "if",        "else",        "then",     "endif", "begin",
         "until",   "while",   "repeat",   "again",     "do",          "?do",      "loop",  "+loop",
         "leave",   "unloop",  "i",        "j",         "exit",        "recurse",  "case",  "of",
         "endof",   "endcase", "does>",    "immediate", "literal",     "postpone", "[",     "]",
         "[']",     "'",       "[char]",   "char",      "to",          "is",       "allot", "here",
         ",",       "c,",      "cells",    "cell+",     "chars",       "execute",  "catch", "throw",
         "include", "require", "included", "marker",    "forget",      "abort",    "quit",  "bye",
         "[if]",    "[else]",  "[then]",   "[defined]", "[undefined]", "state",    "base",  "decimal",
         "hex"},
        style::Keyword);
    // ":" and "marker" are in both tables; this table only decides that the word after it is a
    // name.
    definingWords_.add(
        {":", "variable", "2variable", "fvariable", "constant", "2constant", "fconstant", "value", "2value",
         "create", "defer", "field:", "cfield:", "buffer:", "synonym", "marker", "code"},
        style::Keyword);
    stringWords_.add({".\"", "s\"", "c\"", "abort\"", "s\\\"", ".\\\"", "z\""}, style::Keyword);
}

char16_t* CodeEditForthParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    if (state_ == ParenComment) {
        out.writeStyleNow(style::Comment);
        p = colourParenComment(p, end, out, false);
    } else {
        state_ = Code;
    }
    bool nameFollows = false;  // the previous word was a defining word
    while (p < end) {
        if (isSpace(*p)) {
            out.setStyle(style::Text);
            out.put(*p++);
            continue;
        }
        const char16_t* wordEnd = std::find_if(p, end, isSpace);
        size_t length = static_cast<size_t>(wordEnd - p);
        // Only "\" as a whole word starts a line comment; "\foo" is an ordinary word.
        if (length == 1 && *p == u'\\') {
            out.setStyle(style::Comment);
            out.put(*p);
            colourCommentText(out, wordEnd, end, true);
            break;
        }
        if ((length == 1 && *p == u'(') || (length == 2 && p[0] == u'.' && p[1] == u'(')) {
            // "( comment )"; ".( text )" prints its text, so it is a literal.
            bool comment = length == 1;
            out.setStyle(comment ? style::Comment : style::Keyword);
            out.put(p, wordEnd);
            if (comment) {
                state_ = ParenComment;
                // The state is set first so that an unclosed comment stays ParenComment for the
                // next line.
                p = colourParenComment(wordEnd, end, out, true);
            } else {
                // ".(" text ends at the first ")" or at the line end and never carries to the next
                // line.
                const char16_t* close = std::find(wordEnd, end, u')');
                out.setStyle(style::Literal);
                out.put(wordEnd, close == end ? end : close + 1);
                p = close == end ? end : close + 1;
            }
            continue;
        }
        if (stringWords_.contains(p, wordEnd)) {
            out.setStyle(style::Keyword);
            out.put(p, wordEnd);
            // Example: in `s" hello" type`, `s"` is keyword, one blank is text, `hello"` is
            // literal with its closing quote, and " type" is scanned as usual.
            const char16_t* text = wordEnd < end ? wordEnd + 1 : end;  // one blank separates the text
            bool escapes = length >= 2 && p[length - 2] == u'\\';      // s\" and .\" take \" escapes
            const char16_t* close = text;
            while (close < end && *close != u'"')
                close += (escapes && *close == u'\\' && close + 1 < end) ? 2 : 1;
            out.setStyle(style::Text);
            out.put(wordEnd, text);
            out.setStyle(style::Literal);
            out.put(text, close < end ? close + 1 : end);
            p = close < end ? close + 1 : end;
            continue;
        }
        int wordStyle = style::Text;
        // The word after a defining word is a name even when it is itself a keyword or a number.
        if (nameFollows)
            wordStyle = style::Function;
        else if (keywords_.contains(p, wordEnd) || definingWords_.contains(p, wordEnd))
            wordStyle = style::Keyword;
        else if (isNumber(p, wordEnd))
            wordStyle = style::Literal;
        // Only a defining word that is not itself being named sets the flag: in "create constant"
        // the second word is the name and does not mark another. Comments and string words skip
        // this line, so in ": ( x ) sq" the word "sq" is still the name.
        nameFollows = !nameFollows && definingWords_.contains(p, wordEnd);
        out.setStyle(wordStyle);
        out.put(p, wordEnd);
        p = wordEnd;
    }
    return out.finish();
}

// Ends at the first ")", even one inside a word; with none, the rest of the line is comment and
// state_ stays ParenComment.
const char16_t* CodeEditForthParser::colourParenComment(const char16_t* p, const char16_t* end,
                                                        StyledTextWriter& out, bool atOpening) {
    const char16_t* close = std::find(p, end, u')');
    colourCommentText(out, p, close, atOpening);
    if (close == end) return end;
    out.setStyle(style::Comment);
    out.put(*close);
    state_ = Code;
    return close + 1;
}

}  // namespace orrin
