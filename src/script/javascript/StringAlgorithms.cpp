/*
 * Implements the String built-in's text operations over UTF-16 code units without touching script
 * objects. Case mapping looks each code unit up in the C library's UTF-8 locale tables, falls back
 * to fixed Latin-1 rules when that locale cannot be created, and copies only from the first unit
 * that changes. The index helpers turn converted number arguments into bounded positions:
 * integerPart drops the fraction, clampIndex bounds to [0, length], relativeIndex counts negatives
 * from the end, and the three range functions build on them. Searching, splitting and trimming
 * return positions or views into the given text.
 */
#include "script/javascript/StringAlgorithms.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>

namespace orrin::js {

namespace {

// The C library's case tables for all of Unicode live in its UTF-8 locale.
// The locale object is created once and only read afterwards; without it the
// mapping falls back to Latin-1.
locale_t unicodeLocale() {
    // A null result, when the locale does not exist, sends both case functions to their Latin-1
    // rules.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

char16_t lowerCodeUnit(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // halves of surrogate pairs have no case
    if (locale_t locale = unicodeLocale()) {
        wint_t mapped = towlower_l(wint_t(c), locale);
        // A mapping that needs more than 16 bits cannot fit in one code unit, so the unit stays as
        // it was.
        return mapped <= 0xFFFF ? char16_t(mapped) : c;
    }
    // Fallback: capitals 0xC0 to 0xDE become the small letters 32 higher, skipping 0xD7, which
    // this rule leaves alone.
    return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? char16_t(c + 32) : c;
}

char16_t upperCodeUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (locale_t locale = unicodeLocale()) {
        wint_t mapped = towupper_l(wint_t(c), locale);
        return mapped <= 0xFFFF ? char16_t(mapped) : c;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
    // The two Latin-1 small letters whose capitals lie outside Latin-1 map to those capitals
    // directly.
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    return c;
}

constexpr char16_t kSharpS = 0xDF;

template <typename MapUnit>
bool mapCase(std::u16string_view text, std::u16string& out, MapUnit map, bool expandSharpS) {
    // Finds the first unit the mapping would change; in upper case a sharp s also counts as a
    // change, since it grows to two units.
    size_t first = 0;
    while (first < text.size() && map(text[first]) == text[first] &&
           !(expandSharpS && text[first] == kSharpS)) {
        ++first;
    }
    // Nothing changes: out is left as it was and the caller keeps the original string.
    if (first == text.size()) return false;
    out.clear();
    out.reserve(text.size());
    out.append(text.substr(0, first));
    for (size_t i = first; i < text.size(); ++i) {
        char16_t c = text[i];
        if (expandSharpS && c == kSharpS) {
            // For example "straße" copies "stra", then writes "SS" and "E", growing from 6 to 7
            // units.
            out += u"SS";
        } else {
            out += map(c);
        }
    }
    return true;
}

}  // namespace

double integerPart(double number) {
    return std::isnan(number) ? 0 : std::trunc(number);
}

size_t clampIndex(double integer, size_t length) {
    // The negated test catches negatives, zero and NaN at once; infinity is not below length, so
    // it becomes length.
    if (!(integer > 0)) return 0;
    return integer >= double(length) ? length : size_t(integer);
}

size_t relativeIndex(double integer, size_t length) {
    // For length 6, -2 gives clampIndex(4) = 4 and -99 gives 0.
    return integer < 0 ? clampIndex(double(length) + integer, length) : clampIndex(integer, length);
}

bool isScriptWhiteSpace(char16_t c) {
    // Below 0x21 only space and tab through carriage return count, and nothing from 0x21 to 0x9F
    // does.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0xA0) return false;
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::u16string_view trimWhiteSpace(std::u16string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isScriptWhiteSpace(text[begin])) ++begin;
    while (end > begin && isScriptWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

ptrdiff_t findForward(std::u16string_view text, std::u16string_view pattern, size_t from) {
    // A start past the end finds nothing, even for an empty pattern; at exactly the end an empty
    // pattern is found there.
    if (from > text.size()) return kNotFound;
    size_t at = text.find(pattern, from);
    return at == std::u16string_view::npos ? kNotFound : ptrdiff_t(at);
}

ptrdiff_t findBackward(std::u16string_view text, std::u16string_view pattern, size_t from) {
    // rfind treats a start past the end as the end, so lastIndexStart's length needs no extra
    // check.
    size_t at = text.rfind(pattern, from);
    return at == std::u16string_view::npos ? kNotFound : ptrdiff_t(at);
}

size_t lastIndexStart(double position, size_t length) {
    return std::isnan(position) ? length : clampIndex(std::trunc(position), length);
}

std::vector<std::u16string_view> splitText(std::u16string_view text, std::u16string_view separator,
                                           uint32_t limit) {
    std::vector<std::u16string_view> pieces;
    if (limit == 0) return pieces;
    if (text.empty()) {
        // An empty text yields one empty piece unless the separator is empty too.
        if (!separator.empty()) pieces.push_back(text);
        return pieces;
    }
    if (separator.empty()) {
        size_t count = std::min<size_t>(text.size(), limit);
        pieces.reserve(count);
        for (size_t i = 0; i < count; ++i) pieces.push_back(text.substr(i, 1));
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::u16string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        // Reaching the limit returns at once, so the rest of the text is dropped rather than added
        // as a last piece: "a::b::c" with limit 2 gives a and b.
        if (pieces.size() == limit) return pieces;
        start = at + separator.size();
    }
    // The text after the last separator is the final piece, empty when the text ends with the
    // separator; "aaa" split by "aa" gives "" and "a".
    pieces.push_back(text.substr(start));
    return pieces;
}

void appendReplacement(std::u16string& out, std::u16string_view replacement, std::u16string_view text,
                       size_t matchStart, size_t matchLength) {
    size_t i = 0;
    while (i < replacement.size()) {
        size_t dollar = replacement.find(u'$', i);
        // A "$" as the last character is copied as itself with the rest.
        if (dollar == std::u16string_view::npos || dollar + 1 == replacement.size()) {
            out.append(replacement.substr(i));
            return;
        }
        out.append(replacement.substr(i, dollar - i));
        switch (replacement[dollar + 1]) {
            case u'$':
                out += u'$';
                break;
            case u'&':
                out.append(text.substr(matchStart, matchLength));
                break;
            case u'`':
                out.append(text.substr(0, matchStart));
                break;
            case u'\'':
                out.append(text.substr(matchStart + matchLength));
                break;
            default:
                // Any other character after "$" keeps the "$" and rescans from that character, so
                // "$1" stays "$1".
                out += u'$';
                i = dollar + 1;
                continue;
        }
        i = dollar + 2;
    }
}

bool toLowerCaseText(std::u16string_view text, std::u16string& out) {
    return mapCase(text, out, lowerCodeUnit, false);
}

bool toUpperCaseText(std::u16string_view text, std::u16string& out) {
    return mapCase(text, out, upperCodeUnit, true);
}

int compareCodeUnits(std::u16string_view a, std::u16string_view b) {
    int order = a.compare(b);
    // Only the sign of compare is used, folded to -1, 0 or 1; order is by code unit, so a lead
    // surrogate sorts below U+FFFF.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

TextRange sliceRange(double start, double end, bool endGiven, size_t length) {
    size_t from = relativeIndex(start, length);
    size_t to = endGiven ? relativeIndex(end, length) : length;
    // An end before the start gives an empty range at the start: slice(4, 2) is [4, 4).
    return {from, std::max(from, to)};
}

TextRange substringRange(double start, double end, bool endGiven, size_t length) {
    size_t from = clampIndex(start, length);
    size_t to = endGiven ? clampIndex(end, length) : length;
    // Substring swaps reversed bounds instead: substring(4, 1) is [1, 4).
    if (from > to) std::swap(from, to);
    return {from, to};
}

TextRange substrRange(double start, double count, bool countGiven, size_t length) {
    size_t from = relativeIndex(start, length);
    size_t available = length - from;
    // The count is clamped to what remains after the start, and a negative count takes nothing:
    // with length 6, substr(-3, 2) starts at 3, has 3 available and takes 2.
    size_t take = countGiven ? clampIndex(count, available) : available;
    return {from, from + take};
}

}  // namespace orrin::js
