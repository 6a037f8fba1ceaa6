/*
 * Colours disassembly listings line by line, with no state carried between lines. parse sorts each
 * line by its leading address: "address:" lines go to colourInstruction, which splits off the
 * bytes and mnemonic and passes the operands before any comment to colourOperands; "address
 * <symbol>:" lines are labels; others are section headings or plain text. Registers are found
 * through a case-insensitive table filled from the assembly parser's register names.
 */
#include "editor/DisassemblyCodeEditParser.h"

#include "editor/CharClass.h"
#include "editor/CodeEditAssemblyParser.h"

#include <algorithm>

namespace orrin {

namespace {

using chars::isBlank;
using chars::isHexDigit;

const char16_t* skipBlanks(const char16_t* p, const char16_t* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

// An address: hex digits with an optional "0x".
const char16_t* addressEnd(const char16_t* p, const char16_t* end) {
    if (end - p > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) p += 2;
    const char16_t* q = p;
    while (q < end && isHexDigit(*q)) ++q;
    return q;
}

bool isMnemonicChar(char16_t c) {
    return chars::isIdentifierChar(c) || c == u'.';
}

// Where a comment starts in [p, end): "@", ";", "//", or "#" before a blank
// (a "#" before a digit is an Arm immediate).
const char16_t* commentStart(const char16_t* p, const char16_t* end) {
    for (; p < end; ++p) {
        if (*p == u'@' || *p == u';') return p;
        if (*p == u'/' && p + 1 < end && p[1] == u'/') return p;
        if (*p == u'#' && (p + 1 == end || isBlank(p[1]))) return p;
    }
    return end;
}

}  // namespace

DisassemblyCodeEditParser::DisassemblyCodeEditParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {
    CodeEditAssemblyParser::addRegisterNames(registers_);
}

char16_t* DisassemblyCodeEditParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    const char16_t* start = skipBlanks(line, end);
    const char16_t* address = addressEnd(start, end);
    // An address needs a hex digit as its last unit, which rejects a bare "0x"; text starting with
    // hex letters, such as "Disassembly", yields a short address that matches neither form below.
    bool hasAddress = address > start && isHexDigit(address[-1]);
    if (hasAddress && address < end && *address == u':') {
        // Leading blanks are written before the style is set, and the address is written together
        // with its ":".
        out.put(line, start);
        out.setStyle(style::Disassembly);
        out.put(start, address + 1);
        colourInstruction(address + 1, end, out);
    } else if (hasAddress && chars::startsWith(address, end, " <") && end - address > 4 && end[-1] == u':' &&
               end[-2] == u'>') {
        // A label such as "08000000 <main>:" has " <" after the address and ends in ">:"; the
        // address and that blank take the disassembly style, the rest the function style.
        out.put(line, start);
        out.setStyle(style::Disassembly);
        out.put(start, address + 1);
        out.setStyle(style::Function);
        out.put(address + 1, end);
    } else if (chars::startsWith(start, end, "Disassembly of section")) {
        out.setStyle(style::Preprocessor);
        out.put(line, end);
    } else {
        out.put(line, end);
    }
    return out.finish();
}

void DisassemblyCodeEditParser::colourInstruction(const char16_t* p, const char16_t* end,
                                                  StyledTextWriter& out) {
    // The bytes end at a tab, or else at the first gap of two blanks; without
    // a tab only words of an even number of hex digits count as bytes.
    const char16_t* bytesBegin = skipBlanks(p, end);
    const char16_t* bytesEnd = std::find(bytesBegin, end, u'\t');
    // Without a tab, words count as bytes while they are even-length hex runs separated by single
    // blanks: "00 20 70 47  bx lr" gives "00 20 70 47", and an odd-length word such as the
    // mnemonic "add" ends the bytes.
    if (bytesEnd == end) {
        bytesEnd = bytesBegin;
        for (const char16_t* word = bytesBegin;;) {
            const char16_t* wordEnd = word;
            while (wordEnd < end && isHexDigit(*wordEnd)) ++wordEnd;
            if (wordEnd == word || (wordEnd - word) % 2 != 0 || (wordEnd < end && !isBlank(*wordEnd))) break;
            bytesEnd = wordEnd;
            // A second blank, or the line end, after a word ends the bytes at that word.
            if (wordEnd + 1 >= end || isBlank(wordEnd[1])) break;
            word = wordEnd + 1;
        }
    }
    out.setStyle(style::Text);
    out.put(p, bytesBegin);
    out.setStyle(style::Disassembly);
    out.put(bytesBegin, bytesEnd);
    const char16_t* mnemonic = skipBlanks(bytesEnd, end);
    out.setStyle(style::Text);
    out.put(bytesEnd, mnemonic);
    const char16_t* mnemonicEnd = mnemonic;
    while (mnemonicEnd < end && isMnemonicChar(*mnemonicEnd)) ++mnemonicEnd;
    out.setStyle(style::Keyword);
    out.put(mnemonic, mnemonicEnd);
    // Operands run only to the comment start, so a "#8" immediate stays an operand while "# "
    // begins a comment.
    const char16_t* comment = commentStart(mnemonicEnd, end);
    colourOperands(mnemonicEnd, comment, out);
    if (comment < end) {
        out.setStyle(style::Comment);
        out.put(*comment);
        colourCommentText(out, comment + 1, end, true);
    }
}

void DisassemblyCodeEditParser::colourOperands(const char16_t* p, const char16_t* end,
                                               StyledTextWriter& out) {
    while (p < end) {
        char16_t c = *p;
        const char16_t* q = p + 1;
        if (c == u'<') {  // a symbol reference: <main+0x10>
            q = std::find(q, end, u'>');
            if (q < end) ++q;
            out.setStyle(style::Function);
        } else if (c == u'#' || c == u'-' || chars::isDigit(c)) {
            while (q < end && (chars::isLetterOrDigit(*q) || *q == u'.' || (*q == u'-' && q[-1] == u'#')))
                ++q;
            // A lone "#" or "-" is an operator; "#8", "#-4", "0x10" and "-1" are literals.
            out.setStyle(q - p == 1 && !chars::isDigit(c) ? style::Operator : style::Literal);
        } else if (chars::isIdentifierStart(c)) {
            while (q < end && isMnemonicChar(*q)) ++q;
            // Branch targets are bare hex addresses: "bl 8000010 <foo>".
            bool hex = std::all_of(p, q, [](char16_t d) { return isHexDigit(d); }) &&
                       !registers_.contains(p, q) && q < end &&
                       chars::startsWith(skipBlanks(q, end), end, "<");
            out.setStyle(registers_.contains(p, q) ? style::Register : hex ? style::Literal : style::Text);
        } else {
            // Each other unit is written alone, punctuation as an operator.
            out.setStyle(chars::isAsciiPunct(c) ? style::Operator : style::Text);
        }
        out.put(p, q);
        p = q;
    }
}

}  // namespace orrin
