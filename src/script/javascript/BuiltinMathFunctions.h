// The numeric rules of the Math object that the C library does not give
// directly: rounding half up, max/min with NaN and signed zeros, and the
// random number generator.
#pragma once

#include <cstdint>

namespace orrin::js {

// Rounds to the nearest integer, halves towards +Infinity; -0.5 <= x < 0
// gives -0.
double roundHalfUp(double x);
// ECMA max/min of two numbers: NaN wins, +0 is above -0.
double maxOfTwo(double a, double b);
double minOfTwo(double a, double b);

// xoshiro256** seeded once from the operating system's entropy source:
// fast, and every context gets its own sequence.
class RandomGenerator {
public:
    RandomGenerator();
    explicit RandomGenerator(uint64_t seed);
    // Uniform in [0, 1) with 53 random bits.
    double nextDouble();

private:
    uint64_t next();
    uint64_t state_[4];
};

}  // namespace orrin::js
