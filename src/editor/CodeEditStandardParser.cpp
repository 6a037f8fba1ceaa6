/*
 * Colours one line of C-family source at a time into styled text, keeping a line state in state_
 * so that block comments, documentation comments and backslash-continued literals resume on the
 * next call. parse wraps the output buffer in a StyledTextWriter and hands the line to colourCode.
 * colourCode first resumes whatever the previous line left open, then scans words, blanks,
 * literals, comments, numbers and punctuation. It delegates to colourLiteral and
 * colourBlockComment, and to colourDocComment, which calls colourDocCommand for each command. Word
 * classification reads a 256-entry flag table that the constructor builds from the options, and
 * braces change the caller's depth counter directly.
 */
#include "editor/CodeEditStandardParser.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;
using chars::isLetter;
using chars::isLetterOrDigit;

// Documentation commands whose next word is their argument ("\param count").
const KeywordTable& docCommandsWithArgument() {
    // Built once, on first use, as a function-local static. Only membership is queried (contains
    // in colourDocCommand), so the DocArgument style given here is not read back.
    static const KeywordTable table = [] {
        KeywordTable t;
        t.add({"param",      "tparam",    "p",       "a",          "c",          "e",       "b",
               "em",         "ref",       "retval",  "exception",  "throw",      "throws",  "class",
               "struct",     "union",     "enum",    "fn",         "var",        "def",     "file",
               "namespace",  "sa",        "see",     "copydoc",    "headerfile", "ingroup", "defgroup",
               "addtogroup", "page",      "section", "subsection", "anchor",     "link",    "typedef",
               "property",   "interface", "relates"},
              style::DocArgument);
        return t;
    }();
    return table;
}

// After one of these commands, colourDocComment writes everything in DocCode until a command whose
// name starts with "end", as in "\code" … "\endcode".
const KeywordTable& docVerbatimCommands() {
    static const KeywordTable table = [] {
        KeywordTable t;
        t.add({"code", "verbatim", "dot", "msc", "startuml"}, style::DocCode);
        return t;
    }();
    return table;
}

}  // namespace

// Delegates with default Options: case-sensitive, no further line-comment opening and no extra
// word characters.
CodeEditStandardParser::CodeEditStandardParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(Options{}, std::move(environment)) {}

CodeEditStandardParser::CodeEditStandardParser(const Options& options,
                                               std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)), options_(options), keywords_(options.caseSensitive) {
    // 0 never occurs in a line, so it stands for "no further line comment".
    lineCommentFirst_ = options_.lineComment.empty() ? 0 : options_.lineComment.front();
    // Fills the flags for units 0–255. A unit is a word start if it is an identifier start or
    // listed in extraWordChars. It is a word character if it is a word start or a digit, so digits
    // continue words but never begin them: "x86" is one word, while "86x" begins a number.
    for (char16_t c = 0; c < 256; ++c) {
        bool start = chars::isIdentifierStart(c) || options_.extraWordChars.find(c) != std::u16string::npos;
        wordClass_[c] = uint8_t((start ? kWordStart : 0) | (start || isDigit(c) ? kWordChar : 0));
    }
}

// Units of 256 and above are not in the table. For them, word start and word character give the
// same answer: true only when the unit is listed in extraWordChars.
bool CodeEditStandardParser::isWordStart(char16_t c) const {
    if (c < 256) return wordClass_[c] & kWordStart;
    return !options_.extraWordChars.empty() && options_.extraWordChars.find(c) != std::u16string::npos;
}

bool CodeEditStandardParser::isWordChar(char16_t c) const {
    if (c < 256) return wordClass_[c] & kWordChar;
    return !options_.extraWordChars.empty() && options_.extraWordChars.find(c) != std::u16string::npos;
}

// A null line writes only the terminator, and finish returns the position just after it (see
// NullLineWritesOnlyTheTerminator). PreprocessorLine is cleared after each line, so "#define X 1"
// does not colour the next line.
char16_t* CodeEditStandardParser::parse(const char16_t* line, char16_t* output, int& braceDepth) {
    StyledTextWriter out(output);
    if (line) colourCode(line, lineEnd(line), out, braceDepth);
    if (state_ == PreprocessorLine) state_ = Code;
    return out.finish();
}

void CodeEditStandardParser::colourCode(const char16_t* p, const char16_t* end, StyledTextWriter& out,
                                        int& braceDepth) {
    if (state_ == BlockComment) {
        out.writeStyleNow(style::Comment);
        p = colourBlockComment(p, end, out, false);
    } else if (state_ == DocComment || state_ == DocVerbatim) {
        out.writeStyleNow(style::Comment);
        p = colourDocComment(p, end, out);
    } else if (state_ == u'"' || state_ == u'\'') {
        char16_t quote = static_cast<char16_t>(state_);
        state_ = Code;
        out.writeStyleNow(style::Literal);
        p = colourLiteral(p, end, out, quote);
    }

    // Where the latest plain word began, while only blanks follow it: a "("
    // there makes the word (and the blanks) a function name.
    char16_t* functionStart = nullptr;
    while (p < end) {
        char16_t c = *p;
        // The first-unit comparison filters cheaply before the full prefix test. With no
        // configured line comment, lineCommentFirst_ is 0 and never matches. The early return ends
        // the scan, so braces after the opening do not change the depth.
        if (c == lineCommentFirst_ && std::u16string_view(p, end - p).starts_with(options_.lineComment)) {
            out.setStyle(style::Comment);
            out.put(p, p + options_.lineComment.size());
            colourCommentText(out, p + options_.lineComment.size(), end, true);
            return;
        }
        if (isWordStart(c)) {
            const char16_t* wordEnd = p + 1;
            while (wordEnd < end && isWordChar(*wordEnd)) ++wordEnd;
            // find gives a negative value for a word that is not a keyword. Only a plain Text word
            // records functionStart, so in "if (x)" the keyword keeps its style.
            int wordStyle = keywords_.find(p, wordEnd);
            if (wordStyle < 0) wordStyle = style::Text;
            out.setStyle(wordStyle);
            functionStart = wordStyle == style::Text ? out.position() : nullptr;
            out.put(p, wordEnd);
            p = wordEnd;
            continue;
        }
        if (isBlank(c)) {
            // A run of blanks at once, up to one that opens a comment or a word.
            const char16_t* blanksEnd = p + 1;
            // The loop already stops at any non-blank. The two extra tests only matter when a
            // blank unit is itself the line-comment opening or an extra word character.
            // functionStart is left intact here, so in "foo (x)" the blanks after "foo" become
            // part of the function name.
            while (blanksEnd < end && isBlank(*blanksEnd) && *blanksEnd != lineCommentFirst_ &&
                   !(wordClass_[*blanksEnd] & kWordStart))
                ++blanksEnd;
            out.setStyle(style::Text);
            out.put(p, blanksEnd);
            p = blanksEnd;
            continue;
        }
        // Any unit other than a word or a blank ends the chance of a function name, but the saved
        // position still serves a "(" that comes right here.
        char16_t* wordBefore = functionStart;
        functionStart = nullptr;
        if (c == u'"' || c == u'\'') {
            out.setStyle(style::Literal);
            out.put(c);
            p = colourLiteral(p + 1, end, out, c);
        } else if (c == u'#') {
            // Only the "#" and the letters and digits right after it get the Preprocessor style;
            // the rest of the line is scanned as code, as in "6[#define]0[ X ]1[1]".
            state_ = PreprocessorLine;
            out.setStyle(style::Preprocessor);
            out.put(c);
            for (++p; p < end && isLetterOrDigit(*p); ++p) out.put(*p);
            out.setStyle(style::Text);
        } else if (c == u'/' && p + 1 < end && p[1] == u'/') {
            out.setStyle(style::Comment);
            out.put(p, p + 2);
            colourCommentText(out, p + 2, end, true);
            return;
        } else if (c == u'/' && p + 1 < end && p[1] == u'*') {
            out.setStyle(style::Comment);
            if (p + 2 < end && p[2] == u'!') {
                out.put(p, p + 3);
                state_ = DocComment;
                p = colourDocComment(p + 3, end, out);
            } else {
                out.put(p, p + 2);
                state_ = BlockComment;
                p = colourBlockComment(p + 2, end, out, true);
            }
        } else if (isDigit(c)) {
            out.setStyle(style::Literal);
            const char16_t* numberEnd = p + 1;
            while (numberEnd < end && isLetterOrDigit(*numberEnd)) ++numberEnd;
            out.put(p, numberEnd);
            p = numberEnd;
        } else if (c == u'\\') {
            // An escape outside a literal (a line splice, a stray "\n") keeps its style.
            out.put(c);
            for (++p; p < end && isLetterOrDigit(*p); ++p) out.put(*p);
        } else if (c == u'(') {
            // Restyling happens only if nothing but the word and its blanks has been written
            // since. For "foo(1)" the output is 9[foo]7[(]. In "a = (b)" the "=" cleared
            // functionStart, so nothing is restyled.
            if (wordBefore && out.writtenStyle() == style::Text) out.restyleFrom(wordBefore, style::Function);
            out.setStyle(style::Operator);
            out.put(c);
            ++p;
        } else if (chars::isPunct(c) && c != u'$' && c != u'@') {
            if (c == u'{') ++braceDepth;
            if (c == u'}') --braceDepth;
            out.setStyle(style::Operator);
            out.put(c);
            ++p;
        } else {
            out.setStyle(style::Text);
            out.put(c);
            ++p;
        }
    }
}

// Copies a literal after its opening quote up to the closing one. A literal
// cut off by the line end stops there, unless the line ends in an escaping
// backslash: then it continues on the next line.
const char16_t* CodeEditStandardParser::colourLiteral(const char16_t* p, const char16_t* end,
                                                      StyledTextWriter& out, char16_t quote) {
    // An escape always consumes the unit after the backslash, so "\"" inside the literal does not
    // close it. If the backslash is the last unit, state_ takes the quote and the literal
    // continues on the next line. For "\\" at the line end, the second backslash is consumed as
    // the escaped unit and the loop ends with state_ unchanged. Returns the position after the
    // closing quote, or end.
    out.setStyle(style::Literal);
    while (p < end) {
        char16_t c = *p;
        out.put(c);
        ++p;
        if (c == quote) return p;
        if (c == u'\\') {
            if (p == end) {
                state_ = quote;
                return p;
            }
            out.put(*p++);
        }
    }
    return p;
}

const char16_t* CodeEditStandardParser::colourBlockComment(const char16_t* p, const char16_t* end,
                                                           StyledTextWriter& out, bool atOpening) {
    const char16_t* close = chars::findCommentClose(p, end);
    colourCommentText(out, p, close ? close : end, atOpening);
    // Unclosed: state_ stays BlockComment and the whole rest of the line has been written as
    // comment text.
    if (!close) return end;
    out.setStyle(style::Comment);
    out.put(close, close + 2);
    state_ = Code;
    return close + 2;
}

// Documentation comments: commands ("\brief", "@param") in the DocGen keyword
// style, their arguments in the DocGen argument style, code blocks and
// `inline code` in the verbatim style, other text as comment text.
const char16_t* CodeEditStandardParser::colourDocComment(const char16_t* p, const char16_t* end,
                                                         StyledTextWriter& out) {
    // Plain text is collected and written in one piece by flushText. flushText reads state_ when
    // it runs, so it must be called before colourDocCommand changes the state.
    const char16_t* text = p;  // start of plain text not yet written
    auto flushText = [&](const char16_t* upTo) {
        if (state_ == DocVerbatim) {
            out.setStyle(style::DocCode);
            out.put(text, upTo);
        } else {
            colourCommentText(out, text, upTo, false);
        }
    };
    while (p < end) {
        char16_t c = *p;
        if (c == u'*' && p + 1 < end && p[1] == u'/') {
            flushText(p);
            out.setStyle(style::Comment);
            out.put(p, p + 2);
            state_ = Code;
            return p + 2;
        }
        bool command = (c == u'\\' || c == u'@') && p + 1 < end && chars::isAsciiLetter(p[1]);
        // In DocComment every command is recognised. In DocVerbatim only a command whose name
        // starts with "end" is recognised; any other command stays verbatim text.
        if (command && (state_ == DocComment || chars::startsWith(p + 1, end, "end"))) {
            flushText(p);
            p = colourDocCommand(p, end, out);
            text = p;
            continue;
        }
        // Inline code needs its closing backtick on the same line; otherwise the backtick stays
        // plain text and the scan moves on.
        if (c == u'`' && state_ == DocComment) {
            const char16_t* close = std::find(p + 1, end, u'`');
            if (close != end) {
                flushText(p);
                out.setStyle(style::DocCode);
                out.put(p, close + 1);
                p = text = close + 1;
                continue;
            }
        }
        ++p;
    }
    flushText(end);
    return end;
}

const char16_t* CodeEditStandardParser::colourDocCommand(const char16_t* p, const char16_t* end,
                                                         StyledTextWriter& out) {
    const char16_t* nameBegin = p + 1;
    const char16_t* q = nameBegin;
    while (q < end && chars::isAsciiLetter(*q)) ++q;
    const char16_t* nameEnd = q;
    out.setStyle(style::DocKeyword);
    // The state check confirms this is an "\end..." command. It is written without an option list,
    // and the state returns to DocComment.
    if (state_ == DocVerbatim) {  // only an "\end..." command gets here
        out.put(p, nameEnd);
        state_ = DocComment;
        return nameEnd;
    }
    // A direction or option list belongs to the command: "\param[in]".
    if (q < end && *q == u'[') {
        // The option list is attached only if its "]" is on the same line; otherwise only the name
        // is written.
        const char16_t* close = std::find(q, end, u']');
        if (close != end) q = close + 1;
    }
    out.put(p, q);
    // The rest of this line after "\code" is then written in DocCode by the caller's flushText.
    if (docVerbatimCommands().contains(nameBegin, nameEnd)) {
        state_ = DocVerbatim;
        return q;
    }
    if (!docCommandsWithArgument().contains(nameBegin, nameEnd)) return q;
    const char16_t* argument = q;
    while (argument < end && isBlank(*argument)) ++argument;
    const char16_t* argumentEnd = argument;
    // An argument is identifier characters plus ".", ":" and "#", so "Foo::bar" and "file.h" count
    // as one argument. For "@param[in] count" the output is 13[@param[in]]2[ ]14[count].
    while (argumentEnd < end && (chars::isIdentifierChar(*argumentEnd) || *argumentEnd == u'.' ||
                                 *argumentEnd == u':' || *argumentEnd == u'#')) {
        ++argumentEnd;
    }
    // No argument: the skipped blanks are not written here; the caller collects them as plain text
    // from q.
    if (argumentEnd == argument) return q;
    out.setStyle(style::Comment);
    out.put(q, argument);
    out.setStyle(style::DocArgument);
    out.put(argument, argumentEnd);
    out.setStyle(style::Comment);
    return argumentEnd;
}

}  // namespace orrin
