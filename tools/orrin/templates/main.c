/* @NAME@: a first program. main() fills a table of squares and adds it up;
   report() prints the result over semihosting and is where the debugger
   stops first. */
#include <stdio.h>

#define COUNT 10

struct result {
    unsigned count;
    int sum;
};

int squares[COUNT];
struct result result;

__attribute__((noinline)) void report(const struct result *r) {
    printf("@NAME@: the first %u squares add up to %d\n", r->count, r->sum);
}

int main(void) {
    for (int i = 0; i < COUNT; ++i) squares[i] = (i + 1) * (i + 1);
    result.count = COUNT;
    for (int i = 0; i < COUNT; ++i) result.sum += squares[i];
    report(&result);
    return 0;
}
