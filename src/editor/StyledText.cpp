#include "editor/StyledText.h"

#include "base/HtmlEscape.h"
#include "editor/TextEncoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrin {

std::vector<StyledRun> decodeStyledText(std::u16string_view styled) {
    std::vector<StyledRun> runs;
    forEachStyledRun(styled, [&](int style, bool misspelled, std::u16string_view text) {
        runs.push_back(StyledRun{style, std::u16string(text), misspelled});
    });
    return runs;
}

std::u16string plainText(std::u16string_view styled) {
    std::u16string text;
    text.reserve(styled.size());
    for (size_t i = 0; i < styled.size(); ++i) {
        if (styled[i] == kStyleChange)
            ++i;
        else
            text.push_back(styled[i]);
    }
    return text;
}

namespace {

constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
constexpr uint64_t kLaneHigh = 0x8000800080008000ull;
// Whether any of the four code units in `units` is 0.
inline bool anyZeroUnit(uint64_t units) {
    return ((units - kLaneOnes) & ~units & kLaneHigh) != 0;
}

// Where the line at `p` ends (its line feed, or the end of the piece), and
// whether it holds a 0, which would end it early, or a style-change mark,
// which would be read as a style; one scan, four units at a time.
const char16_t* lineFeedOf(const char16_t* p, const char16_t* pieceEnd, bool& special) {
    special = false;
    while (pieceEnd - p >= 4) {
        uint64_t units;
        std::memcpy(&units, p, sizeof units);
        if (anyZeroUnit(units ^ (kLaneOnes * u'\n'))) break;
        special |= anyZeroUnit(units) | anyZeroUnit(units ^ (kLaneOnes * kStyleChange));
        p += 4;
    }
    for (; p < pieceEnd && *p != u'\n'; ++p) special |= (*p == 0) | (*p == kStyleChange);
    return p;
}

}  // namespace

void colourDocument(CodeEditParser& parser, std::u16string_view document,
                    const std::function<void(std::u16string_view styledLine)>& onLine) {
    DocumentColourer(parser, onLine).colour(document);
}

void DocumentColourer::colourLine(char16_t* line, size_t length, bool special) {
    // A 0 or a change mark inside the line is shown as a replacement character.
    if (special) {
        for (size_t i = 0; i < length; ++i) {
            if (line[i] == 0 || line[i] == kStyleChange) line[i] = 0xFFFD;
        }
    }
    line[length] = 0;
    if (output_.size() < CodeEditParser::outputCapacity(length))
        output_.resize(CodeEditParser::outputCapacity(length));
    char16_t* written = parser_.parse(line, output_.data(), braceDepth_);
    onLine_(std::u16string_view(output_.data(), written - output_.data() - 1));
}

void DocumentColourer::colour(std::u16string_view piece) {
    const char16_t* p = piece.data();
    const char16_t* const pieceEnd = p + piece.size();
    while (p < pieceEnd) {
        bool special;
        const char16_t* end = lineFeedOf(p, pieceEnd, special);
        const char16_t* lineEnd = end > p && end[-1] == u'\r' ? end - 1 : end;
        const size_t length = size_t(lineEnd - p);
        if (line_.size() < length + 1) line_.resize(length + 1);
        std::copy(p, lineEnd, line_.data());
        colourLine(line_.data(), length, special);
        if (end == pieceEnd) break;
        p = end + 1;
    }
}

void DocumentColourer::colourUtf8(std::string_view text, size_t pieceBytes) {
    pieceBytes = std::max<size_t>(pieceBytes, 1);
    // Lines are decoded one at a time into a buffer that takes their
    // terminating 0 in place. A line break is never part of a UTF-8
    // sequence, so the units are those of decoding the whole text.
    while (!text.empty()) {
        size_t length = text.size();
        if (length > pieceBytes) {
            size_t lineFeed = text.find('\n', pieceBytes - 1);
            if (lineFeed != std::string_view::npos) length = lineFeed + 1;
        }
        std::string_view piece = text.substr(0, length);
        text.remove_prefix(length);
        if (units_.size() < length + 1) units_.resize(length + 1);
        // Units that must be replaced come only from a 0 byte or the UTF-8 of
        // the change mark. Where a piece holds one (rarely), the piece is
        // decoded whole and its units scanned line by line.
        if (piece.find('\0') != std::string_view::npos ||
            piece.find("\xEF\xB7\x90") != std::string_view::npos) {
            colour(std::u16string_view(units_.data(), utf8ToUtf16(piece, units_.data())));
            continue;
        }
        while (!piece.empty()) {
            const size_t lineFeed = piece.find('\n');
            std::string_view line = piece.substr(0, lineFeed);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            colourLine(units_.data(), utf8ToUtf16(line, units_.data()), false);
            if (lineFeed == std::string_view::npos) break;
            piece.remove_prefix(lineFeed + 1);
        }
    }
}

namespace {

const char* ansiCode(int style) {
    static const char* const codes[style::Count] = {
        "",      // Text
        "32",    // Literal
        "90",    // Comment
        "1;34",  // Keyword
        "36",    // Disassembly
        "34",    // XML Markup
        "35",    // Preprocessor Control
        "33",    // Operator
        "36",    // Register
        "1",     // Function
        "1;31",  // FIXME
        "1;33",  // ATTENTION
        "1;35",  // Lint
        "1;32",  // DocGen Keyword
        "4;32",  // DocGen Argument
        "36",    // DocGen Code/Verbatim
        "33",    // XML Attribute
    };
    return style >= 0 && style < style::Count ? codes[style] : "";
}

const char* htmlColour(int style) {
    static const char* const colours[style::Count] = {
        "color:#1f1f1f",
        "color:#a31515",
        "color:#6a737d;font-style:italic",
        "color:#0000c0;font-weight:bold",
        "color:#5f5f87",
        "color:#800000",
        "color:#8b008b",
        "color:#7f5f00",
        "color:#007f7f",
        "color:#00207f;font-weight:bold",
        "color:#ffffff;background:#c00000;font-weight:bold",
        "color:#000000;background:#ffd700;font-weight:bold",
        "color:#ffffff;background:#8b008b",
        "color:#2e7d32;font-weight:bold",
        "color:#2e7d32;text-decoration:underline",
        "color:#37474f;background:#eef2f4",
        "color:#c00000",
    };
    return colours[style];
}

// Writes the unit (or surrogate pair) at `p` for a terminal and steps past
// it: control characters other than the tab would act on the terminal, so
// they become U+FFFD and no escape sequence of a file reaches it.
inline char* writeTerminalSafe(char* o, const char16_t*& p, const char16_t* end) {
    char16_t c = *p;
    if (c >= 0x20 && c < 0x7F) {
        *o++ = char(c);
        ++p;
    } else if (c == u'\t') {
        *o++ = '\t';
        ++p;
    } else if (c < 0xA0) {
        o = writeUtf8(o, u"\uFFFD");
        ++p;
    } else {
        size_t units = c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF ? 2 : 1;
        o = writeUtf8(o, std::u16string_view(p, units));
        p += units;
    }
    return o;
}

// The escape that starts a run of `style` on a terminal, and whether it needs
// the reset after it; the texts are made once for every style. The bytes sit
// in a fixed array so that a writer can copy them in one step of known size.
struct AnsiStart {
    static constexpr size_t kCapacity = 16;
    char bytes[kCapacity] = {};
    size_t length = 0;
    bool coloured = false;
};
const AnsiStart& ansiStart(int style, bool misspelled) {
    static const auto table = [] {
        std::array<std::array<AnsiStart, 2>, style::Count> starts;
        for (int s = 0; s < style::Count; ++s) {
            for (int m = 0; m < 2; ++m) {
                std::string code = ansiCode(s);
                if (m) code += code.empty() ? "4" : ";4";
                if (code.empty()) continue;
                std::string text = "\x1b[" + code + "m";
                AnsiStart& start = starts[s][m];
                std::memcpy(start.bytes, text.data(), std::min(text.size(), AnsiStart::kCapacity));
                start.length = text.size();
                start.coloured = true;
            }
        }
        return starts;
    }();
    return table[style >= 0 && style < style::Count ? style : 0][misspelled ? 1 : 0];
}

// The lanes of the four code units `units` (in memory order, as one load)
// that are at or above 0x80; a change mark is one.
inline uint64_t nonAsciiBits(uint64_t units) {
    return units & 0xFF80FF80FF80FF80ull;
}

// The lanes of four code units that a terminal must not get as they are:
// units at or above 0x80, controls below the space, and DEL. Lanes above
// the first flagged one may be flagged wrongly; only the lowest is used.
inline uint64_t terminalUnsafeBits(uint64_t units) {
    constexpr uint64_t kLow7 = 0x0080008000800080ull;
    // An ASCII lane plus 0x60 reaches 0x80 exactly when the unit is 0x20 or more.
    uint64_t control = ~(units + kLaneOnes * 0x60) & kLow7;
    uint64_t del = units ^ (kLaneOnes * 0x7F);
    del = (del - kLaneOnes) & ~del & kLaneHigh;
    return nonAsciiBits(units) | control | del;
}

// Copies units from `p` narrowed to bytes, four at a time while four remain,
// up to the first one that `flagged` (lane bits of four units) flags. Four
// bytes are written at each step: the caller's slack covers those beyond.
template <class Flagged>
inline void copyUnflaggedUnits(char*& o, const char16_t*& p, const char16_t* end, Flagged flagged) {
    while (end - p >= 4) {
        o[0] = static_cast<char>(p[0]);
        o[1] = static_cast<char>(p[1]);
        o[2] = static_cast<char>(p[2]);
        o[3] = static_cast<char>(p[3]);
        uint64_t units;
        std::memcpy(&units, p, sizeof units);
        const uint64_t bits = flagged(units);
        if (bits == 0) {
            p += 4;
            o += 4;
            continue;
        }
        // The first unit in memory is the lowest lane on a little-endian
        // machine, the highest on a big-endian one.
        const int plain = std::endian::native == std::endian::little ? std::countr_zero(bits) / 16
                                                                     : std::countl_zero(bits) / 16;
        p += plain;
        o += plain;
        return;
    }
}

// The style and spelling state of the runs of a line, read as its change
// marks go by.
struct RunState {
    int style = 0;
    bool misspelled = false;

    // Steps over the change at `p` and applies it, if there is one (a mark
    // in the last unit has no code after it and is text).
    bool skipChange(const char16_t*& p, const char16_t* end) {
        if (*p != kStyleChange || p + 1 == end) return false;
        if (p[1] == kMisspelledStart)
            misspelled = true;
        else if (p[1] == kMisspelledEnd)
            misspelled = false;
        else
            style = p[1];
        p += 2;
        return true;
    }
};

// The styles format of one line in a single pass over its units, written
// through a pointer: "<style>[*] <text>" per run, then a blank line.
void appendStylesLine(std::string& out, std::u16string_view styled) {
    // Room for the worst case, trimmed at the end: a text unit gives at most
    // three bytes, a two-unit change at most a line feed and the next run's
    // "65535* " header; then the first header and the two closing line feeds.
    const size_t at = out.size();
    out.resize(at + 4 * styled.size() + 16);
    char* o = out.data() + at;
    const char16_t* p = styled.data();
    const char16_t* end = p + styled.size();
    RunState run;
    while (p < end) {
        if (run.skipChange(p, end)) continue;
        if (run.style < 10)
            *o++ = static_cast<char>('0' + run.style);
        else
            o = std::to_chars(o, out.data() + out.size(), run.style).ptr;
        if (run.misspelled) *o++ = '*';
        *o++ = ' ';
        // The run's text up to the next change; runs of ASCII, the bulk of
        // source text, four units at a time.
        while (p < end) {
            copyUnflaggedUnits(o, p, end, nonAsciiBits);
            if (p == end) break;
            char16_t c = *p;
            if (c < 0x80) {
                *o++ = static_cast<char>(c);
                ++p;
                continue;
            }
            if (c == kStyleChange && p + 1 < end) break;
            // A surrogate pair never straddles a change: its second unit is no change mark.
            size_t units =
                c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF ? 2 : 1;
            o = writeUtf8(o, std::u16string_view(p, units));
            p += units;
        }
        *o++ = '\n';
    }
    *o++ = '\n';
    out.resize(size_t(o - out.data()));
}

// The terminal format of one line in a single pass, written through a
// pointer: each run's escape, its text with controls made harmless, and the
// reset after a coloured run, as the run-by-run form writes them.
void appendAnsiLine(std::string& out, std::u16string_view styled) {
    // Room for the worst case, trimmed at the end: a text unit gives at most
    // three bytes, a two-unit change at most a reset and an escape, each
    // escape copied as its whole fixed array; then the line feed and the
    // slack of the four-unit steps and of the last escape's array.
    const size_t at = out.size();
    out.resize(at + 3 * styled.size() + (styled.size() / 2 + 1) * (AnsiStart::kCapacity + 4) + 8 +
               AnsiStart::kCapacity);
    char* o = out.data() + at;
    const char16_t* p = styled.data();
    const char16_t* end = p + styled.size();
    RunState run;
    while (p < end) {
        if (run.skipChange(p, end)) continue;
        const AnsiStart& start = ansiStart(run.style, run.misspelled);
        std::memcpy(o, start.bytes, AnsiStart::kCapacity);
        o += start.length;
        while (p < end) {
            copyUnflaggedUnits(o, p, end, terminalUnsafeBits);
            if (p == end) break;
            char16_t c = *p;
            if (c == kStyleChange && p + 1 < end) break;
            o = writeTerminalSafe(o, p, end);
        }
        if (start.coloured) {
            std::memcpy(o, "\x1b[0m", 4);
            o += 4;
        }
    }
    *o++ = '\n';
    out.resize(size_t(o - out.data()));
}

// A style number in decimal, as std::to_string writes it, without a temporary string.
void appendStyleNumber(std::string& out, int style) {
    char digits[12];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, style);
    out.append(digits, end);
}

}  // namespace

std::string StyledTextFormatter::header() const {
    if (format_ != StyledTextFormat::Html) return {};
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    // Through UTF-16 and back, so a malformed byte of the title becomes U+FFFD.
    appendHtmlEscaped(out, utf16ToUtf8(utf8ToUtf16(title_)));
    out += "</title>\n<style>\npre { font-family: monospace; }\n";
    for (int s = 0; s < style::Count; ++s) {
        out += ".s" + std::to_string(s) + " { " + htmlColour(s) + " } /* " + codeEditStyleName(s) + " */\n";
    }
    out += ".misspelled { text-decoration: underline wavy red; }\n</style>\n</head>\n<body>\n<pre>";
    return out;
}

std::string StyledTextFormatter::footer() const {
    return format_ == StyledTextFormat::Html ? "</pre>\n</body>\n</html>\n" : std::string();
}

void StyledTextFormatter::appendLine(std::string& out, std::u16string_view styledLine) const {
    // Runs are visited in place: no run list and no copy of any run's text.
    switch (format_) {
        case StyledTextFormat::Styles:
            appendStylesLine(out, styledLine);
            break;
        case StyledTextFormat::Ansi:
            appendAnsiLine(out, styledLine);
            break;
        case StyledTextFormat::Html:
            forEachStyledRun(styledLine, [&](int style, bool misspelled, std::u16string_view text) {
                int s = style >= 0 && style < style::Count ? style : 0;
                out += "<span class=\"s";
                appendStyleNumber(out, s);
                out += misspelled ? " misspelled\">" : "\">";
                appendHtmlEscaped(out, utf16ToUtf8(text));
                out += "</span>";
            });
            out.push_back('\n');
            break;
    }
}

}  // namespace orrin
