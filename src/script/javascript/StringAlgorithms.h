// The text algorithms behind the String built-in, over 16-bit code units and
// free of the object model: searching, splitting, replacement patterns, case
// mapping, trimming and the index rules of slice, substring and substr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::js {

constexpr ptrdiff_t kNotFound = -1;

// The integer part of an already-converted number argument, NaN as 0
// (the language's ToInteger once ToNumber is done).
double integerPart(double number);

// A start or end index clamped to [0, length] (substring, indexOf).
size_t clampIndex(double integer, size_t length);
// An index where negatives count back from the end (slice).
size_t relativeIndex(double integer, size_t length);

// White space and line terminators as the language defines them for trim and
// number parsing: tab, vertical tab, form feed, space, no-break space, byte
// order mark, the Unicode space separators, line feed, carriage return, and
// the line and paragraph separators.
bool isScriptWhiteSpace(char16_t c);
std::u16string_view trimWhiteSpace(std::u16string_view text);

// First occurrence of `pattern` at or after `from` (already clamped).
ptrdiff_t findForward(std::u16string_view text, std::u16string_view pattern, size_t from);
// Last occurrence of `pattern` starting at or before `from` (already clamped).
ptrdiff_t findBackward(std::u16string_view text, std::u16string_view pattern, size_t from);
// lastIndexOf's start: a NaN position searches from the end.
size_t lastIndexStart(double position, size_t length);

// Splits `text` at each occurrence of `separator`, keeping at most `limit`
// pieces. An empty separator splits into single code units; an empty text
// gives no pieces for an empty separator and one empty piece otherwise. The
// pieces view `text`.
std::vector<std::u16string_view> splitText(std::u16string_view text, std::u16string_view separator,
                                           uint32_t limit);

// The replacement text for one match of a replace(): "$$" is "$", "$&" the
// match, "$`" the text before it and "$'" the text after it; any other "$"
// stands for itself.
void appendReplacement(std::u16string& out, std::u16string_view replacement, std::u16string_view text,
                       size_t matchStart, size_t matchLength);

// Case mapping by code unit through the C library's Unicode tables (simple
// mappings, plus U+00DF becoming "SS" in upper case). Returns false, leaving
// `out` untouched, when the text is already in that case, so callers can
// keep the original string.
bool toLowerCaseText(std::u16string_view text, std::u16string& out);
bool toUpperCaseText(std::u16string_view text, std::u16string& out);

// Code-unit order: negative, zero or positive like a comparator.
int compareCodeUnits(std::u16string_view a, std::u16string_view b);

// The [start, end) range that slice, substring and substr select, from their
// converted integer arguments (NaN already mapped by integerPart; `endGiven`
// false when the end argument was undefined).
struct TextRange {
    size_t start = 0;
    size_t end = 0;
};
TextRange sliceRange(double start, double end, bool endGiven, size_t length);
TextRange substringRange(double start, double end, bool endGiven, size_t length);
TextRange substrRange(double start, double count, bool countGiven, size_t length);

}  // namespace orrin::js
