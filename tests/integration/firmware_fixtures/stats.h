/* Sample generation and statistics: the library the firmware links against. */
#ifndef STATS_H
#define STATS_H

struct summary {
    unsigned count;
    int minimum;
    int maximum;
    int total;
    unsigned checksum;
};

void fill_samples(int* out, unsigned count, unsigned seed);
void summarise(const int* samples, unsigned count, struct summary* result);

#endif
