/*
 * Turns a command line holding macro references "$(...)" into the argument words of a program to
 * run. Text with shell syntax outside references goes whole to /bin/sh -c, each reference's value
 * quoted to suit the shell quoting around it. Other text is split into words here, with blanks and
 * double quotes grouping as valueWords reads them. Macro values are word lists in that format,
 * written by joinValueWords. The MacroExpander callback receives text holding references and
 * returns it expanded.
 */
#include "project/MacroCommand.h"

namespace orrin {

namespace {

// The end (one past the closing parenthesis) of the reference at `at`, which
// starts with "$(".
size_t referenceEnd(std::string_view text, size_t at) {
    // Counting starts at the "(" after "$", so depth reaches 1 at once and nested parentheses are
    // matched: for "$(a(b))x" at 0 this returns 7. An unclosed reference runs to the end of the
    // text.
    int depth = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i + 1;
    }
    return text.size();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool commandNeedsShell(std::string_view text) {
    // Macro references are the system's own; what they hold never asks for a shell.
    static constexpr std::string_view kSpecial = "|&;<>()`$\\'*?[#~";
    // References are skipped whole, so a "(" or "$" inside one does not count. Any special
    // character elsewhere, a lone "$" included, sends the command to the shell.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            i = referenceEnd(text, i) - 1;
            continue;
        }
        if (kSpecial.find(text[i]) != std::string_view::npos) return true;
    }
    // NAME=value before the program is an assignment only a shell understands.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    size_t end = text.find_first_of(" \t", start);
    std::string_view first =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    // The first word is an assignment when it holds "=" after at least one character and no double
    // quote, so "CC=gcc make" needs a shell while "=x make" does not.
    size_t eq = first.find('=');
    return eq != std::string_view::npos && eq > 0 && first.find('"') == std::string_view::npos;
}

std::string shellWord(std::string_view word) {
    static constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=@%+,-";
    // Plain words pass bare. Any other word, the empty one included, goes in single quotes with
    // each "'" written as '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string> valueWords(std::string_view value) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inside double quotes a backslash escapes only '"' or '\'; elsewhere it is literal.
        // Quotes are dropped but still mark a word, so a "b c" "" gives a, b c and an empty word.
        if (quoted && c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
            word += value[++i];
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string joinValueWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        // Words with no blank or quote are written bare; others go in double quotes with '"' and
        // '\' escaped, so valueWords reads back the same list.
        if (!word.empty() && word.find_first_of(" \t\n\r\"") == std::string::npos) {
            text += word;
            continue;
        }
        text += '"';
        for (char c : word) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::string expandForShell(std::string_view text, const MacroExpander& expand) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // "$$" and references are handled before any quote tracking, so both are replaced inside
        // single quotes too.
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            size_t end = referenceEnd(text, i);
            std::string value = expand(text.substr(i, end - i));
            i = end - 1;
            switch (quote) {
                case Quote::Double:
                    for (char v : value) {
                        if (v == '"' || v == '\\' || v == '$' || v == '`') out += '\\';
                        out += v;
                    }
                    break;
                case Quote::Single:
                    for (char v : value) {
                        if (v == '\'')
                            out += "'\\''";
                        else
                            out += v;
                    }
                    break;
                case Quote::None: {
                    // Unquoted, the value is split into its words and each one is quoted on its
                    // own, so a value a b's becomes a 'b'\''s' and stays two arguments.
                    std::vector<std::string> words = valueWords(value);
                    for (size_t w = 0; w < words.size(); ++w) {
                        if (w > 0) out += ' ';
                        out += words[w].empty() ? "''" : shellWord(words[w]);
                    }
                    break;
                }
            }
            continue;
        }
        out += c;
        // Quote state follows the shell's: inside single quotes only "'" ends it. Elsewhere a
        // backslash copies the next character as well, so an escaped quote never changes the
        // state.
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
        } else if (c == '\\' && i + 1 < text.size()) {
            // An escaped character is the user's; copied as it is.
            out += text[++i];
        } else if (quote == Quote::Double) {
            if (c == '"') quote = Quote::None;
        } else if (c == '\'') {
            quote = Quote::Single;
        } else if (c == '"') {
            quote = Quote::Double;
        }
    }
    return out;
}

std::vector<std::string> macroCommandWords(std::string_view text, const MacroExpander& expand) {
    auto expandPart = [&](std::string_view part) {
        return part.find('$') == std::string_view::npos ? std::string(part) : expand(part);
    };
    if (commandNeedsShell(text)) return {"/bin/sh", "-c", expandForShell(text, expand)};

    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // An unquoted run is expanded and split; the first piece joins the word
    // being built and the last one stays open for what follows.
    auto addUnquoted = [&](std::string_view run) {
        if (run.empty()) return;
        std::string value = expandPart(run);
        std::vector<std::string> pieces = valueWords(value);
        // A leading blank in the value ends the word already open, and a trailing blank closes the
        // last piece. A value of only blanks just ends the open word, while an empty value leaves
        // it open. After the quoted part "q", a run expanding to "a b" gives qa and b, but " a b"
        // gives q, a and b.
        bool leading = !value.empty() && isBlank(value.front());
        bool trailing = !value.empty() && isBlank(value.back());
        if (pieces.empty()) {
            if (inWord && !value.empty()) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            return;
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 || leading) {
                if (inWord) words.push_back(std::move(word));
                word.clear();
            }
            word += pieces[i];
            inWord = true;
        }
        if (trailing) {
            words.push_back(std::move(word));
            word.clear();
            inWord = false;
        }
    };

    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '"') {
            // A quoted part is expanded but never split, and it joins the open word. An unclosed
            // quote runs to the end, and "" on its own yields an empty word.
            size_t close = text.find('"', i + 1);
            std::string_view quoted =
                text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
            word += expandPart(quoted);
            inWord = true;
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            size_t end = text.find_first_of(" \t\n\r\"", i);
            if (end == std::string_view::npos) end = text.size();
            // A reference whose fallback holds a blank or a quote is one run.
            for (size_t r = text.find("$(", i); r != std::string_view::npos && r < end;
                 r = text.find("$(", r + 1)) {
                size_t refEnd = referenceEnd(text, r);
                if (refEnd > end) {
                    end = text.find_first_of(" \t\n\r\"", refEnd);
                    if (end == std::string_view::npos) end = text.size();
                }
                r = refEnd - 1;
            }
            addUnquoted(text.substr(i, end - i));
            i = end;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace orrin
