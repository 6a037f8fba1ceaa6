#include "editor/StyledText.h"

#include "editor/TextEncoding.h"

#include <vector>

namespace orrin {

std::vector<StyledRun> decodeStyledText(std::u16string_view styled) {
    std::vector<StyledRun> runs;
    StyledRun current;
    auto flush = [&] {
        if (!current.text.empty()) runs.push_back(current);
        current.text.clear();
    };
    for (size_t i = 0; i < styled.size(); ++i) {
        if (styled[i] != kStyleChange || i + 1 == styled.size()) {
            current.text.push_back(styled[i]);
            continue;
        }
        char16_t code = styled[++i];
        flush();
        if (code == kMisspelledStart)
            current.misspelled = true;
        else if (code == kMisspelledEnd)
            current.misspelled = false;
        else
            current.style = code;
    }
    flush();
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

void colourDocument(CodeEditParser& parser, std::u16string_view document,
                    const std::function<void(std::u16string_view styledLine)>& onLine) {
    std::u16string line;
    std::vector<char16_t> output;
    int braceDepth = 0;
    size_t start = 0;
    while (start < document.size()) {
        size_t end = document.find(u'\n', start);
        if (end == std::u16string_view::npos) end = document.size();
        size_t lineEnd = end;
        if (lineEnd > start && document[lineEnd - 1] == u'\r') --lineEnd;
        line.assign(document.substr(start, lineEnd - start));
        // A 0 would end the line early and a style-change mark would be read
        // as a style: show both as replacement characters.
        for (char16_t& c : line) {
            if (c == 0 || c == kStyleChange) c = 0xFFFD;
        }
        output.resize(CodeEditParser::outputCapacity(line.size()));
        char16_t* written = parser.parse(line.c_str(), output.data(), braceDepth);
        onLine(std::u16string_view(output.data(), written - output.data() - 1));
        start = end + 1;
    }
}

namespace {

const char* ansiCode(int style) {
    static const char* const codes[style::Count] = {
        "",       // Text
        "32",     // Literal
        "90",     // Comment
        "1;34",   // Keyword
        "36",     // Disassembly
        "34",     // XML Markup
        "35",     // Preprocessor Control
        "33",     // Operator
        "36",     // Register
        "1",      // Function
        "1;31",   // FIXME
        "1;33",   // ATTENTION
        "1;35",   // Lint
        "1;32",   // DocGen Keyword
        "4;32",   // DocGen Argument
        "36",     // DocGen Code/Verbatim
        "33",     // XML Attribute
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

void appendHtmlEscaped(std::string& out, std::u16string_view text) {
    std::string utf8 = utf16ToUtf8(text);
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
}

// Control characters other than the tab would act on the terminal.
void appendTerminalSafe(std::string& out, std::u16string_view text) {
    std::u16string safe(text);
    for (char16_t& c : safe) {
        if ((c < 0x20 && c != u'\t') || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = 0xFFFD;
    }
    appendUtf8(out, safe);
}

}  // namespace

std::string StyledTextFormatter::header() const {
    if (format_ != StyledTextFormat::Html) return {};
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    appendHtmlEscaped(out, utf8ToUtf16(title_));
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
    std::vector<StyledRun> runs = decodeStyledText(styledLine);
    switch (format_) {
    case StyledTextFormat::Styles:
        for (const StyledRun& run : runs) {
            out += std::to_string(run.style);
            out += run.misspelled ? "* " : " ";
            appendUtf8(out, run.text);
            out.push_back('\n');
        }
        out.push_back('\n');
        break;
    case StyledTextFormat::Ansi:
        for (const StyledRun& run : runs) {
            std::string code = ansiCode(run.style);
            if (run.misspelled) code += code.empty() ? "4" : ";4";
            if (!code.empty()) out += "\x1b[" + code + "m";
            appendTerminalSafe(out, run.text);
            if (!code.empty()) out += "\x1b[0m";
        }
        out.push_back('\n');
        break;
    case StyledTextFormat::Html:
        for (const StyledRun& run : runs) {
            int s = run.style >= 0 && run.style < style::Count ? run.style : 0;
            out += "<span class=\"s" + std::to_string(s) + (run.misspelled ? " misspelled" : "") + "\">";
            appendHtmlEscaped(out, run.text);
            out += "</span>";
        }
        out.push_back('\n');
        break;
    }
}

}  // namespace orrin
