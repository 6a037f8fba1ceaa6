#!/bin/sh
# Program images: builds a small Cortex-M3 firmware, lets arm-none-eabi-objcopy
# write it as Intel HEX, then inspects and converts it with `orrin load` and
# has srec_cat and objcopy confirm that the converted images hold the same bytes.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/load"
mkdir -p "$dir"
cd "$dir"

cat > blink.c <<'C'
volatile unsigned ticks;
unsigned pattern[64] = {0x11, 0x22, 0x33, 0x44};
const char message[] = "blinking";
int reset_handler(void) {
    for (;;) ticks += pattern[ticks & 63] + message[ticks & 7];
}
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -nostdlib -nostartfiles -e reset_handler \
    -Wl,-Ttext=0x08000000 -Wl,--section-start=.data=0x08001000 -o blink.elf blink.c
arm-none-eabi-objcopy -O ihex blink.elf blink.hex

run() {
    echo "\$ orrin $*"
    "$ORRIN" "$@"
}
run load info blink.hex
run load info blink.hex --json
run load convert blink.hex blink.srec
head -3 blink.srec
echo "..."
run load convert blink.hex blink.txt
run load convert blink.hex blink.tek
run load convert blink.hex blink-flat.lst --contiguous --fill 0xFF
run load info blink-flat.lst

echo "--- peers read our images back"
srec_cmp blink.srec -motorola blink.hex -intel 2> /dev/null && echo "srec_cat: blink.srec holds the same bytes as blink.hex"
srec_cmp blink.tek -tektronix-extended blink.hex -intel 2> /dev/null && echo "srec_cat: blink.tek holds the same bytes as blink.hex"
arm-none-eabi-objcopy -I srec -O binary blink.srec from-srec.bin
arm-none-eabi-objcopy -O binary blink.elf from-elf.bin
cmp from-srec.bin from-elf.bin && echo "objcopy: blink.srec gives the same flash image as blink.elf"

echo "--- a damaged file is reported with its line"
awk 'NR == 3 { d = substr($0, 10, 2); $0 = substr($0, 1, 9) (d == "00" ? "01" : "00") substr($0, 12) } { print }' \
    blink.hex > damaged.hex
run load info damaged.hex || true
