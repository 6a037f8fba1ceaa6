#!/bin/sh
# The compiler driver: a small program for the Cortex-M3 of QEMU's
# lm3s6965evb (start-up and vector table, a library, printf through
# semihosting) compiled, archived and linked from a memory map and a section
# placement with `cc`, then the same with link-time optimisation through
# mkresolution; each image runs in QEMU.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
CC_DRIVER=$(dirname "$ORRIN")/cc
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
dir="$DEMO_DIR/cc"
mkdir -p "$dir"
cd "$dir"
TARGET="-target-options=-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"

run_qemu() {
    qemu-system-arm -M lm3s6965evb -semihosting -nographic -monitor none -serial none -kernel "$1" \
        > "$1.out" 2> /dev/null &
    qpid=$!
    n=0
    while kill -0 "$qpid" 2> /dev/null && [ "$n" -lt 100 ]; do
        n=$((n + 1))
        sleep 0.1
    done
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    echo "\$ qemu-system-arm -M lm3s6965evb -semihosting -nographic -kernel $1"
    cat "$1.out"
}

for variant in plain lto; do
    extra=""
    [ "$variant" = lto ] && extra="-Wc,-flto"
    mkdir -p "$variant"
    echo "--- $variant build"
    for f in startup main mathlib; do
        # shellcheck disable=SC2086
        "$CC_DRIVER" "$TARGET" -c -xc -g -I"$FIX" -Wc,-O2 $extra -depend "$variant/$f.d" "$FIX/$f.c" -o "$variant/$f.o"
    done
    "$CC_DRIVER" "$TARGET" -ar -o "$variant/libmath.a" "$variant/mathlib.o"
    printf '%s\n' "$variant/startup.o" "$variant/main.o" "$variant/libmath.a" > "$variant/prog.ind"
    echo "\$ cc -inputfiles $variant/prog.ind -memorymap memory_map.xml -placement placement.xml -printf=i -scanf=i -Fhex -o $variant/prog.elf"
    "$CC_DRIVER" "$TARGET" -inputfiles "$variant/prog.ind" -memorymap "$FIX/memory_map.xml" \
        -memorymapmacros FLASH_SIZE=0x40000 -placement "$FIX/placement.xml" \
        -placementmacros "STACK_SIZE=0x800;HEAP_SIZE=0x400" -printf=i -scanf=i -Fhex -o "$variant/prog.elf"
    run_qemu "$variant/prog.elf"
done
echo "\$ head -12 plain/prog.ld"
head -12 plain/prog.ld
echo "\$ orrin load info plain/prog.hex"
"$ORRIN" load info plain/prog.hex
