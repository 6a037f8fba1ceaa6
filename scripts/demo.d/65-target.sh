#!/bin/sh
# Targets: a simulated loader board on a TCP port, a firmware built with the
# Arm tool chain downloaded, verified and read back, and a connect script.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/target"
mkdir -p "$dir"
cd "$dir"

cat > app.c <<'C'
const unsigned gamma_table[256] = {0, 1, 2, 3, 5, 7, 9, 12, 15, 18, 22, 26, 31, 36, 42, 48};
volatile unsigned level;
int reset_handler(void) { for (;;) level = gamma_table[level & 255]; }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -nostdlib -nostartfiles -e reset_handler \
    -Wl,-Ttext=0x08000000 -o app.elf app.c
arm-none-eabi-objcopy -O ihex app.elf app.hex

echo "\$ orrin loader-sim --tcp 127.0.0.1:0 --memory flash:0x08000000:128K:2K --memory ram:0x20000000:16K &"
"$ORRIN" loader-sim --tcp 127.0.0.1:0 --memory flash:0x08000000:128K:2K --memory ram:0x20000000:16K > sim.out &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
while [ ! -s sim.out ]; do sleep 0.1; done
cat sim.out
target="loader-tcp:$(sed -n 's/^listening on //p' sim.out)"

echo "\$ orrin target --target $target -e info -e 'download app.elf' -e 'verify app.hex' -e 'peek 0x08000000 32'"
"$ORRIN" target --target "$target" -e info -e "download app.elf" -e "verify app.hex" -e "peek 0x08000000 32"

cat > connect.js <<'JS'
// A connect script: check the vector table, then leave a marker in RAM.
var sp = TargetInterface.peekUint32(0x08000000);
TargetInterface.message("first word " + sp.toString(16) + ", CRC of 1 KiB " +
                        TargetInterface.crc32(0x08000000, 1024).toString(16));
TargetInterface.pokeMultUint32(0x20000000, [0x4F52524E, 1]);
WScript.Echo("marker " + TargetInterface.peekMultUint32(0x20000000, 2).join(", "));
JS
echo "\$ orrin script --target $target connect.js"
"$ORRIN" script --target "$target" connect.js

echo "\$ orrin target --target $target -e 'poke 0x08000000 0'   # flash not erased"
"$ORRIN" target --target "$target" -e "poke 0x08000000 0" || true

echo "\$ orrin target --target jtag-sim -e info"
"$ORRIN" target --target jtag-sim -e info
