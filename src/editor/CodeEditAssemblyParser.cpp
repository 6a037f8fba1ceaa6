/*
 * Colours one line of GNU assembler per call into a styled buffer, keeping an open block comment
 * in state_ so the next call resumes inside it. parse walks the line once and picks each style
 * from the current character and from statementStart, which marks where a label, directive or
 * mnemonic may stand. '#' goes to colourHash and block comments go to colourBlockComment. The
 * constructor fills the register and preprocessor tables, and parse and colourHash only look them
 * up.
 */
#include "editor/CodeEditAssemblyParser.h"

#include "editor/CharClass.h"

namespace orrin {

namespace {

using chars::isBlank;
using chars::isDigit;
using chars::isLetterOrDigit;

// Unlike plain identifiers, symbols may also begin with '.' or '$'.
bool isSymbolStart(char16_t c) {
    return chars::isIdentifierStart(c) || c == u'.' || c == u'$';
}
bool isSymbolChar(char16_t c) {
    return chars::isIdentifierChar(c) || c == u'.' || c == u'$';
}

}  // namespace

void CodeEditAssemblyParser::addRegisterNames(KeywordTable& table) {
    // Arm core, floating-point and special registers.
    table.add(
        {"r0",          "r1",        "r2",      "r3",    "r4",    "r5",         "r6",      "r7",
         "r8",          "r9",        "r10",     "r11",   "r12",   "r13",        "r14",     "r15",
         "sp",          "lr",        "pc",      "ip",    "fp",    "sl",         "sb",      "a1",
         "a2",          "a3",        "a4",      "v1",    "v2",    "v3",         "v4",      "v5",
         "v6",          "v7",        "v8",      "apsr",  "cpsr",  "spsr",       "primask", "basepri",
         "basepri_max", "faultmask", "control", "msp",   "psp",   "msplim",     "psplim",  "xpsr",
         "ipsr",        "epsr",      "iapsr",   "eapsr", "iepsr", "apsr_nzcvq", "apsr_g",  "apsr_nzcvqg",
         "fpscr",       "fpexc",     "fpsid",   "mvfr0", "mvfr1", "mvfr2",      "vpr",     "p0"},
        style::Register);
    // RISC-V integer and floating-point registers by number and by ABI name.
    table.add({"zero", "ra",   "gp",   "tp",  "t0",  "t1",  "t2",  "t3",  "t4",  "t5",  "t6",  "s0",
               "s1",   "s2",   "s3",   "s4",  "s5",  "s6",  "s7",  "s8",  "s9",  "s10", "s11", "a0",
               "a5",   "a6",   "a7",   "ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "ft8",
               "ft9",  "ft10", "ft11", "fs0", "fs1", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8",
               "fs9",  "fs10", "fs11", "fa0", "fa1", "fa2", "fa3", "fa4", "fa5", "fa6", "fa7"},
              style::Register);
    // Numbered names run from 0 to 31. For i = 7 the loop adds "x7", "f7", "s7" and "d7", plus
    // "q7", since only q0 to q15 are added.
    for (int i = 0; i < 32; ++i) {
        std::u16string n;
        // std::to_string gives ASCII digits, which are widened one at a time to char16_t.
        for (char c : std::to_string(i)) n.push_back(static_cast<char16_t>(c));
        table.add(u"x" + n, style::Register);  // RISC-V
        table.add(u"f" + n, style::Register);
        table.add(u"s" + n, style::Register);  // Arm single and double precision
        table.add(u"d" + n, style::Register);
        if (i < 16) table.add(u"q" + n, style::Register);
    }
    // Common RISC-V control and status registers.
    table.add({"mstatus", "misa",    "mie",       "mtvec",   "mscratch", "mepc",     "mcause",   "mtval",
               "mip",     "mhartid", "mvendorid", "marchid", "mimpid",   "mcycle",   "minstret", "mcounteren",
               "medeleg", "mideleg", "sstatus",   "sie",     "stvec",    "sscratch", "sepc",     "scause",
               "stval",   "sip",     "satp",      "fflags",  "frm",      "fcsr"},
              style::Register);
}

CodeEditAssemblyParser::CodeEditAssemblyParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    addRegisterNames(registers_);
    preprocessor_.add({"include", "define", "undef", "if", "ifdef", "ifndef", "elif", "else", "endif",
                       "error", "warning", "pragma", "line"},
                      style::Preprocessor);
}

char16_t* CodeEditAssemblyParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* p = line;
    const char16_t* end = lineEnd(line);
    // A block comment left open by the previous line continues from the first character. Any other
    // carried state is reset to Code.
    if (state_ == BlockComment) {
        out.writeStyleNow(style::Comment);
        p = colourBlockComment(p, end, out, false);
    } else {
        state_ = Code;
    }
    // This stays true after a label, so in "loop: add" the word add is still coloured as a
    // mnemonic, and it becomes true again after ';'.
    bool statementStart = true;  // where a label, directive or mnemonic may stand
    bool inDirective = false;
    while (p < end) {
        char16_t c = *p;
        if (isBlank(c)) {
            out.setStyle(style::Text);
            out.put(c);
            ++p;
        } else if (c == u'/' && p + 1 < end && p[1] == u'*') {
            out.setStyle(style::Comment);
            out.put(p, p + 2);
            state_ = BlockComment;
            p = colourBlockComment(p + 2, end, out, true);
        } else if ((c == u'/' && p + 1 < end && p[1] == u'/') ||
                   (c == u'@' && !(inDirective && p + 1 < end && chars::isAsciiLetter(p[1])))) {
            // "@" starts an Arm comment, except in ".type f, @function".
            size_t opening = c == u'@' ? 1 : 2;
            // A line comment takes the rest of the line. Its opening is written first, one
            // character for '@' and two for "//", then the text.
            out.setStyle(style::Comment);
            out.put(p, p + opening);
            colourCommentText(out, p + opening, end, true);
            p = end;
        } else if (c == u'#') {
            // colourHash decides between a directive, a comment and an immediate prefix. Whatever
            // it returns, the start of the statement has passed.
            p = colourHash(p, end, out, statementStart);
            statementStart = false;
        } else if (c == u'"' || c == u'\'') {
            // Strings end at their quote; a character constant is 'c or 'c'.
            const char16_t* q = p + 1;
            // An unterminated string runs to the line end, because q stops at end without finding
            // a quote.
            if (c == u'"') {
                while (q < end && *q != u'"') q += (*q == u'\\' && q + 1 < end) ? 2 : 1;
                if (q < end) ++q;
            } else {
                // One character or one escape pair is taken, then an optional closing quote, so 'a
                // and 'a' are both literals.
                if (q < end) q += (*q == u'\\' && q + 1 < end) ? 2 : 1;
                if (q < end && *q == u'\'') ++q;
            }
            out.setStyle(style::Literal);
            out.put(p, q);
            p = q;
            statementStart = false;
        } else if (isDigit(c)) {
            const char16_t* q = p;
            while (q < end && isLetterOrDigit(*q)) ++q;
            // Letters are scanned along with digits, so "1f", "2b" and "0x1F" each form one token.
            // "1:" at statement start is a local label and keeps statementStart true.
            bool label = statementStart && q < end && *q == u':';  // a local label "1:"
            out.setStyle(label ? style::Function : style::Literal);
            out.put(p, label ? q + 1 : q);
            p = label ? q + 1 : q;
            statementStart = label;
        } else if (isSymbolStart(c) || ((c == u'%' || c == u'@') && p + 1 < end && isSymbolStart(p[1]))) {
            const char16_t* q = p + 1;
            while (q < end && isSymbolChar(*q)) ++q;
            if (c == u'%' || c == u'@') {
                // A relocation operator (%hi, %pcrel_lo) or a symbol type (%function, @object).
                out.setStyle(style::Preprocessor);
                out.put(p, q);
            } else if (statementStart && q < end && *q == u':') {
                out.setStyle(style::Function);
                out.put(p, q + 1);
                q = q + 1;
            } else if (statementStart) {
                // The first word of a statement is a directive when it starts with '.'. This is
                // what lets "@function" later in that statement pass as a symbol type rather than
                // a comment.
                inDirective = c == u'.';
                out.setStyle(inDirective ? style::Preprocessor : style::Keyword);
                out.put(p, q);
                statementStart = false;
            } else {
                // Operands are looked up as registers, and any other name stays plain text.
                out.setStyle(registers_.contains(p, q) ? style::Register : style::Text);
                out.put(p, q);
            }
            p = q;
        } else if (c == u';') {
            out.setStyle(style::Operator);
            out.put(c);
            ++p;
            // ';' separates statements, so a new mnemonic may follow and the '@' exemption for
            // directives ends.
            statementStart = true;
            inDirective = false;
        } else {
            out.setStyle(chars::isAsciiPunct(c) ? style::Operator : style::Text);
            out.put(*p);
            ++p;
            statementStart = false;
        }
    }
    return out.finish();
}

// "#" is a preprocessor line at the start of a statement when a directive
// follows, a RISC-V comment before a blank or the line end or at the start
// of a statement, and otherwise the prefix of an Arm immediate ("#4").
const char16_t* CodeEditAssemblyParser::colourHash(const char16_t* p, const char16_t* end,
                                                   StyledTextWriter& out, bool statementStart) {
    // The word after '#' may follow blanks and holds ASCII letters only, so "#  include" matches
    // while "#4" gives an empty word.
    const char16_t* word = p + 1;
    while (word < end && isBlank(*word)) ++word;
    const char16_t* wordEnd = word;
    while (wordEnd < end && chars::isAsciiLetter(*wordEnd)) ++wordEnd;
    // Only the '#' and the directive word are styled here, and the rest of the line goes back to
    // parse.
    if (statementStart && preprocessor_.contains(word, wordEnd)) {
        out.setStyle(style::Preprocessor);
        out.put(p, wordEnd);
        out.setStyle(style::Text);
        return wordEnd;
    }
    // In "add a0, a0, # note" the '#' starts a comment because a blank follows it. In "mov r0, #4"
    // it is coloured as an operator, and "4" is left to the number branch of parse.
    if (statementStart || p + 1 == end || isBlank(p[1])) {
        out.setStyle(style::Comment);
        out.put(*p);
        colourCommentText(out, p + 1, end, true);
        return end;
    }
    out.setStyle(style::Operator);
    out.put(*p);
    return p + 1;
}

const char16_t* CodeEditAssemblyParser::colourBlockComment(const char16_t* p, const char16_t* end,
                                                           StyledTextWriter& out, bool atOpening) {
    const char16_t* close = chars::findCommentClose(p, end);
    colourCommentText(out, p, close ? close : end, atOpening);
    if (!close) return end;
    out.setStyle(style::Comment);
    out.put(close, close + 2);
    state_ = Code;
    return close + 2;
}

}  // namespace orrin
