// Number-to-text conversions of the script language: the one used wherever a
// number becomes a string (concatenation, property keys, toString), and the
// radix and fixed-point forms of Number.prototype.
#pragma once

#include <string>

namespace orrin::js {

// Appends the shortest decimal text that reads back as `value`, laid out the
// way scripts expect: plain digits for magnitudes in [1e-6, 1e21), exponent
// form outside ("1e+21", "1.5e-7"), "NaN", "Infinity", "-Infinity", and "0"
// for both zeros.
void appendNumber(std::u16string& out, double value);
std::u16string numberToString(double value);

// The same text in 8-bit characters, for hosts and diagnostics. `buffer` needs
// kNumberTextMax bytes; the length written is returned.
constexpr int kNumberTextMax = 32;
int formatNumber(double value, char* buffer);

// `value` in `radix` (2..36; 10 gives numberToString). Integers are exact;
// fractions get as many digits as it takes to tell the value from its
// neighbouring doubles.
std::u16string numberToRadixString(double value, int radix);

// `value` with exactly `fractionDigits` (0..20, checked by the caller) digits
// after the point, ties rounded away from zero; magnitudes of 1e21 and more
// fall back to numberToString.
std::u16string numberToFixed(double value, int fractionDigits);

}  // namespace orrin::js
