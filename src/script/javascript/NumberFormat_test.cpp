/*
 * Table-driven checks of the number-to-text conversions, each case pairing an input with its exact
 * expected text. The cases cover the boundaries between positional and exponent decimal output,
 * exact large integers and short fractions in other radixes, and tie rounding in fixed form. One
 * test instead parses radix output back and compares it numerically, because fraction digits only
 * have to identify the value.
 */
#include "script/javascript/NumberFormat.h"

#include "script/javascript/Utf16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orrin::js {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberFormatTest, DecimalTextIsShortestAndLaidOutLikeTheLanguage) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {-1, "-1"},
        {1.5, "1.5"},
        {1234.5, "1234.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740992.0, "9007199254740992"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1.5e300, "1.5e+300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e-6, "0.000001"},
        {1.25e-6, "0.00000125"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const Case& c : cases) {
        // Both the UTF-16 entry point and the 8-bit buffer form are compared, since numberToString
        // reaches formatNumber through appendNumber.
        EXPECT_EQ(utf16ToUtf8(numberToString(c.value)), c.text) << c.text;
        char buffer[kNumberTextMax];
        // formatNumber writes no terminator, so the returned length marks the string's end.
        EXPECT_EQ(std::string(buffer, size_t(formatNumber(c.value, buffer))), c.text);
    }
}

// 1e21, 2^64 and the largest double are all at least 2^64, so they take the multi-word division
// path. The last one expects eleven significant base-32 digits followed by zeros, 205 digits in
// all.
TEST(NumberFormatTest, RadixTextIsExactForIntegersAndShortForFractions) {
    struct Case {
        double value;
        int radix;
        std::string text;
    } cases[] = {
        {255, 16, "ff"},
        {-255, 2, "-11111111"},
        {35, 36, "z"},
        {3.5, 2, "11.1"},
        {-0.5, 16, "-0.8"},
        {0.1, 2, "0.0001100110011001100110011001100110011001100110011001101"},
        {1e21, 16, "3635c9adc5dea00000"},
        {18446744073709551616.0, 16, "10000000000000000"},
        {1.7976931348623157e308, 32, "fvvvvvvvvvu" + std::string(194, '0')},
        {123.5, 10, "123.5"},
        {kNaN, 16, "NaN"},
        {-kInf, 2, "-Infinity"},
        {-0.0, 2, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(numberToRadixString(c.value, c.radix)), c.text)
            << c.value << " radix " << c.radix;
    }
}

TEST(NumberFormatTest, RadixFractionsReadBack) {
    // Whatever digits are printed, they must identify the same double.
    for (double value : {0.1, 0.3, 1.0 / 3, 2.0 / 3, 1e-10, 12345.678}) {
        for (int radix : {2, 3, 7, 16, 36}) {
            std::string text = utf16ToUtf8(numberToRadixString(value, radix));
            size_t point = text.find('.');
            ASSERT_NE(point, std::string::npos) << text;
            // The integer part is read with stoll in the same radix, and each fraction digit then
            // adds its value times radix to the power minus its position.
            double back = double(std::stoll(text.substr(0, point), nullptr, radix));
            double scale = 1;
            for (size_t i = point + 1; i < text.size(); ++i) {
                scale /= radix;
                back += std::stoi(text.substr(i, 1), nullptr, radix) * scale;
            }
            // A relative tolerance of 1e-15 is about four units in the last place, which leaves
            // room for the rounding in the double sum above.
            EXPECT_NEAR(back, value, value * 1e-15) << text << " radix " << radix;
        }
    }
}

// 99.5 with 0 digits is a tie: it is printed as "99.5", the 5 and the point are dropped, and "99"
// increments to "100". In binary, 1.005 and 1.45 lie below their decimal spelling, so they round
// down.
TEST(NumberFormatTest, FixedRoundsTiesAwayFromZeroAndOtherwiseToNearest) {
    struct Case {
        double value;
        int digits;
        const char* text;
    } cases[] = {
        {123.456, 2, "123.46"},
        {-7.5, 0, "-8"},
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {9.5, 0, "10"},
        {99.5, 0, "100"},
        {1.25, 1, "1.3"},
        {-1.25, 1, "-1.3"},
        {1.005, 2, "1.00"},  // 1.00499999999999989...
        {1.45, 1, "1.4"},    // 1.44999999999999995...
        {1.35, 1, "1.4"},    // 1.35000000000000008...
        {0.0, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {-0.0001, 2, "-0.00"},
        {0.000001, 7, "0.0000010"},
        {1.5, 20, "1.50000000000000000000"},
        {1e20, 2, "100000000000000000000.00"},
        {1e21, 2, "1e+21"},
        {-kInf, 2, "-Infinity"},
        {kNaN, 3, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(numberToFixed(c.value, c.digits)), c.text) << c.value << " digits " << c.digits;
    }
}

}  // namespace
}  // namespace orrin::js
