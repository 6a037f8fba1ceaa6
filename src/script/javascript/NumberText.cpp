/*
 * Converts digit text to doubles. Radix 10 goes through strtod on a narrowed copy, other radixes
 * accumulate digit by digit, and parseDecimal checks the whole text against a decimal-literal
 * grammar first.
 */
#include "script/javascript/NumberText.h"

#include <cstdlib>
#include <string>

namespace orrin::js {

namespace {

double decimalFromAscii(std::u16string_view text) {
    std::string ascii(text.begin(), text.end());
    return std::strtod(ascii.c_str(), nullptr);
}

bool isDecimalDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

double digitsToNumber(std::u16string_view digits, int radix) {
    if (radix == 10) return decimalFromAscii(digits);
    double value = 0;
    // Digits are read most significant first, so "ff" in radix 16 gives 15*16+15 = 255.
    for (char16_t c : digits) value = value * radix + digitValue(c);
    return value;
}

bool parseDecimal(std::u16string_view text, double& value) {
    size_t i = 0, n = text.size();
    size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDecimalDigit(text[i])) ++i, ++intDigits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDecimalDigit(text[i])) ++i, ++fracDigits;
    }
    // A lone "." has no digits on either side and is rejected.
    if (intDigits + fracDigits == 0) return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
        size_t expDigits = 0;
        while (i < n && isDecimalDigit(text[i])) ++i, ++expDigits;
        // An exponent marker needs at least one digit, so "1e" and "1e+" fail.
        if (expDigits == 0) return false;
    }
    if (i != n) return false;
    value = decimalFromAscii(text);
    return true;
}

}  // namespace orrin::js
