/*
 * Unit tests for the Math helpers. They cover rounding around halves, signed zeros and the 2^52
 * boundary, max and min with NaN and signed zeros, and the random generator's range, spread and
 * seeding.
 */
#include "script/javascript/BuiltinMathFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace orrin::js {
namespace {

TEST(MathFunctionsTest, RoundGoesHalfUpAndKeepsTheSignOfZero) {
    struct Case {
        double x, rounded;
    } cases[] = {
        {2.5, 3},
        {-2.5, -2},
        {-2.6, -3},
        {0.49999999999999994, 0},
        {4503599627370497.0, 4503599627370497.0},  // 2^52 + 1 is already whole
        {-4503599627370497.0, -4503599627370497.0},
        {1.5, 2},
        {INFINITY, INFINITY},
    };
    for (const Case& c : cases) EXPECT_EQ(roundHalfUp(c.x), c.rounded) << c.x;
    // EXPECT_EQ alone cannot see the sign, since -0 == 0, so the signbit check confirms that each
    // of these rounds to -0.
    for (double x : {-0.5, -0.2, -0.0}) {
        EXPECT_EQ(roundHalfUp(x), 0) << x;
        EXPECT_TRUE(std::signbit(roundHalfUp(x))) << x;
    }
    EXPECT_FALSE(std::signbit(roundHalfUp(0.2)));
    EXPECT_TRUE(std::isnan(roundHalfUp(NAN)));
}

TEST(MathFunctionsTest, MaxAndMinTreatNaNAndSignedZeros) {
    EXPECT_TRUE(std::isnan(maxOfTwo(NAN, 1)));
    EXPECT_TRUE(std::isnan(minOfTwo(1, NAN)));
    EXPECT_FALSE(std::signbit(maxOfTwo(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(maxOfTwo(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(minOfTwo(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(minOfTwo(-0.0, 0.0)));
    EXPECT_EQ(maxOfTwo(-INFINITY, 3), 3);
    EXPECT_EQ(minOfTwo(INFINITY, 3), 3);
}

TEST(MathFunctionsTest, RandomNumbersStayInRangeAndDifferBetweenGenerators) {
    RandomGenerator a, b;
    std::set<double> seen;
    double sum = 0;
    for (int i = 0; i < 10000; ++i) {
        double x = a.nextDouble();
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 1);
        seen.insert(x);
        sum += x;
    }
    // All 10000 draws are distinct, and their mean lies within 0.02 of 0.5.
    EXPECT_EQ(seen.size(), 10000u);
    EXPECT_NEAR(sum / 10000, 0.5, 0.02);
    // Two entropy-seeded generators should start differently, while two generators with equal
    // seeds give equal output.
    EXPECT_NE(a.nextDouble(), b.nextDouble());
    RandomGenerator c(42), d(42);
    EXPECT_EQ(c.nextDouble(), d.nextDouble());
}

}  // namespace
}  // namespace orrin::js
