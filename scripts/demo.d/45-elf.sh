#!/bin/sh
# ELF files: builds a small Cortex-M firmware in C++ whose initialised data is
# stored in flash and copied to RAM, then shows its headers, sections and
# demangled symbols with `orrin elf`, next to what arm-none-eabi-nm says.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/elf"
mkdir -p "$dir"
cd "$dir"

cat > motor.cpp <<'CPP'
namespace motor {
struct Drive {
    int speed;
    int start(int rpm) { speed = rpm; return rpm * 2; }
};
}
volatile unsigned ticks;
unsigned ramp[16] = {10, 20, 40, 80};
extern "C" int reset_handler(void) {
    motor::Drive drive;
    for (;;) ticks += drive.start(int(ramp[ticks & 15]));
}
CPP
cat > flash.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
SECTIONS {
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    .bss : { *(.bss*) } > RAM
}
LD
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -nostdlib -nostartfiles -fno-exceptions -fno-rtti \
    -e reset_handler -T flash.ld -o motor.elf motor.cpp

run() {
    echo "\$ orrin $*"
    "$ORRIN" "$@"
}
run elf header motor.elf
run elf programs motor.elf
echo "(the second PT_LOAD runs at 0x20000000 but is stored in flash: its PhysAddr)"
run elf sections motor.elf
run elf symbols --demangle motor.elf
echo "\$ arm-none-eabi-nm -C motor.elf"
arm-none-eabi-nm -C motor.elf
