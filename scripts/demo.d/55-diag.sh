#!/bin/sh
# Compiler output turned into diagnostic records by `orrin diag`.
set -eu
cd "$DEMO_DIR"
cat > blink.c <<'SRC'
#include <stdint.h>
void delay(uint32_t n) { while (n--) __asm__("nop"); }
int main(void)
{
    int unused;
    delay(1000)
    return 0;
}
SRC
echo "\$ arm-none-eabi-gcc -c -Wall blink.c 2>&1 | orrin diag"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -c -Wall blink.c -o blink.o 2>&1 | "$ORRIN" diag || true
