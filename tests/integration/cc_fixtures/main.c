/*
 * Copies the message into a zeroed buffer, raises the initialised counter to 42, then prints both
 * with a prime lookup and checksum.
 */
#include <stdio.h>
#include "mathlib.h"

static int counter = 40;        /* .data: copied from flash */
static char buffer[32];         /* .bss: zeroed */
static const char message[] = "cc demo";

int main(void) {
    counter += 2;
    for (unsigned i = 0; i < sizeof message - 1; ++i) buffer[i] = message[i];
    printf("%s: counter=%d prime=%u sum=%08x\n", buffer, counter, nth_prime(4),
           checksum((const unsigned char *)buffer, sizeof message - 1));
    return 0;
}
