/* Floating-point printf, written over semihosting. */
#include <stdio.h>

volatile double ratio = 2.5;

int main(void) {
    printf("ratio %.3f scaled %.2f\n", ratio, ratio * 1.5);
    return 0;
}
