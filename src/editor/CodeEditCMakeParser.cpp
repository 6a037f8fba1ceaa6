/*
 * Colours one line of a CMake script per call, carrying an unfinished bracket comment, bracket
 * argument or quoted argument to the next line in state_. The low byte of state_ names the open
 * construct and the bits above it hold the bracket's '=' count. parse must therefore store the
 * state before calling colourBracket, which reads the level back from it. colourVariable serves
 * both parse and colourQuoted. genexDepth_ counts the generator expressions opened on the current
 * line, so that a later '>' can be recognised as their closing.
 */
#include "editor/CodeEditCMakeParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

using chars::isBlank;

// The length of a bracket opening "[", "="*n, "[" at p, or 0.
size_t bracketOpening(const char16_t* p, const char16_t* end, int& level) {
    // For "[==[", q stops on the second '[' at offset 3, so level = 3 - 0 - 1 = 2 and the length
    // returned is 4. A lone "[" or "[=x" gives 0 and leaves level untouched.
    if (p == end || *p != u'[') return 0;
    const char16_t* q = p + 1;
    while (q < end && *q == u'=') ++q;
    if (q == end || *q != u'[') return 0;
    level = static_cast<int>(q - p - 1);
    return static_cast<size_t>(q - p + 1);
}

// Returns the first ']' of a run made of ']', level '=' signs and ']', or null. A run with a
// different '=' count, such as "]=]" inside a level-2 bracket, is skipped and the search goes on.
const char16_t* findBracketClose(const char16_t* p, const char16_t* end, int level) {
    for (; p < end; ++p) {
        if (*p != u']') continue;
        const char16_t* q = p + 1;
        int equals = 0;
        while (q < end && *q == u'=') ++q, ++equals;
        if (q < end && *q == u']' && equals == level) return p;
    }
    return nullptr;
}

}  // namespace

CodeEditCMakeParser::CodeEditCMakeParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    // Names in controlCommands_ count as keywords only when followed by '('. argumentKeywords_ are
    // matched as bare words.
    controlCommands_.add(
        {"if", "elseif", "else", "endif", "foreach", "endforeach", "while", "endwhile", "function",
         "endfunction", "macro", "endmacro", "return", "break", "continue", "block", "endblock"},
        style::Keyword);
    argumentKeywords_.add({"PUBLIC",
                           "PRIVATE",
                           "INTERFACE",
                           "REQUIRED",
                           "STATUS",
                           "WARNING",
                           "FATAL_ERROR",
                           "SEND_ERROR",
                           "AUTHOR_WARNING",
                           "DEPRECATION",
                           "VERBOSE",
                           "DEBUG",
                           "TRACE",
                           "NOTICE",
                           "CHECK_START",
                           "CHECK_PASS",
                           "CHECK_FAIL",
                           "CACHE",
                           "STRING",
                           "BOOL",
                           "PATH",
                           "FILEPATH",
                           "INTERNAL",
                           "FORCE",
                           "PARENT_SCOPE",
                           "AND",
                           "OR",
                           "NOT",
                           "EQUAL",
                           "LESS",
                           "GREATER",
                           "LESS_EQUAL",
                           "GREATER_EQUAL",
                           "STREQUAL",
                           "STRLESS",
                           "STRGREATER",
                           "VERSION_LESS",
                           "VERSION_EQUAL",
                           "VERSION_GREATER",
                           "VERSION_LESS_EQUAL",
                           "VERSION_GREATER_EQUAL",
                           "MATCHES",
                           "DEFINED",
                           "EXISTS",
                           "IS_DIRECTORY",
                           "IS_ABSOLUTE",
                           "COMMAND",
                           "TARGET",
                           "TEST",
                           "POLICY",
                           "IN_LIST",
                           "IN",
                           "LISTS",
                           "ITEMS",
                           "RANGE",
                           "ZIP_LISTS",
                           "ON",
                           "OFF",
                           "TRUE",
                           "FALSE",
                           "YES",
                           "NO",
                           "IGNORE",
                           "NOTFOUND",
                           "STATIC",
                           "SHARED",
                           "MODULE",
                           "OBJECT",
                           "IMPORTED",
                           "ALIAS",
                           "GLOBAL",
                           "EXCLUDE_FROM_ALL",
                           "CONFIG",
                           "QUIET",
                           "COMPONENTS",
                           "OPTIONAL_COMPONENTS",
                           "NO_MODULE",
                           "DEPENDS",
                           "COMMENT",
                           "WORKING_DIRECTORY",
                           "OUTPUT",
                           "BYPRODUCTS",
                           "VERBATIM",
                           "APPEND",
                           "PROPERTIES",
                           "PROPERTY",
                           "DIRECTORY",
                           "SOURCES",
                           "DESTINATION",
                           "FILES",
                           "TARGETS",
                           "RUNTIME",
                           "LIBRARY",
                           "ARCHIVE",
                           "INCLUDES",
                           "EXPORT",
                           "NAMESPACE",
                           "LANGUAGES",
                           "DESCRIPTION",
                           "HOMEPAGE_URL",
                           "VERSION",
                           "GLOB",
                           "GLOB_RECURSE",
                           "CONFIGURE_DEPENDS",
                           "RELATIVE",
                           "POST_BUILD",
                           "PRE_BUILD",
                           "PRE_LINK",
                           "MAIN_DEPENDENCY",
                           "BEFORE",
                           "AFTER",
                           "SYSTEM",
                           "ENV"},
                          style::Keyword);
}

char16_t* CodeEditCMakeParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    genexDepth_ = 0;  // generator expressions are closed on the line that opens them
    // Only the low byte selects the construct to resume. The default case also clears any leftover
    // level bits.
    switch (state_ & 0xFF) {
        case BracketComment:
            out.writeStyleNow(style::Comment);
            p = colourBracket(p, end, out);
            break;
        case BracketArgument:
            out.writeStyleNow(style::Literal);
            p = colourBracket(p, end, out);
            break;
        case QuotedArgument:
            out.writeStyleNow(style::Literal);
            p = colourQuoted(p, end, out);
            break;
        default:
            state_ = Code;
    }
    while (p < end) {
        char16_t c = *p;
        int level = 0;
        if (c == u'#') {
            // A '#' directly followed by a bracket opening starts a bracket comment such as "#[[
            // ... ]]". The state is stored first because colourBracket reads the level from it.
            if (size_t length = bracketOpening(p + 1, end, level)) {
                state_ = BracketComment | (level << 8);
                out.setStyle(style::Comment);
                out.put(p, p + 1 + length);
                p = colourBracket(p + 1 + length, end, out);
            } else {
                out.setStyle(style::Comment);
                out.put(c);
                colourCommentText(out, p + 1, end, true);
                p = end;
            }
        } else if (size_t length = bracketOpening(p, end, level)) {
            state_ = BracketArgument | (level << 8);
            out.setStyle(style::Literal);
            out.put(p, p + length);
            p = colourBracket(p + length, end, out);
        } else if (c == u'"') {
            // The state is set before colourQuoted is called, so without a closing quote on this
            // line the argument stays open. colourQuoted resets it to Code when it reaches the
            // quote.
            state_ = QuotedArgument;
            out.setStyle(style::Literal);
            out.put(c);
            p = colourQuoted(p + 1, end, out);
        } else if (c == u'$' && p + 1 < end && (p[1] == u'{' || p[1] == u'<' || chars::isAsciiLetter(p[1]))) {
            p = colourVariable(p, end, out);
        } else if (c == u'>' && genexDepth_ > 0) {
            --genexDepth_;
            out.setStyle(style::Preprocessor);
            out.put(c);
            ++p;
        } else if (chars::isIdentifierStart(c)) {
            const char16_t* q = p + 1;
            while (q < end && (chars::isIdentifierChar(*q) || *q == u'-' || *q == u'.')) ++q;
            const char16_t* after = q;
            while (after < end && isBlank(*after)) ++after;
            int wordStyle = style::Text;
            // Blanks may stand between a command and its '(' as in "if (X)". A word before '(' is
            // a command, coloured Keyword for control flow and Function otherwise, and only other
            // words are checked against argumentKeywords_.
            if (after < end && *after == u'(')
                wordStyle = controlCommands_.contains(p, q) ? style::Keyword : style::Function;
            else if (argumentKeywords_.contains(p, q))
                wordStyle = style::Keyword;
            out.setStyle(wordStyle);
            out.put(p, q);
            p = q;
        } else {
            out.setStyle(c == u'(' || c == u')' || c == u';' ? style::Operator : style::Text);
            out.put(c);
            ++p;
        }
    }
    return out.finish();
}

// Inside a bracket comment or argument, up to the matching "]=..=]".
const char16_t* CodeEditCMakeParser::colourBracket(const char16_t* p, const char16_t* end,
                                                   StyledTextWriter& out) {
    // The level and the construct come from state_, set by the caller on this line or carried over
    // from an earlier line.
    int level = state_ >> 8;
    bool comment = (state_ & 0xFF) == BracketComment;
    const char16_t* close = findBracketClose(p, end, level);
    out.setStyle(comment ? style::Comment : style::Literal);
    if (!close) {
        out.put(p, end);
        return end;
    }
    // The closing run is ']', level '=' signs and ']', so at level 2 "]==]" is 4 characters long.
    const char16_t* closeEnd = close + level + 2;
    out.put(p, closeEnd);
    // Once the close is found the construct is finished, so the rest of this line and the next
    // line start as code.
    state_ = Code;
    return closeEnd;
}

// Inside a quoted argument: escapes, variable references, the closing quote.
const char16_t* CodeEditCMakeParser::colourQuoted(const char16_t* p, const char16_t* end,
                                                  StyledTextWriter& out) {
    while (p < end) {
        char16_t c = *p;
        // A reference inside the quotes keeps its own style. Only "${" is checked here, so "$<"
        // and "$ENV{" stay literal text.
        if (c == u'$' && p + 1 < end && p[1] == u'{') {
            p = colourVariable(p, end, out);
            continue;
        }
        out.setStyle(style::Literal);
        out.put(c);
        ++p;
        // A backslash takes the next character with it, so \" does not end the argument. A
        // backslash at the line end takes nothing.
        if (c == u'\\' && p < end) {
            out.put(*p++);
        } else if (c == u'"') {
            state_ = Code;
            return p;
        }
    }
    // Reaching the line end leaves state_ as QuotedArgument, so a multi-line quoted argument
    // continues on the next call.
    return p;
}

// "${NAME}", "$ENV{NAME}", "$CACHE{NAME}" (nested references included) and
// the opening of a generator expression "$<NAME:".
const char16_t* CodeEditCMakeParser::colourVariable(const char16_t* p, const char16_t* end,
                                                    StyledTextWriter& out) {
    out.setStyle(style::Preprocessor);
    const char16_t* q = p + 1;
    // "$<" opens a generator expression. For "$<TARGET_FILE:app>", "$<TARGET_FILE:" is coloured
    // here, "app" as a word in parse, and '>' as the closing, which takes genexDepth_ from 1 back
    // to 0.
    if (*q == u'<') {
        ++genexDepth_;
        ++q;
        while (q < end && (chars::isIdentifierChar(*q) || *q == u'$')) ++q;
        if (q < end && *q == u':') ++q;
        out.put(p, q);
        return q;
    }
    while (q < end && chars::isAsciiLetter(*q)) ++q;
    // The letters must lead to '{', as in "$ENV{" or "$CACHE{". Otherwise only the '$' is written,
    // as text, and scanning resumes after it.
    if (q == end || *q != u'{') {
        out.setStyle(style::Text);
        out.put(*p);
        return p + 1;
    }
    // Braces are counted so that nested references stay in one token. For "${A_${B}}" the depth
    // goes 1, 2, 1, 0 and q stops just past the last '}'. With no matching '}' the reference runs
    // to the line end.
    int depth = 0;
    for (; q < end; ++q) {
        if (*q == u'{') ++depth;
        if (*q == u'}' && --depth == 0) {
            ++q;
            break;
        }
    }
    out.put(p, q);
    return q;
}

}  // namespace orrin
