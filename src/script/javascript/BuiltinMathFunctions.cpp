/*
 * Implements the numeric helpers behind the Math object: half-up rounding, max and min that
 * respect NaN and signed zeros, and a four-word random generator. Both constructors expand one
 * 64-bit seed into the state with splitMix; the default one draws that seed from
 * std::random_device. next() computes its result from state_[1] before stepping the state, and
 * nextDouble() scales that result into a double.
 */
#include "script/javascript/BuiltinMathFunctions.h"

#include <cmath>
#include <random>

namespace orrin::js {

double roundHalfUp(double x) {
    // From 2^52 on every double is an integer; x + 0.5 would round there.
    if (!std::isfinite(x) || x == 0 || std::fabs(x) >= 4503599627370496.0) return x;
    // Example: x = 0.49999999999999994. Here x + 0.5 would round up to 1, but floor gives 0 and
    // the remainder is below 0.5, so the result is 0. For x = -0.2, floor gives -1 and the
    // remainder is 0.8, so r becomes 0, which the next line returns as -0.
    double r = std::floor(x);
    if (x - r >= 0.5) r += 1;  // exact: x and r are within 1 of each other
    return (r == 0 && x < 0) ? -0.0 : r;
}

double maxOfTwo(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    if (a == 0 && b == 0) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

double minOfTwo(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    if (a == 0 && b == 0) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

namespace {

uint64_t splitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t entropySeed() {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
}

uint64_t rotateLeft(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

RandomGenerator::RandomGenerator() : RandomGenerator(entropySeed()) {}

RandomGenerator::RandomGenerator(uint64_t seed) {
    for (uint64_t& word : state_) word = splitMix(seed);
}

uint64_t RandomGenerator::next() {
    uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
    uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotateLeft(state_[3], 45);
    return result;
}

double RandomGenerator::nextDouble() {
    // Keeps the top 53 bits. The largest such value, 2^53 - 1, times 2^-53 still stays below 1.
    return double(next() >> 11) * 0x1.0p-53;
}

}  // namespace orrin::js
