#!/bin/sh
# Syntax colouring: a firmware source, its startup code, linker script, device
# tree and build file coloured for the terminal, the machine-readable runs of
# one line, and a standalone HTML page.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/colour"
mkdir -p "$dir"
cd "$dir"

cat > blink.c <<'C'
/*! \brief Toggles the LED every `period` ticks.
 *  \param period ticks between toggles */
#include "board.h"
static volatile unsigned ticks;   // FIXME: wraps after 49 days
void blink(unsigned period) {
    if (ticks % period == 0) { GPIOA->ODR ^= 1u << 5; }
    puts("blink\n");
}
C
cat > startup.S <<'S'
    .syntax unified
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    ldr   r0, =_estack      @ NOTE: set by the linker script
    mov   sp, r0
1:  bl    main
    b     1b
S
cat > board.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K }
SECTIONS {
    .text : { KEEP(*(.isr_vector)) *(.text*) } > FLASH   /* code */
}
LD
cat > board.dts <<'DTS'
/dts-v1/;
/ {
    led0: led@5 { compatible = "gpio-leds"; gpios = <&gpioa 5 0>; };
};
DTS
cat > CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.25)
project(blink C ASM)  # TODO: add the RISC-V board
add_executable(blink blink.c startup.S)
target_link_options(blink PRIVATE "-T${CMAKE_SOURCE_DIR}/board.ld")
CM

run() {
    echo "\$ orrin $*"
    "$ORRIN" "$@"
}
for file in blink.c startup.S board.ld board.dts CMakeLists.txt; do
    run colour "$file" --format ansi
    echo
done

echo "--- the runs of one line, as a program reads them (\"<style> <text>\")"
sed -n 5p blink.c > line.c
run colour line.c --format styles

echo "--- spelling in comments, against a word list"
printf 'toggles\nthe\nled\nevery\nticks\nbetween\nperiod\nwraps\nafter\ndays\nset\nby\nlinker\nscript\n' > words.txt
printf '// Toggels the LED every period\n' > spell.c
run colour spell.c --format styles --dictionary words.txt

run colour blink.c --format html -o blink.html
echo "wrote $dir/blink.html ($(wc -c < blink.html) bytes)"
