/*
 * Colours two kinds of documentation page line by line. CodeEditDocGenParser treats every line as
 * the body of a documentation comment and hands it piece by piece to colourDocComment from
 * CodeEditStandardParser; only the DocVerbatim state carries over between lines.
 * CodeEditOvDocParser sorts each line by how it starts (fence, heading, comment line, "@"
 * directive) and passes plain text and directive tails to colourInline for backtick and "<<...>>"
 * spans. Its only carried state is whether a "----" block is open.
 */
#include "editor/CodeEditDocGenParser.h"

#include "editor/CharClass.h"

#include <algorithm>

namespace orrin {

CodeEditDocGenParser::CodeEditDocGenParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(std::move(environment)) {}

char16_t* CodeEditDocGenParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    const char16_t* p = line;
    // Only a verbatim block carries over; any other state from the previous line restarts as
    // documentation.
    if (state_ != DocVerbatim) state_ = DocComment;
    out.setStyle(style::Comment);
    while (p < end) {
        p = colourDocComment(p, end, out);
        state_ = state_ == DocVerbatim ? DocVerbatim : DocComment;
    }
    return out.finish();
}

namespace {

// A verbatim fence: a line of four or more "-" and nothing else.
bool isFence(const char16_t* p, const char16_t* end) {
    // At least four characters, all "-": "---" is plain text.
    return end - p >= 4 && std::all_of(p, end, [](char16_t c) { return c == u'-'; });
}

}  // namespace

CodeEditOvDocParser::CodeEditOvDocParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditParser(std::move(environment)) {}

char16_t* CodeEditOvDocParser::parse(const char16_t* line, char16_t* output, int&) {
    StyledTextWriter out(output);
    if (!line) return out.finish();
    const char16_t* end = lineEnd(line);
    // Tested before the verbatim state so that the closing fence ends the block; the fence line
    // itself is coloured as code either way.
    if (isFence(line, end)) {
        out.setStyle(style::DocCode);
        out.put(line, end);
        state_ = state_ == Verbatim ? Text : Verbatim;
    } else if (state_ == Verbatim) {
        out.writeStyleNow(style::DocCode);
        out.put(line, end);
    } else if (line < end && *line == u'=') {
        out.setStyle(style::Keyword);
        out.put(line, end);
    } else if (chars::startsWith(line, end, "//")) {
        out.setStyle(style::Comment);
        out.put(line, line + 2);
        colourCommentText(out, line + 2, end, true);
    } else if (line + 1 < end && *line == u'@' && chars::isAsciiLetter(line[1])) {
        const char16_t* name = line + 1;
        while (name < end && chars::isIdentifierChar(*name)) ++name;
        out.setStyle(style::DocKeyword);
        out.put(line, name);
        const char16_t* argument = name;
        while (argument < end && chars::isBlank(*argument)) ++argument;
        const char16_t* argumentEnd = argument;
        while (argumentEnd < end && !chars::isBlank(*argumentEnd)) ++argumentEnd;
        out.setStyle(style::Text);
        out.put(name, argument);
        out.setStyle(style::DocArgument);
        out.put(argument, argumentEnd);
        colourInline(argumentEnd, end, out);
    } else {
        colourInline(line, end, out);
    }
    return out.finish();
}

void CodeEditOvDocParser::colourInline(const char16_t* p, const char16_t* end, StyledTextWriter& out) {
    while (p < end) {
        const char16_t* close = nullptr;
        int spanStyle = style::Text;
        if (*p == u'`') {
            close = std::find(p + 1, end, u'`');
            spanStyle = style::DocCode;
        } else if (chars::startsWith(p, end, "<<")) {
            // On a match, close moves to the second ">" so the span written below includes both;
            // with no match, close stays at end.
            close = std::search(p + 2, end, u">>", u">>" + 2);
            if (close != end) ++close;
            spanStyle = style::DocArgument;
        }
        if (close && close != end) {
            out.setStyle(spanStyle);
            out.put(p, close + 1);
            p = close + 1;
        } else {
            out.setStyle(style::Text);
            out.put(*p++);
        }
    }
}

}  // namespace orrin
