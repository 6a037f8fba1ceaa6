#include "editor/CodeEditVHDLParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

using chars::isDigit;

// The end of a "..." string (doubled quotes escape one) after its opening
// quote, or `end` when the line ends first.
const char16_t* stringEnd(const char16_t* p, const char16_t* end) {
    // Returns the position after the closing quote. A doubled quote is skipped as one escaped
    // quote: for "a""b" the scan passes "a", skips the pair and stops after the final quote.
    while (p < end) {
        if (*p++ != u'"') continue;
        if (p < end && *p == u'"') {
            ++p;
            continue;
        }
        return p;
    }
    return end;
}

// A bit-string literal's base prefix (B, O, X, D, with an optional U or S and
// a width before it: 12UX"F0"), ending right before the quote; null if none.
const char16_t* bitStringQuote(const char16_t* p, const char16_t* end) {
    while (p < end && isDigit(*p)) ++p;
    // The width digits come first and the U or S sits right before the base: in 12UX"F0" the scan
    // skips "12", then "U", checks "X", and returns the position of the quote. A plain word such
    // as "box" returns null because no quote follows its base letter.
    if (p < end && (*p == u'u' || *p == u'U' || *p == u's' || *p == u'S')) ++p;
    if (p == end) return nullptr;
    char16_t base = chars::toLowerAscii(*p);
    if (base != u'b' && base != u'o' && base != u'x' && base != u'd') return nullptr;
    ++p;
    return p < end && *p == u'"' ? p : nullptr;
}

}  // namespace

CodeEditVHDLParser::CodeEditVHDLParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    keywords_.add({"abs",
                   "access",
                   "after",
                   "alias",
                   "all",
                   "and",
                   "architecture",
                   "array",
                   "assert",
                   "assume",
                   "attribute",
                   "begin",
                   "block",
                   "body",
                   "buffer",
                   "bus",
                   "case",
                   "component",
                   "configuration",
                   "constant",
                   "context",
                   "cover",
                   "default",
                   "disconnect",
                   "downto",
                   "else",
                   "elsif",
                   "end",
                   "entity",
                   "exit",
                   "fairness",
                   "file",
                   "for",
                   "force",
                   "function",
                   "generate",
                   "generic",
                   "group",
                   "guarded",
                   "if",
                   "impure",
                   "in",
                   "inertial",
                   "inout",
                   "is",
                   "label",
                   "library",
                   "linkage",
                   "literal",
                   "loop",
                   "map",
                   "mod",
                   "nand",
                   "new",
                   "next",
                   "nor",
                   "not",
                   "null",
                   "of",
                   "on",
                   "open",
                   "or",
                   "others",
                   "out",
                   "package",
                   "parameter",
                   "port",
                   "postponed",
                   "procedure",
                   "process",
                   "property",
                   "protected",
                   "pure",
                   "range",
                   "record",
                   "register",
                   "reject",
                   "release",
                   "rem",
                   "report",
                   "restrict",
                   "return",
                   "rol",
                   "ror",
                   "select",
                   "sequence",
                   "severity",
                   "shared",
                   "signal",
                   "sla",
                   "sll",
                   "sra",
                   "srl",
                   "strong",
                   "subtype",
                   "then",
                   "to",
                   "transport",
                   "type",
                   "unaffected",
                   "units",
                   "until",
                   "use",
                   "variable",
                   "vmode",
                   "vprop",
                   "vunit",
                   "wait",
                   "when",
                   "while",
                   "with",
                   "xnor",
                   "xor"},
                  style::Keyword);
    // Types and functions of the standard and IEEE packages.
    keywords_.add({"bit",         "bit_vector",
                   "boolean",     "character",
                   "integer",     "natural",
                   "positive",    "real",
                   "string",      "time",
                   "std_logic",   "std_logic_vector",
                   "std_ulogic",  "std_ulogic_vector",
                   "signed",      "unsigned",
                   "rising_edge", "falling_edge",
                   "to_integer",  "to_unsigned",
                   "to_signed",   "resize",
                   "true",        "false",
                   "ieee",        "std",
                   "work",        "now",
                   "note",        "warning",
                   "error",       "failure"},
                  style::Keyword);
}

const char16_t* CodeEditVHDLParser::colourNumber(const char16_t* p, const char16_t* end,
                                                 StyledTextWriter& out) const {
    const char16_t* q = p;
    while (q < end && (isDigit(*q) || *q == u'_' || *q == u'.')) ++q;
    if (q < end && *q == u'#') {  // a based literal: 16#FF_FF#, 2#1010#E2
        const char16_t* close = q + 1;
        while (close < end && (chars::isHexDigit(*close) || *close == u'_' || *close == u'.')) ++close;
        // Without a closing "#", q stays before the first "#", which the main loop then writes as
        // punctuation. "16#FF_FF#" is taken whole.
        if (close < end && *close == u'#') q = close + 1;
    }
    if (q < end && (*q == u'e' || *q == u'E')) {
        const char16_t* digits = q + 1;
        if (digits < end && (*digits == u'+' || *digits == u'-')) ++digits;
        // An exponent is taken only if a digit follows the optional sign, as in "2#1010#E2". In
        // "1e" the "e" is left to be scanned as an identifier.
        if (digits < end && isDigit(*digits)) {
            q = digits;
            while (q < end && (isDigit(*q) || *q == u'_')) ++q;
        }
    }
    out.setStyle(style::Literal);
    out.put(p, q);
    return q;
}

// The depth argument is unnamed and never changed. A null line writes only the terminator.
char16_t* CodeEditVHDLParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    const char16_t* p = line;
    if (state_ == BlockComment) {
        // The style code is written even when the line is empty. An unclosed comment returns with
        // state_ still BlockComment.
        out.writeStyleNow(style::Comment);
        const char16_t* close = chars::findCommentClose(p, end);
        colourCommentText(out, p, close ? close : end, false);
        if (!close) return out.finish();
        out.setStyle(style::Comment);
        out.put(close, close + 2);
        p = close + 2;
        state_ = Code;
    }
    // A tick after a name, ")" or "]" starts an attribute, elsewhere a character literal.
    bool afterName = false;
    while (p < end) {
        char16_t c = *p;
        const char16_t* q = p + 1;
        bool name = false;
        // The rest of the line is comment, so the loop stops here.
        if (c == u'-' && q < end && *q == u'-') {
            out.setStyle(style::Comment);
            out.put(p, q + 1);
            colourCommentText(out, q + 1, end, true);
            break;
        }
        if (c == u'/' && q < end && *q == u'*') {
            out.setStyle(style::Comment);
            out.put(p, q + 1);
            const char16_t* close = chars::findCommentClose(q + 1, end);
            colourCommentText(out, q + 1, close ? close : end, true);
            if (!close) {
                state_ = BlockComment;
                break;
            }
            out.setStyle(style::Comment);
            out.put(close, close + 2);
            q = close + 2;
        } else if (c == u'"') {
            q = stringEnd(q, end);
            out.setStyle(style::Literal);
            out.put(p, q);
        } else if (c == u'\'' && !afterName && q + 1 < end && q[1] == u'\'') {
            q += 2;  // 'x'
            out.setStyle(style::Literal);
            out.put(p, q);
        } else if (c == u'\'' && afterName && q < end && chars::isIdentifierStart(*q)) {
            out.setStyle(style::Operator);
            out.put(c);
            const char16_t* attribute = q;
            while (q < end && chars::isIdentifierChar(*q)) ++q;
            out.setStyle(style::Preprocessor);
            out.put(attribute, q);
            // An attribute name counts as a name, so a chained tick such as "a'base'left" is again
            // an attribute.
            name = true;
        } else if (const char16_t* quote = chars::isLetterOrDigit(c) ? bitStringQuote(p, end) : nullptr) {
            q = stringEnd(quote + 1, end);
            out.setStyle(style::Literal);
            out.put(p, q);
        } else if (isDigit(c)) {
            q = colourNumber(p, end, out);
        } else if (chars::isIdentifierStart(c) || c == u'\\') {
            // An extended identifier with no closing backslash runs to the line end.
            if (c == u'\\') {  // an extended identifier: \any chars\.
                while (q < end && *q != u'\\') ++q;
                if (q < end) ++q;
            } else {
                while (q < end && chars::isIdentifierChar(*q)) ++q;
            }
            // Extended identifiers are never looked up. Their -1 makes them plain Text and counts
            // them as names, while keywords do not count as names.
            int wordStyle = c == u'\\' ? -1 : keywords_.find(p, q);
            out.setStyle(wordStyle >= 0 ? wordStyle : style::Text);
            out.put(p, q);
            name = wordStyle < 0;
        } else if (chars::isAsciiPunct(c)) {
            out.setStyle(style::Operator);
            out.put(c);
            // ")" and "]" let a following tick start an attribute, as in "f(x)'length".
            name = c == u')' || c == u']';
        } else {
            // Blanks and units that are not ASCII punctuation get Text and clear afterName.
            out.setStyle(style::Text);
            out.put(c);
        }
        afterName = name;
        p = q;
    }
    return out.finish();
}

}  // namespace orrin
