/* Declares the fixture library's prime lookup, checksum and spare helper. */
unsigned nth_prime(unsigned n);
unsigned checksum(const unsigned char* data, unsigned length);
unsigned unused_helper(unsigned x);
