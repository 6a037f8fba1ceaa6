/* A small library: checksums and a table lookup the program links against. */
#include "mathlib.h"

static const unsigned primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29};

unsigned nth_prime(unsigned n) { return n < sizeof primes / sizeof primes[0] ? primes[n] : 0; }

unsigned checksum(const unsigned char *data, unsigned length) {
    unsigned sum = 0;
    for (unsigned i = 0; i < length; ++i) sum = (sum << 1 | sum >> 31) ^ data[i];
    return sum;
}

/* Never called: a whole-program link drops it. */
unsigned unused_helper(unsigned x) { return x * 2654435761u; }
