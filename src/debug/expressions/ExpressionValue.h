// The result of evaluating an expression: a kind, a 64-bit data word (the
// integer bits or a double), a size in bytes, a flag and a string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orrin {

class BaseType;

class ExpressionValue {
public:
    enum class Kind : int {
        Boolean = 0,
        Signed = 1,
        Unsigned = 2,
        String = 3,
        // A typed reference to an object in target memory (data is the
        // address) or in a register (flag set, text is the register name);
        // the context loads its value when it is used.
        Marker = 4,
        Floating = 5,
    };

    ExpressionValue() = default;

    static ExpressionValue boolean(bool value);
    // Integers are kept wrapped to their size: sign-extended when signed,
    // zero-extended when unsigned.
    static ExpressionValue signedInteger(std::int64_t value, int size = 8);
    static ExpressionValue unsignedInteger(std::uint64_t value, int size = 8);
    static ExpressionValue floating(double value, int size = 8);
    static ExpressionValue string(std::string text);
    static ExpressionValue marker(std::uint64_t address, int size, std::shared_ptr<const BaseType> type,
                                  bool inRegister = false, std::string registerName = {});
    // Builds a value of a kind from text: "true"/"false" for booleans, the
    // literal conversion for integers, decimal for floating, as-is for strings.
    static ExpressionValue fromText(Kind kind, std::string_view text, int size = 8);

    Kind kind() const { return kind_; }
    int size() const { return size_; }
    bool flag() const { return flag_; }
    const std::string& text() const { return text_; }
    const std::shared_ptr<const BaseType>& type() const { return type_; }
    std::uint64_t data() const { return data_; }

    bool isInteger() const { return kind_ == Kind::Signed || kind_ == Kind::Unsigned; }
    bool isNumeric() const { return isInteger() || kind_ == Kind::Boolean || kind_ == Kind::Floating; }
    bool asBoolean() const { return data_ != 0; }
    std::int64_t asSigned() const { return static_cast<std::int64_t>(data_); }
    std::uint64_t asUnsigned() const { return data_; }
    double asDouble() const;
    // Zero or not, for conditions: floating 0.0 is false, a string is true.
    bool isNonZero() const;

    // "boolean", "char" ... "long long", "unsigned char" ..., "string",
    // "marker", "float"/"double"; "byte" for a 1-byte signed integer when the
    // byte spelling is asked for.
    std::string typeName(bool byteSpelling = false) const;
    // The value as a person reads it: decimal integers, "true"/"false",
    // shortest round-trip doubles, the raw text of strings.
    std::string toString() const;

    static std::uint64_t wrapToSize(std::uint64_t bits, int size, bool isSigned);

private:
    Kind kind_ = Kind::Signed;
    std::uint64_t data_ = 0;
    int size_ = 8;
    bool flag_ = false;
    std::string text_;
    std::shared_ptr<const BaseType> type_;
};

// Converts an integer literal: leading white space skipped, optional sign,
// "0x" base 16, "0b" base 2, other leading '0' base 8, else base 10;
// conversion stops at the first character that is not a digit of the base.
// The result is the 64-bit pattern; literals above 2^64-1 throw
// ParserException "integer constant too large".
std::uint64_t convertIntegerLiteral(std::string_view text);

}  // namespace orrin
