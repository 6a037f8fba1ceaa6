/* The firmware: fills a sample buffer, summarises it through the library and
   reports the summary over semihosting. report() is where the debugger stops. */
#include <stdio.h>
#include "stats.h"

#define SAMPLE_COUNT 24

int samples[SAMPLE_COUNT];
struct summary result;

__attribute__((noinline)) void report(const struct summary *s) {
    printf("firmware: count=%u min=%d max=%d total=%d checksum=%08x\n", s->count, s->minimum,
           s->maximum, s->total, s->checksum);
}

int main(void) {
    fill_samples(samples, SAMPLE_COUNT, 2026);
    summarise(samples, SAMPLE_COUNT, &result);
    report(&result);
    return 0;
}
