/*
 * Gives every parser the same shared machinery: the environment, a wrapper that sizes the output
 * buffer, comment colouring, and the plain-text parser. parseLine copies a view into a terminated
 * string and calls the virtual parse. colourCommentText styles a leading comment tag and passes
 * the remaining text to colourSpelling whenever the environment has a dictionary.
 */
#include "editor/CodeEditParser.h"

#include "editor/CharClass.h"

#include <vector>

namespace orrin {

// A null environment is replaced by a freshly made default one, so environment_ is never null
// afterwards.
CodeEditParser::CodeEditParser(std::shared_ptr<CodeEditEnvironment> environment)
    : environment_(environment ? std::move(environment) : std::make_shared<CodeEditEnvironment>()) {}

CodeEditParser::~CodeEditParser() = default;

std::u16string CodeEditParser::brackets() const {
    return u"\\{\\}\\[\\]\\(\\)";
}

// Expects a non-null, 0-terminated line and returns a pointer to its terminator.
const char16_t* CodeEditParser::lineEnd(const char16_t* line) {
    while (*line) ++line;
    return line;
}

std::u16string CodeEditParser::parseLine(std::u16string_view line, int& braceDepth) {
    // A view need not end in 0, so the copy provides the terminator that parse scans for. A view
    // with an embedded 0 is coloured only up to that 0.
    std::u16string input(line);  // parse() wants a terminated line
    std::vector<char16_t> output(outputCapacity(input.size()));
    char16_t* end = parse(input.c_str(), output.data(), braceDepth);
    // end points just past the written 0, so end - 1 leaves the terminator out of the result.
    return std::u16string(output.data(), end - 1);
}

std::u16string CodeEditParser::parseLine(std::u16string_view line) {
    // The brace depth starts at 0 and is thrown away, so nesting is not carried between calls.
    int braceDepth = 0;
    return parseLine(line, braceDepth);
}

void CodeEditParser::colourCommentText(StyledTextWriter& out, const char16_t* p, const char16_t* end,
                                       bool atOpening) {
    out.setStyle(style::Comment);
    if (atOpening) {
        while (p < end && chars::isSpace(*p)) out.put(*p++);
        const char16_t* wordEnd = p;
        while (wordEnd < end && chars::isLetterOrDigit(*wordEnd)) ++wordEnd;
        if (wordEnd != p) {
            int tagStyle = environment_->commentTags().styleOf(std::u16string_view(p, wordEnd - p));
            // A negative style means the word is not in any tag list, and it is coloured together
            // with the rest of the comment text.
            if (tagStyle >= 0) {
                out.setStyle(tagStyle);
                out.put(p, wordEnd);
                out.setStyle(style::Comment);
                p = wordEnd;
            }
        }
    }
    if (const SpellingDictionary* dictionary = environment_->spellingDictionary())
        colourSpelling(out, p, end, *dictionary);
    else
        out.put(p, end);
}

// Words are runs of letters and apostrophes; runs joined to digits or "_" are
// identifiers and names written in a comment, so they are not checked.
void CodeEditParser::colourSpelling(StyledTextWriter& out, const char16_t* p, const char16_t* end,
                                    const SpellingDictionary& dictionary) {
    // Tokens include apostrophes, so "don't" is looked up as one word.
    auto inToken = [](char16_t c) { return chars::isIdentifierChar(c) || c == u'\''; };
    while (p < end) {
        if (!inToken(*p)) {
            out.put(*p++);
            continue;
        }
        const char16_t* tokenEnd = p;
        bool identifier = false;
        while (tokenEnd < end && inToken(*tokenEnd)) {
            // A single digit or underscore marks the whole token as an identifier, so "foo_bar"
            // and "x86" are never checked.
            if (chars::isDigit(*tokenEnd) || *tokenEnd == u'_') identifier = true;
            ++tokenEnd;
        }
        const char16_t* wordBegin = p;
        const char16_t* wordEnd = tokenEnd;
        while (wordBegin < wordEnd && *wordBegin == u'\'') ++wordBegin;
        while (wordEnd > wordBegin && wordEnd[-1] == u'\'') --wordEnd;
        bool hasLower = false;
        for (const char16_t* q = wordBegin; q < wordEnd; ++q) hasLower = hasLower || chars::isLower(*q);
        // Words without a lowercase letter, such as "NULL" or "API", are skipped.
        if (identifier || !hasLower ||
            dictionary.accepts(std::u16string_view(wordBegin, wordEnd - wordBegin))) {
            out.put(p, tokenEnd);
        } else {
            out.put(p, wordBegin);
            out.beginMisspelled();
            out.put(wordBegin, wordEnd);
            out.endMisspelled();
            out.put(wordEnd, tokenEnd);
        }
        p = tokenEnd;
    }
}

// Copies the line with no style change; a null line gives only the terminator.
char16_t* CodeEditPlainTextParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (line) out.put(line, lineEnd(line));
    return out.finish();
}

}  // namespace orrin
