/*
 * Colours one line of BASIC per call, with no state carried between lines. colourLabel first takes
 * a leading line number, or in the Structured dialect a "name:" label. parse then scans the
 * tokens, hands numbers to colourNumber, and tracks jumpTargets so that line numbers after jump
 * words are coloured as labels. Keywords and built-in function names share one table, looked up
 * with find.
 */
#include "editor/CodeEditCoreBASICParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;

bool isTypeSuffix(char16_t c) {
    return c == u'$' || c == u'%' || c == u'!' || c == u'#' || c == u'&';
}

// Compares without regard to case against a lowercase word, and requires the match to end at a
// non-identifier character, so "GOTO" matches "goto" but "gotox" does not. Nothing before p is
// checked, so callers must pass the start of a token.
bool isWordAt(const char16_t* p, const char16_t* end, const char* word) {
    const char16_t* q = p;
    for (const char* w = word; *w; ++w, ++q) {
        if (q == end || chars::toLowerAscii(*q) != static_cast<unsigned char>(*w)) return false;
    }
    return q == end || !chars::isIdentifierChar(*q);
}

}  // namespace

CodeEditCoreBASICParser::CodeEditCoreBASICParser(std::shared_ptr<CodeEditEnvironment> environment,
                                                 Dialect dialect)
    : CodeEditParser(std::move(environment)), dialect_(dialect) {
    keywords_.add(
        {"and",     "as",       "boolean", "byref",  "byval",  "call",   "case",      "close",  "cls",
         "const",   "data",     "declare", "def",    "defint", "dim",    "do",        "double", "each",
         "else",    "elseif",   "end",     "endif",  "eqv",    "erase",  "error",     "exit",   "false",
         "for",     "function", "get",     "gosub",  "goto",   "if",     "imp",       "input",  "integer",
         "is",      "let",      "line",    "long",   "loop",   "mod",    "next",      "not",    "on",
         "open",    "option",   "or",      "output", "print",  "put",    "randomize", "read",   "redim",
         "restore", "resume",   "return",  "select", "shared", "single", "static",    "step",   "stop",
         "string",  "sub",      "swap",    "then",   "to",     "true",   "type",      "until",  "wend",
         "while",   "write",    "xor",     "run",    "list",   "new",    "clear",     "poke",   "peek",
         "call",    "append",   "binary",  "random", "base",   "local",  "sleep"},
        style::Keyword);
    // Built-in functions, with and without their string suffix.
    keywords_.add({"abs",     "asc",    "atn",  "chr$",   "cint",   "cos", "csng",   "exp",    "fix",
                   "hex$",    "instr",  "int",  "lcase$", "left$",  "len", "log",    "ltrim$", "mid$",
                   "oct$",    "right$", "rnd",  "rtrim$", "sgn",    "sin", "space$", "sqr",    "str$",
                   "string$", "tab",    "tan",  "timer",  "ucase$", "val", "inkey$", "eof",    "lof",
                   "chr",     "hex",    "left", "mid",    "right",  "str", "ucase",  "lcase",  "trim$"},
                  style::Keyword);
}

// In "1.5E-3#" the digits and dot are taken, then 'E', the sign and its digits, then the '#'
// suffix, all as one literal. In "2E" no digit follows the E, so only "2" is taken. A '$' suffix
// never becomes part of a number.
const char16_t* CodeEditCoreBASICParser::colourNumber(const char16_t* p, const char16_t* end,
                                                      StyledTextWriter& out) const {
    const char16_t* q = p;
    if (*q == u'&' && q + 1 < end && chars::isAsciiLetter(q[1])) {
        q += 2;  // &H1F, &O17, &B101
        while (q < end && chars::isHexDigit(*q)) ++q;
    } else {
        while (q < end && (isDigit(*q) || *q == u'.')) ++q;
        if (q < end && (*q == u'e' || *q == u'E' || *q == u'd' || *q == u'D')) {
            const char16_t* exponent = q + 1;
            if (exponent < end && (*exponent == u'+' || *exponent == u'-')) ++exponent;
            if (exponent < end && isDigit(*exponent)) {
                q = exponent;
                while (q < end && isDigit(*q)) ++q;
            }
        }
    }
    if (q < end && isTypeSuffix(*q) && *q != u'$') ++q;
    out.setStyle(style::Literal);
    out.put(p, q);
    return q;
}

const char16_t* CodeEditCoreBASICParser::colourLabel(const char16_t* p, const char16_t* end,
                                                     StyledTextWriter& out) const {
    // Leading blanks are written only when a label follows. Otherwise p is returned unchanged and
    // parse writes the blanks itself.
    const char16_t* q = p;
    while (q < end && isBlank(*q)) ++q;
    const char16_t* labelEnd = q;
    // A leading line number such as "100" is a label in every dialect.
    if (q < end && isDigit(*q)) {
        while (labelEnd < end && isDigit(*labelEnd)) ++labelEnd;
    } else if (dialect_ == Dialect::Structured && q < end && chars::isIdentifierStart(*q)) {
        // Keyword names are excluded, so a statement such as "else:" is not taken for a label.
        const char16_t* name = q;
        while (name < end && chars::isIdentifierChar(*name)) ++name;
        // "name:" not followed by "=" (a label, not an assignment or "a:b" pair).
        if (name < end && *name == u':' && !keywords_.contains(q, name)) labelEnd = name + 1;
    }
    if (labelEnd == q) return p;
    out.setStyle(style::Text);
    out.put(p, q);
    out.setStyle(style::Function);
    out.put(q, labelEnd);
    return labelEnd;
}

char16_t* CodeEditCoreBASICParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    const char16_t* p = colourLabel(line, end, out);
    bool jumpTargets = false;  // line numbers after GOTO/GOSUB/THEN are targets: ON X GOTO 10, 20
    while (p < end) {
        char16_t c = *p;
        const char16_t* q = p + 1;
        // A "'" or the word REM starts a comment that runs to the line end, and the loop stops
        // here. isWordAt keeps "remark" from matching.
        if (c == u'\'' || ((c == u'r' || c == u'R') && isWordAt(p, end, "rem"))) {
            out.setStyle(style::Comment);
            const char16_t* text = c == u'\'' ? p + 1 : p + 3;
            out.put(p, text);
            colourCommentText(out, text, end, true);
            break;
        }
        // Strings have no escapes and end at the next quote or at the line end. They also end any
        // list of jump targets.
        if (c == u'"') {
            while (q < end && *q != u'"') ++q;
            if (q < end) ++q;
            out.setStyle(style::Literal);
            out.put(p, q);
            jumpTargets = false;
        } else if (jumpTargets && isDigit(c)) {
            while (q < end && isDigit(*q)) ++q;
            // After a jump word, "GOTO 100" colours 100 as a label. This branch leaves jumpTargets
            // set, so "ON X GOTO 10, 20" marks both numbers.
            out.setStyle(style::Function);
            out.put(p, q);
        } else if (isDigit(c) || (c == u'.' && q < end && isDigit(*q)) ||
                   (c == u'&' && q + 1 < end && chars::isAsciiLetter(*q) && chars::isHexDigit(q[1]))) {
            // Numbers include forms like ".5" and "&H1F". The '&' form needs a letter followed by
            // a hex digit.
            q = colourNumber(p, end, out);
            jumpTargets = false;
        } else if (chars::isIdentifierStart(c)) {
            while (q < end && chars::isIdentifierChar(*q)) ++q;
            // A type suffix belongs to the word, so "chr$" and "left$" are looked up whole.
            if (q < end && isTypeSuffix(*q)) ++q;
            int wordStyle = keywords_.find(p, q);
            out.setStyle(wordStyle >= 0 ? wordStyle : style::Text);
            out.put(p, q);
            // Every word sets or clears jumpTargets, and only GOTO, GOSUB, THEN, ELSE and RESTORE
            // set it, so in "IF X THEN 200" the 200 is marked as a target.
            jumpTargets = isWordAt(p, end, "goto") || isWordAt(p, end, "gosub") || isWordAt(p, end, "then") ||
                          isWordAt(p, end, "else") || isWordAt(p, end, "restore");
            if (isWordAt(p, end, "data")) {  // DATA items run to the end of the statement
                p = q;
                while (q < end && *q != u':') ++q;
                // The DATA items up to ':' or the line end form one literal, and p moves past them
                // along with q.
                out.setStyle(style::Literal);
                out.put(p, q);
            }
        } else if (chars::isAsciiPunct(c)) {
            out.setStyle(style::Operator);
            out.put(c);
            // Inside a list of targets only ',' keeps the list going; any other operator ends it.
            jumpTargets = jumpTargets && c == u',';
        } else {
            out.setStyle(style::Text);
            out.put(c);
            // Blanks between targets keep the list going, and any other character ends it.
            jumpTargets = jumpTargets && isBlank(c);
        }
        p = q;
    }
    return out.finish();
}

}  // namespace orrin
