// Conversion of digit strings to numbers, shared by the scanner's numeric
// literals and the runtime's parseInt and string-to-number conversion, so the
// two always agree.
#pragma once

#include <string_view>

namespace orrin::js {

// The value of a digit in radixes up to 36: 0-9, then a-z or A-Z for 10-35;
// -1 for any other character.
inline int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return -1;
}

// The value of `digits`, every one of which must be a valid digit of `radix`
// (2..36). Radix 10 is rounded correctly; other radixes accumulate exactly up
// to 2^53.
double digitsToNumber(std::u16string_view digits, int radix);

// Parses a complete decimal literal: digits, an optional fraction and an
// optional exponent ("12", "1.5", ".5", "3.", "1e-7"). False when the text is
// not exactly that.
bool parseDecimal(std::u16string_view text, double& value);

}  // namespace orrin::js
