// Reading styled text back as runs, and rendering it for people and programs.
#pragma once

#include "editor/CodeEditParser.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct StyledRun {
    int style = 0;
    std::u16string text;
    bool misspelled = false;

    bool operator==(const StyledRun&) const = default;
};

// Calls `onRun(style, misspelled, text)` for each run of styled text (without
// its terminating 0): every stretch of text between two changes, a view into
// `styled`; empty stretches are skipped. A change mark in the last unit has no
// code after it and counts as text.
template <class OnRun>
void forEachStyledRun(std::u16string_view styled, OnRun&& onRun) {
    int style = 0;
    bool misspelled = false;
    size_t runStart = 0;
    for (size_t i = styled.find(kStyleChange); i != std::u16string_view::npos && i + 1 < styled.size();
         i = styled.find(kStyleChange, i)) {
        if (i > runStart) onRun(style, misspelled, styled.substr(runStart, i - runStart));
        char16_t code = styled[i + 1];
        if (code == kMisspelledStart)
            misspelled = true;
        else if (code == kMisspelledEnd)
            misspelled = false;
        else
            style = code;
        i += 2;
        runStart = i;
    }
    if (styled.size() > runStart) onRun(style, misspelled, styled.substr(runStart));
}

// Splits styled text (without its terminating 0) into runs of one style;
// a word bracketed by the spelling markers becomes a run of its own.
std::vector<StyledRun> decodeStyledText(std::u16string_view styled);

// Removes every style change and marker: what is left is the line itself.
std::u16string plainText(std::u16string_view styled);

// Colours a document line by line with one parser, in order. Lines end at
// "\n"; a "\r" before it belongs to the line break. `onLine` receives the
// styled text of each line (without the terminating 0).
void colourDocument(CodeEditParser& parser, std::u16string_view document,
                    const std::function<void(std::u16string_view styledLine)>& onLine);

// Colours a document that arrives in pieces, each ending just after a "\n"
// (the last may end anywhere): the parser's state and brace depth carry from
// piece to piece, so the lines come out exactly as colourDocument gives them
// for the whole text, while only one piece is held as code units at a time.
class DocumentColourer {
public:
    using LineHandler = std::function<void(std::u16string_view styledLine)>;
    // UTF-8 is decoded in pieces of about this many bytes (longer where a
    // line is longer).
    static constexpr size_t kPieceBytes = size_t(1) << 20;

    DocumentColourer(CodeEditParser& parser, LineHandler onLine)
        : parser_(parser), onLine_(std::move(onLine)) {}

    void colour(std::u16string_view piece);
    // Decodes `text` (malformed bytes become U+FFFD as utf8ToUtf16 does)
    // and colours it, in pieces of `pieceBytes` cut at line ends.
    void colourUtf8(std::string_view text, size_t pieceBytes = kPieceBytes);

private:
    // Colours `line`, which has room for a terminating 0 after its `length`
    // units; `special`: it holds units that must be replaced first.
    void colourLine(char16_t* line, size_t length, bool special);

    CodeEditParser& parser_;
    LineHandler onLine_;
    int braceDepth_ = 0;
    // Grown only, never shrunk: resizing per line would clear them each time.
    std::vector<char16_t> line_;
    std::vector<char16_t> output_;
    std::vector<char16_t> units_;
};

enum class StyledTextFormat {
    Styles,  // one run per line: "<style> <text>"; a blank line ends each document line
    Ansi,    // terminal colours
    Html,    // a standalone page
};

class StyledTextFormatter {
public:
    StyledTextFormatter(StyledTextFormat format, std::string title)
        : format_(format), title_(std::move(title)) {}

    std::string header() const;
    void appendLine(std::string& out, std::u16string_view styledLine) const;
    std::string footer() const;

private:
    StyledTextFormat format_;
    std::string title_;
};

}  // namespace orrin
