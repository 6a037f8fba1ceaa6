/*
 * Builds and reads the tagged values that expression evaluation passes around. Each factory sets a
 * kind, a byte size and one 64-bit data word: integers are wrapped to their size through
 * wrapToSize, and floating values are stored as the bit pattern of a double. fromText turns
 * literal text into a value of a requested kind, using convertIntegerLiteral for integers and
 * from_chars for floating. The readers asDouble, isNonZero, typeName and toString each look at the
 * kind first and then decide how to read the data word and the text.
 */
#include "debug/expressions/ExpressionValue.h"

#include "debug/expressions/ParserException.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace orrin {

// Keeps the low size*8 bits and then copies the top kept bit upward when the value is signed. For
// example, bits 0xFF with size 1 and signed gives width 8 and mask 0xFF; bit 7 is set, so the
// result is all ones, which is -1. The same bits unsigned stay 0xFF.
std::uint64_t ExpressionValue::wrapToSize(std::uint64_t bits, int size, bool isSigned) {
    // A width of 64 would need a shift by 64, which is undefined. So sizes of 8 or more, and sizes
    // of zero or less, return the bits unchanged.
    if (size <= 0 || size >= 8) return bits;
    unsigned width = static_cast<unsigned>(size) * 8;
    std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    bits &= mask;
    if (isSigned && (bits >> (width - 1)) & 1) bits |= ~mask;
    return bits;
}

ExpressionValue ExpressionValue::boolean(bool value) {
    ExpressionValue v;
    v.kind_ = Kind::Boolean;
    v.data_ = value ? 1 : 0;
    v.size_ = 1;
    return v;
}

ExpressionValue ExpressionValue::signedInteger(std::int64_t value, int size) {
    ExpressionValue v;
    v.kind_ = Kind::Signed;
    v.size_ = size;
    v.data_ = wrapToSize(static_cast<std::uint64_t>(value), size, true);
    return v;
}

ExpressionValue ExpressionValue::unsignedInteger(std::uint64_t value, int size) {
    ExpressionValue v;
    v.kind_ = Kind::Unsigned;
    v.size_ = size;
    v.data_ = wrapToSize(value, size, false);
    return v;
}

ExpressionValue ExpressionValue::floating(double value, int size) {
    ExpressionValue v;
    v.kind_ = Kind::Floating;
    v.size_ = size;
    // A 4-byte value is rounded through float so the stored double equals what a float holds. For
    // example, 0.1 is stored as 0.100000001490116119384765625.
    if (size == 4) value = static_cast<double>(static_cast<float>(value));
    // The double's bits share data_ with the integer kinds; asDouble bit_casts them back.
    v.data_ = std::bit_cast<std::uint64_t>(value);
    return v;
}

ExpressionValue ExpressionValue::string(std::string text) {
    ExpressionValue v;
    v.kind_ = Kind::String;
    v.size_ = 0;
    v.text_ = std::move(text);
    return v;
}

ExpressionValue ExpressionValue::marker(std::uint64_t address, int size, std::shared_ptr<const BaseType> type,
                                        bool inRegister, std::string registerName) {
    ExpressionValue v;
    v.kind_ = Kind::Marker;
    v.data_ = address;
    v.size_ = size;
    v.flag_ = inRegister;
    v.text_ = std::move(registerName);
    v.type_ = std::move(type);
    return v;
}

ExpressionValue ExpressionValue::fromText(Kind kind, std::string_view text, int size) {
    switch (kind) {
        case Kind::Boolean:
            if (text == "true") return boolean(true);
            if (text == "false") return boolean(false);
            throw ParserException("bad boolean value");
        case Kind::Signed:
            // The converter returns a 64-bit pattern, so "-1" gives all ones, which the cast reads
            // as -1 before wrapping to size.
            return signedInteger(static_cast<std::int64_t>(convertIntegerLiteral(text)), size);
        case Kind::Unsigned:
            return unsignedInteger(convertIntegerLiteral(text), size);
        case Kind::Floating: {
            double d = 0;
            std::string_view t = text;
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
            if (!t.empty() && t.front() == '+') t.remove_prefix(1);
            // from_chars accepts neither leading blanks nor '+', which is why both are stripped
            // first. On a parse failure it leaves d at 0, and any text after the number is
            // ignored.
            std::from_chars(t.data(), t.data() + t.size(), d);
            return floating(d, size);
        }
        case Kind::String:
            return string(std::string(text));
        case Kind::Marker:
            // Markers cannot be built from text, so this case falls through to the throw below.
            break;
    }
    throw ParserException("bad expression type");
}

double ExpressionValue::asDouble() const {
    switch (kind_) {
        case Kind::Floating:
            return std::bit_cast<double>(data_);
        case Kind::Signed:
            // Going through asSigned makes sign-extended bits read as a negative number rather
            // than a huge unsigned one.
            return static_cast<double>(asSigned());
        case Kind::Unsigned:
        case Kind::Boolean:
            return static_cast<double>(data_);
        default:
            // Strings and markers have no numeric reading and give 0.
            return 0;
    }
}

bool ExpressionValue::isNonZero() const {
    if (kind_ == Kind::Floating) return asDouble() != 0.0;
    if (kind_ == Kind::String) return true;
    // For a marker this tests the address word.
    return data_ != 0;
}

std::string ExpressionValue::typeName(bool byteSpelling) const {
    auto integerName = [this, byteSpelling]() -> std::string {
        // Sizes map as follows: 1 or less is char, 2 is short, 3 or 4 is int, and anything larger
        // is long long. An unsigned 8-byte value therefore reads "unsigned long long".
        if (size_ <= 1) return byteSpelling && kind_ == Kind::Signed ? "byte" : "char";
        if (size_ == 2) return "short";
        if (size_ <= 4) return "int";
        return "long long";
    };
    switch (kind_) {
        case Kind::Boolean:
            return "boolean";
        case Kind::Signed:
            return integerName();
        case Kind::Unsigned:
            return "unsigned " + integerName();
        case Kind::String:
            return "string";
        case Kind::Marker:
            return "marker";
        case Kind::Floating:
            return size_ == 4 ? "float" : "double";
    }
    return "unknown";
}

namespace {

std::string formatDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double. For
    // example, 3.0 comes out as "3", and 1e20 as "1e+20".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, result.ptr);
    // Keep a double recognisable as one: 3.0 rather than 3.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string ExpressionValue::toString() const {
    switch (kind_) {
        case Kind::Boolean:
            return data_ ? "true" : "false";
        case Kind::Signed:
            return std::to_string(asSigned());
        case Kind::Unsigned:
            return std::to_string(data_);
        case Kind::String:
            return text_;
        case Kind::Floating:
            return formatDouble(asDouble());
        case Kind::Marker: {
            char buffer[32];
            // An address of 4096 prints as "0x1000". A register marker ignores this buffer and
            // shows "@" followed by the register name.
            std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(data_));
            return flag_ ? "@" + text_ : std::string(buffer);
        }
    }
    return {};
}

std::uint64_t convertIntegerLiteral(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    // The prefix needs two characters, so a bare "0" goes to the octal branch. A leading '0' that
    // selects base 8 is not skipped; it simply adds a zero digit.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B')) {
        base = 2;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Letters beyond the base also stop the loop. For example, "0b102" gives 2 and "0x1Fz"
        // gives 31.
        if (digit >= base) break;
        // value*base+digit stays within UINT64_MAX exactly when value is at most
        // (UINT64_MAX-digit)/base, so the check runs before the multiply can wrap.
        if (value > (UINT64_MAX - digit) / base) throw ParserException("integer constant too large");
        value = value * base + digit;
    }
    // Two's-complement negation: "-5" gives 2^64-5, which is the pattern for -5.
    return negative ? ~value + 1 : value;
}

}  // namespace orrin
