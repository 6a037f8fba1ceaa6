#include "script/javascript/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrin::js {

namespace {

constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr double kTwoPow53 = 9007199254740992.0;

int copyText(const char* text, char* buffer) {
    int n = int(std::strlen(text));
    std::memcpy(buffer, text, size_t(n));
    return n;
}

std::u16string widen(const char* text, size_t length) {
    return std::u16string(text, text + length);
}

// Lays out the shortest significant digits `digits` (k of them) with decimal
// exponent n (value = 0.digits * 10^n) as the language prints numbers.
int layOutDecimal(const char* digits, int k, int n, bool negative, char* out) {
    char* p = out;
    if (negative) *p++ = '-';
    if (k <= n && n <= 21) {
        std::memcpy(p, digits, size_t(k));
        p += k;
        std::memset(p, '0', size_t(n - k));
        p += n - k;
    } else if (0 < n && n <= 21) {
        std::memcpy(p, digits, size_t(n));
        p += n;
        *p++ = '.';
        std::memcpy(p, digits + n, size_t(k - n));
        p += k - n;
    } else if (-6 < n && n <= 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', size_t(-n));
        p += -n;
        std::memcpy(p, digits, size_t(k));
        p += k;
    } else {
        *p++ = digits[0];
        if (k > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, size_t(k - 1));
            p += k - 1;
        }
        *p++ = 'e';
        int e = n - 1;
        *p++ = e < 0 ? '-' : '+';
        p = std::to_chars(p, p + 8, e < 0 ? -e : e).ptr;
    }
    return int(p - out);
}

// Exact digits of a non-negative integral double in `radix`, most
// significant first. Values beyond 2^64 go through a little multi-word
// integer so that every digit is right.
void appendIntegerDigits(std::string& out, double integer, int radix) {
    if (integer < 18446744073709551616.0) {
        char buffer[72];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, uint64_t(integer), radix).ptr;
        out.append(buffer, end);
        return;
    }
    int exponent = 0;
    double mantissa = std::frexp(integer, &exponent);  // integer = mantissa * 2^exponent
    uint64_t bits = uint64_t(std::ldexp(mantissa, 53));
    int shift = exponent - 53;                               // > 0 here
    std::vector<uint32_t> words(size_t(shift / 32 + 3), 0);  // little-endian 32-bit words
    size_t word = size_t(shift / 32);
    int bit = shift % 32;
    unsigned __int128 shifted = static_cast<unsigned __int128>(bits) << bit;
    for (int i = 0; i < 3; ++i) words[word + size_t(i)] = uint32_t(shifted >> (32 * i));
    std::string reversed;
    size_t top = words.size();
    while (top > 0 && words[top - 1] == 0) --top;
    while (top > 0) {
        uint64_t remainder = 0;
        for (size_t i = top; i-- > 0;) {
            uint64_t current = (remainder << 32) | words[i];
            words[i] = uint32_t(current / uint64_t(radix));
            remainder = current % uint64_t(radix);
        }
        reversed += kDigitChars[remainder];
        while (top > 0 && words[top - 1] == 0) --top;
    }
    out.append(reversed.rbegin(), reversed.rend());
}

// Fraction digits of `fraction` (in [0, 1)) in `radix`, stopping as soon as
// the digits identify `value` among its neighbouring doubles, with the last
// digit rounded. Returns true when rounding carried into the integer part.
bool appendFractionDigits(std::string& out, double fraction, double value, int radix) {
    double delta = std::max(0.5 * (std::nextafter(value, HUGE_VAL) - value), std::nextafter(0.0, 1.0));
    if (!(fraction >= delta)) return false;
    std::string digits;
    // A double has at most 1074 significant fraction bits, so the loop ends
    // well within this bound; the bound only guards against surprises.
    while (fraction >= delta && digits.size() < 1100) {
        fraction *= radix;
        delta *= radix;
        int digit = int(fraction);
        digits += kDigitChars[digit];
        fraction -= digit;
        bool roundUp = fraction > 0.5 || (fraction == 0.5 && (digit & 1));
        if (roundUp && fraction + delta > 1) {
            // Round the digits so far up; digits that overflow drop off as
            // trailing zeros.
            while (!digits.empty()) {
                int last = int(std::strchr(kDigitChars, digits.back()) - kDigitChars);
                if (last + 1 < radix) {
                    digits.back() = kDigitChars[last + 1];
                    break;
                }
                digits.pop_back();
            }
            if (digits.empty()) return true;
            break;
        }
    }
    out += '.';
    out += digits;
    return false;
}

// True when value * 10^digits lies exactly halfway between two integers.
bool isExactTie(double value, int digits) {
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent);
    uint64_t bits = uint64_t(std::ldexp(mantissa, 53));
    int e = exponent - 53;  // value = bits * 2^e
    if (bits == 0 || e + digits >= 0) return false;
    // value * 10^digits = bits * 5^digits * 2^(e + digits); 5^digits is odd,
    // so the fraction is exactly one half when bits has -(e + digits) - 1
    // trailing zero bits.
    return __builtin_ctzll(bits) == -(e + digits) - 1;
}

// Adds one unit in the last place of a decimal digit string that may hold a
// point.
void incrementDecimal(std::string& text) {
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == '.') continue;
        if (text[i] != '9') {
            ++text[i];
            return;
        }
        text[i] = '0';
    }
    text.insert(text.begin(), '1');
}

}  // namespace

int formatNumber(double value, char* buffer) {
    if (std::isnan(value)) return copyText("NaN", buffer);
    if (std::isinf(value)) return copyText(value > 0 ? "Infinity" : "-Infinity", buffer);
    if (value == 0) return copyText("0", buffer);
    if (std::fabs(value) < kTwoPow53 && value == double(int64_t(value))) {
        return int(std::to_chars(buffer, buffer + kNumberTextMax, int64_t(value)).ptr - buffer);
    }
    // The shortest round-trip digits come from to_chars' scientific form
    // "d.ddde+XX"; re-lay them out in the language's positional rules.
    char scientific[40];
    char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                              std::chars_format::scientific)
                    .ptr;
    char digits[24];
    int k = 0;
    const char* p = scientific;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') digits[k++] = *p;
    }
    int exponent = 0;
    ++p;  // 'e'
    if (*p == '+') ++p;
    std::from_chars(p, end, exponent);
    return layOutDecimal(digits, k, exponent + 1, value < 0, buffer);
}

void appendNumber(std::u16string& out, double value) {
    char buffer[kNumberTextMax];
    int n = formatNumber(value, buffer);
    out.append(buffer, buffer + n);
}

std::u16string numberToString(double value) {
    std::u16string text;
    appendNumber(text, value);
    return text;
}

std::u16string numberToRadixString(double value, int radix) {
    if (radix == 10 || !std::isfinite(value) || value == 0) return numberToString(value);
    std::string text;
    if (value < 0) text += '-';
    double magnitude = std::fabs(value);
    double integer = std::floor(magnitude);
    std::string fraction;
    if (appendFractionDigits(fraction, magnitude - integer, magnitude, radix)) integer += 1;
    appendIntegerDigits(text, integer, radix);
    text += fraction;
    return widen(text.data(), text.size());
}

std::u16string numberToFixed(double value, int fractionDigits) {
    if (std::isnan(value)) return u"NaN";
    if (std::fabs(value) >= 1e21) return numberToString(value);
    std::string text;
    if (value < 0) text += '-';
    double magnitude = std::fabs(value);
    // to_chars rounds the exact binary value correctly but sends ties to even;
    // the language rounds ties up, so a tie is printed with one digit more
    // and incremented by hand.
    char buffer[64];
    bool tie = isExactTie(magnitude, fractionDigits);
    int precision = tie ? fractionDigits + 1 : fractionDigits;
    char* end =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, precision).ptr;
    std::string digits(buffer, end);
    if (tie) {
        digits.pop_back();                           // the 5
        if (fractionDigits == 0) digits.pop_back();  // the point
        incrementDecimal(digits);
    }
    text += digits;
    return widen(text.data(), text.size());
}

}  // namespace orrin::js
