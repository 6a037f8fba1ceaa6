// Character classes shared by the scanners. Letters are the ASCII letters and
// the Latin-1 letters up to U+00FE; anything above is never part of a word.
#pragma once

namespace orrin::chars {

inline bool isAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
inline bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
inline bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
inline bool isLetter(char16_t c) {
    return isAsciiLetter(c) || (c >= 0xC0 && c <= 0xFE && c != 0xD7 && c != 0xF7);
}
inline bool isLetterOrDigit(char16_t c) {
    return isLetter(c) || isDigit(c);
}
inline bool isIdentifierStart(char16_t c) {
    return isLetter(c) || c == u'_';
}
inline bool isIdentifierChar(char16_t c) {
    return isLetterOrDigit(c) || c == u'_';
}
inline bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}
inline bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v';
}
inline bool isAsciiPunct(char16_t c) {
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') ||
           (c >= u'{' && c <= u'~');
}
// Punctuation of ASCII and Latin-1 (the signs U+00A1 to U+00BF, "×" and "÷").
inline bool isPunct(char16_t c) {
    return isAsciiPunct(c) || (c >= 0xA1 && c <= 0xBF) || c == 0xD7 || c == 0xF7;
}
inline bool isUpper(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
inline bool isLower(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= 0xDF && c <= 0xFE && c != 0xF7);
}
inline char16_t toLowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The "*/" that closes a block comment in [p, end), or null.
inline const char16_t* findCommentClose(const char16_t* p, const char16_t* end) {
    for (; p + 1 < end; ++p) {
        if (p[0] == u'*' && p[1] == u'/') return p;
    }
    return nullptr;
}

// True when [p, end) starts with the ASCII text `s`.
inline bool startsWith(const char16_t* p, const char16_t* end, const char* s) {
    for (; *s; ++s, ++p) {
        if (p == end || *p != static_cast<unsigned char>(*s)) return false;
    }
    return true;
}
// The same, ignoring the case of ASCII letters.
inline bool startsWithNoCase(const char16_t* p, const char16_t* end, const char* s) {
    for (; *s; ++s, ++p) {
        if (p == end || toLowerAscii(*p) != toLowerAscii(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

}  // namespace orrin::chars
