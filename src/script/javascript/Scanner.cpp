/*
 * Converts UTF-16 script text into tokens on demand; next() moves on, scanning only if peek() has
 * not already buffered the token in ahead_. Each scan skips blanks and comments and records the
 * line and whether a line break came first. It then dispatches on the first character to the
 * number, identifier, string or operator routine, and each routine advances pos_ and fills the
 * token. Identifiers are interned in the shared NameTable, while keywords get their own token
 * codes. Every lexical error throws ESSyntaxError carrying the script name and a line.
 */
#include "script/javascript/Scanner.h"

#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/NumberText.h"
#include "script/javascript/Token.h"
#include "script/javascript/Utf16.h"

#include <array>
#include <unordered_map>

namespace orrin::js {

namespace {

// Bit flags per character: a letter is both start and part of an identifier, a digit only part, so
// names cannot begin with a digit.
enum CharClass : uint8_t { kIdStart = 1, kIdPart = 2, kDigit = 4 };

// Built at compile time for codes below 256. ASCII letters, '_', '$' and every code from 0xC0 up,
// except 0xD7 and 0xF7, count as letters.
constexpr std::array<uint8_t, 256> makeClassTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
                      (c >= 0xC0 && c != 0xD7 && c != 0xF7);
        if (letter) table[c] = kIdStart | kIdPart;
        if (c >= '0' && c <= '9') table[c] = kIdPart | kDigit;
    }
    return table;
}
constexpr auto kClass = makeClassTable();

// Codes of 256 and above get no class, so they cannot appear in names or numbers; they fall
// through to scanOperator, which rejects them.
inline uint8_t classOf(char16_t c) {
    return c < 256 ? kClass[c] : 0;
}

// The keyword map, filled once.
const std::unordered_map<std::u16string_view, int>& keywordMap() {
    // Besides the statement keywords, reserved words such as class, enum and super get token
    // codes, so they cannot be used as names.
    static const std::unordered_map<std::u16string_view, int> map = {
        {u"this", tok::This},       {u"typeof", tok::Typeof},     {u"delete", tok::Delete},
        {u"void", tok::Void},       {u"while", tok::While},       {u"for", tok::For},
        {u"break", tok::Break},     {u"continue", tok::Continue}, {u"with", tok::With},
        {u"return", tok::Return},   {u"function", tok::Function}, {u"var", tok::Var},
        {u"if", tok::If},           {u"else", tok::Else},         {u"in", tok::In},
        {u"new", tok::New},         {u"case", tok::Case},         {u"default", tok::Default},
        {u"switch", tok::Switch},   {u"true", tok::True},         {u"false", tok::False},
        {u"null", tok::Null},       {u"catch", tok::Catch},       {u"class", tok::Class},
        {u"const", tok::Const},     {u"debugger", tok::Debugger}, {u"do", tok::Do},
        {u"enum", tok::Enum},       {u"export", tok::Export},     {u"extends", tok::Extends},
        {u"finally", tok::Finally}, {u"import", tok::Import},     {u"super", tok::Super},
        {u"throw", tok::Throw},     {u"try", tok::Try},
    };
    return map;
}

std::string charText(char16_t c) {
    return utf16ToUtf8(std::u16string_view(&c, 1));
}

}  // namespace

Scanner::Scanner(std::u16string_view source, std::string scriptName, NameTable& names)
    : src_(source), scriptName_(std::move(scriptName)), names_(names) {
    // A byte-order mark at the start is an editor's artefact, not script text.
    if (!src_.empty() && src_[0] == 0xFEFF) pos_ = 1;
}

void Scanner::fail(const std::string& message) const {
    failAt(message, current_.line);
}

void Scanner::failAt(const std::string& message, int line) const {
    throw ESSyntaxError(message, scriptName_, line);
}

// A token buffered by peek() is swapped in instead of scanned again, since pos_ has already moved
// past it.
int Scanner::next() {
    if (hasAhead_) {
        std::swap(current_, ahead_);
        hasAhead_ = false;
    } else {
        scan(current_);
    }
    return current_.code;
}

// Scans at most once per token; repeated calls return the same buffered token until next()
// consumes it.
const Token& Scanner::peek() {
    if (!hasAhead_) {
        scan(ahead_);
        hasAhead_ = true;
    }
    return ahead_;
}

// Consumes c only when it is the very next character, which lets scanOperator grow an operator
// greedily.
bool Scanner::take(char16_t c) {
    if (pos_ < src_.size() && src_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

// Skips white space and comments, noting line breaks. A block comment that
// the input ends inside is a syntax error at the line it began on: taking it
// as the end of the script would silently drop whatever follows the `/*`.
void Scanner::skipSpaceAndComments(Token& token) {
    while (pos_ < src_.size()) {
        char16_t c = src_[pos_];
        if (c == 9 || c == 11 || c == 12 || c == 26 || c == 32) {
            ++pos_;
        } else if (c == 10 || c == 13) {
            // CR LF counts as one line end.
            if (c == 13 && pos_ + 1 < src_.size() && src_[pos_ + 1] == 10) ++pos_;
            ++pos_;
            ++line_;
            token.lineBreakBefore = true;
        } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
            while (pos_ < src_.size() && src_[pos_] != 10 && src_[pos_] != 13) ++pos_;
        } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '*') {
            // Line ends inside a block comment are counted and set lineBreakBefore, so a
            // multi-line comment separates statements as a bare line break would.
            pos_ += 2;
            const int startLine = line_;
            for (;;) {
                if (pos_ >= src_.size()) failAt("end of file in comment", startLine);
                char16_t d = src_[pos_++];
                if (d == '*' && pos_ < src_.size() && src_[pos_] == '/') {
                    ++pos_;
                    break;
                }
                if (d == 10 || d == 13) {
                    if (d == 13 && pos_ < src_.size() && src_[pos_] == 10) ++pos_;
                    ++line_;
                    token.lineBreakBefore = true;
                }
            }
        } else {
            break;
        }
    }
}

// text and lineBreakBefore are reset here, but number and name are not; they are only meaningful
// for Number and Identifier tokens.
void Scanner::scan(Token& token) {
    token.lineBreakBefore = false;
    token.text.clear();
    skipSpaceAndComments(token);
    // Taken after skipping, so it is the line the token itself starts on, not where the previous
    // token ended.
    token.line = line_;
    if (pos_ >= src_.size()) {
        token.code = tok::EndOfInput;
        return;
    }
    char16_t c = src_[pos_];
    uint8_t cls = classOf(c);
    if (cls & kDigit) return scanNumber(token);
    // A dot followed by a digit starts a number, as in .5; a lone dot is the member operator.
    if (c == '.' && pos_ + 1 < src_.size() && (classOf(src_[pos_ + 1]) & kDigit)) return scanNumber(token);
    if (cls & kIdStart) return scanIdentifier(token);
    if (c == '"' || c == '\'') {
        ++pos_;
        return scanString(token, c);
    }
    ++pos_;
    token.code = scanOperator(c);
    if (token.code < 0) failAt("unknown character '" + charText(c) + "'", line_);
}

// Operators, longest first.
int Scanner::scanOperator(char16_t c) {
    // Single-character punctuators use the character itself as the token code; longer operators
    // take their codes from tok. Matching is greedy, so '>' followed by ">>=" yields UShrAssign.
    // Every "++" and "--" comes back as PreInc or PreDec whether it is prefix or postfix.
    switch (c) {
        case '(':
        case ')':
        case ',':
        case ':':
        case ';':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
        case '~':
        case '.':
            return c;
        case '>':
            if (take('>')) {
                if (take('>')) return take('=') ? tok::UShrAssign : tok::UShr;
                return take('=') ? tok::ShrAssign : tok::Shr;
            }
            return take('=') ? tok::Ge : '>';
        case '<':
            if (take('<')) return take('=') ? tok::ShlAssign : tok::Shl;
            return take('=') ? tok::Le : '<';
        case '=':
            if (take('=')) return take('=') ? tok::StrictEq : tok::Eq;
            return '=';
        case '!':
            if (take('=')) return take('=') ? tok::StrictNe : tok::Ne;
            return '!';
        case '&':
            if (take('&')) return tok::LogAnd;
            return take('=') ? tok::AndAssign : '&';
        case '|':
            if (take('|')) return tok::LogOr;
            return take('=') ? tok::OrAssign : '|';
        case '+':
            if (take('+')) return tok::PreInc;
            return take('=') ? tok::AddAssign : '+';
        case '-':
            if (take('-')) return tok::PreDec;
            return take('=') ? tok::SubAssign : '-';
        case '*':
            return take('=') ? tok::MulAssign : '*';
        case '/':
            return take('=') ? tok::DivAssign : '/';
        case '%':
            return take('=') ? tok::ModAssign : '%';
        case '^':
            return take('=') ? tok::XorAssign : '^';
        default:
            return -1;
    }
}

// Entered with pos_ on a digit, or on a dot that a digit follows.
void Scanner::scanNumber(Token& token) {
    size_t start = pos_;
    const size_t end = src_.size();
    // Hex literals skip the decimal pass; the trailing loop below gathers their digits along with
    // any other identifier characters.
    bool hex = src_[pos_] == '0' && pos_ + 1 < end && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X');
    auto isDigit = [&](size_t at) { return at < end && (classOf(src_[at]) & kDigit); };
    if (!hex) {
        // Digits, one fraction point, an exponent with its sign: a second
        // dot ends the literal, so that 5..toString() is 5. then a member.
        while (isDigit(pos_)) ++pos_;
        if (pos_ < end && src_[pos_] == '.') {
            ++pos_;
            while (isDigit(pos_)) ++pos_;
        }
        // The exponent is taken only when a digit follows its optional sign. In 1e+ the e is left
        // to the trailing loop and the + stays outside the literal.
        if (pos_ < end && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
            size_t digits = pos_ + 1;
            if (digits < end && (src_[digits] == '+' || src_[digits] == '-')) ++digits;
            if (isDigit(digits)) {
                pos_ = digits;
                while (isDigit(pos_)) ++pos_;
            }
        }
    }
    // Letters and digits straight after a literal, or a further fraction,
    // belong to it (and make it invalid, so the error names them).
    while (pos_ < end && ((classOf(src_[pos_]) & kIdPart) || (src_[pos_] == '.' && isDigit(pos_ + 1))))
        ++pos_;
    std::u16string_view text = src_.substr(start, pos_ - start);
    token.code = tok::Number;
    // Every character after the 0x prefix must have a digitValue from 0 to 15 or it is named in
    // the error; a bare 0x has no digits and is reported as a bad parse.
    if (hex) {
        std::u16string_view digits = text.substr(2);
        for (char16_t d : digits) {
            int v = digitValue(d);
            if (v < 0 || v >= 16) failAt("digit '" + charText(d) + "' is not radix 16", line_);
        }
        if (digits.empty()) failAt("bad parse of numerical constant '" + utf16ToUtf8(text) + "'", line_);
        token.number = digitsToNumber(digits, 16);
        return;
    }
    // On failure, the first character whose digitValue is 10 or more is named. An e or E after the
    // first position is passed over, since it may be an exponent marker.
    if (!parseDecimal(text, token.number)) {
        // Name the first letter that cannot be part of a decimal literal.
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t d = text[i];
            bool exponentMarker = (d == 'e' || d == 'E') && i > 0;
            if (digitValue(d) >= 10 && !exponentMarker)
                failAt("digit '" + charText(d) + "' is not radix 10", line_);
        }
        // Reached when every character passes the check above but the text still does not parse as
        // a decimal.
        failAt("bad parse of numerical constant '" + utf16ToUtf8(text) + "'", line_);
    }
}

// Reads exactly `digits` hex digits at pos_ and moves past them only on success; for example \x41
// gives 65. line is only used for the error.
int Scanner::hexEscape(int digits, int line) {
    if (pos_ + digits > src_.size()) failAt("malformed hex escape sequence", line);
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = digitValue(src_[pos_ + i]);
        if (v < 0 || v >= 16) failAt("malformed hex escape sequence", line);
        value = value * 16 + v;
    }
    pos_ += digits;
    return value;
}

// Entered just past the opening quote; only the same quote closes the string, so the other kind
// may appear inside unescaped. text collects the decoded characters.
void Scanner::scanString(Token& token, char16_t quote) {
    token.code = tok::String;
    for (;;) {
        if (pos_ >= src_.size()) failAt("end of file in string constant", line_);
        char16_t c = src_[pos_++];
        if (c == quote) return;
        if (c == 10 || c == 13) failAt("newline in string constant", line_);
        if (c != '\\') {
            token.text += c;
            continue;
        }
        if (pos_ >= src_.size()) failAt("end of file in string constant", line_);
        char16_t e = src_[pos_++];
        switch (e) {
            case 'b':
                token.text += char16_t(8);
                break;
            case 'f':
                token.text += char16_t(12);
                break;
            case 'n':
                token.text += char16_t(10);
                break;
            case 't':
                token.text += char16_t(9);
                break;
            case 'r':
                token.text += char16_t(13);
                break;
            case 'x':
                token.text += char16_t(hexEscape(2, line_));
                break;
            case 'u':
                token.text += char16_t(hexEscape(4, line_));
                break;
            // A backslash before a line break is an error too, so strings never span lines and
            // line_ never changes inside one.
            case 10:
            case 13:
                failAt("newline in string constant", line_);
            default:
                token.text += e;
                break;
        }
    }
}

void Scanner::scanIdentifier(Token& token) {
    size_t start = pos_;
    ++pos_;
    while (pos_ < src_.size() && (classOf(src_[pos_]) & kIdPart)) ++pos_;
    std::u16string_view word = src_.substr(start, pos_ - start);
    // Keywords are 2 to 8 lower-case letters; most names need no lookup.
    if (word.size() >= 2 && word.size() <= 8 && word[0] >= 'a' && word[0] <= 'z') {
        const auto& keywords = keywordMap();
        auto keyword = keywords.find(word);
        // A keyword match returns before interning, so keyword words never enter the NameTable.
        if (keyword != keywords.end()) {
            token.code = keyword->second;
            return;
        }
    }
    token.code = tok::Identifier;
    token.name = names_.intern(word);
}

}  // namespace orrin::js
