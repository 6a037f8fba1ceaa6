#!/bin/sh
# JavaScript: the byte code of a small script, then a real job for a script:
# a Cortex-M firmware carries an image header that a boot loader checks, and
# a script fills in its length and CRC-32 from the linked ELF file.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/script"
mkdir -p "$dir"
cd "$dir"

cat > blink.js <<'JS'
// Toggle a GPIO bit a few times through a target object.
function blink(target, times) {
    var odr = 0x48000014, i;
    for (i = 0; i < times; i++) {
        target.pokeUint32(odr, target.peekUint32(odr) ^ (1 << 5));
    }
    return i;
}
try {
    WScript.Echo("toggled " + blink(TargetInterface, 3) + " times");
} catch (e) {
    WScript.Echo("no target: " + e.message);
}
JS
echo "\$ orrin script --disassemble blink.js"
"$ORRIN" script --disassemble blink.js

cat > app.c <<'C'
struct image_header { unsigned magic, length, crc; };
extern char __image_end[];
__attribute__((section(".header"), used))
const struct image_header header = {0x4F52524E, 0, 0};
volatile unsigned ticks;
unsigned ramp[4] = {10, 20, 40, 80};
int reset_handler(void) { for (;;) ticks += ramp[ticks & 3]; }
C
cat > flash.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
SECTIONS {
    .header : { KEEP(*(.header)) } > FLASH
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    __image_end = LOADADDR(.data) + SIZEOF(.data);
    .bss : { *(.bss*) } > RAM
}
LD
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -nostdlib -nostartfiles -e reset_handler -T flash.ld \
    -o app.elf app.c

cat > stamp.js <<'JS'
// Fills in the image header: the length of everything stored in flash after
// the header, and its CRC-32/BZIP2 (the checksum the target computes), with
// gaps read as erased flash (0xFF).
var input = WScript.Arguments[0], output = WScript.Arguments[1];
var elf = new ElfFile();
elf.load(input);
var header = elf.symbolValue("header");
var start = header + 12, end = elf.symbolValue("__image_end");
var physical = false, erased = 0xFF;
var crc = elf.crc32(start, end - start, physical, erased);
elf.pokeUint32(header + 4, end - start);
elf.pokeUint32(header + 8, crc);
elf.save(output);
function hex(n) { return "0x" + n.toString(16).toUpperCase(); }
WScript.Echo("header at " + hex(header) + ": magic " + hex(elf.peekUint32(header)) +
             ", length " + elf.peekUint32(header + 4) + ", crc " + hex(elf.peekUint32(header + 8)));
JS
echo "\$ orrin script stamp.js app.elf app-stamped.elf"
"$ORRIN" script stamp.js app.elf app-stamped.elf
echo "\$ arm-none-eabi-objdump -s -j .header app-stamped.elf"
arm-none-eabi-objdump -s -j .header app-stamped.elf | tail -n +4
