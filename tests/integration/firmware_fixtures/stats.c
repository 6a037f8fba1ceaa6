/* Pseudo-random samples in [-1024, 1023] from a linear congruential
   generator, and their count, extremes, sum and a rotate-and-xor checksum. */
#include "stats.h"

void fill_samples(int *out, unsigned count, unsigned seed) {
    unsigned x = seed;
    for (unsigned i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (int)((x >> 16) & 0x7FF) - 1024;
    }
}

/* One step of the checksum: rotate left by five bits, then mix the sample in. */
__attribute__((noinline)) static unsigned checksum_step(unsigned checksum, int v) {
    return (checksum << 5 | checksum >> 27) ^ (unsigned)v;
}

void summarise(const int *samples, unsigned count, struct summary *result) {
    result->count = count;
    result->minimum = samples[0];
    result->maximum = samples[0];
    result->total = 0;
    result->checksum = 0;
    for (unsigned i = 0; i < count; ++i) {
        int v = samples[i];
        if (v < result->minimum) result->minimum = v;
        if (v > result->maximum) result->maximum = v;
        result->total += v;
        result->checksum = checksum_step(result->checksum, v);
    }
}

/* Never called: the whole-program link drops it. */
unsigned unused_scale(unsigned x) { return x * 2654435761u; }
