#!/bin/sh
# The compiler driver against the real GNU Arm tool chain: a program built
# from a memory map and a section placement (sections checked with orrin elf,
# run in QEMU), every load-file format read back, the LTO link through
# mkresolution against gcc's own plug-in link, the failure paths, and
# compiles through a local distccd.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
CC_DRIVER=${CC_DRIVER:-$(dirname "$ORRIN")/cc}
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() { echo "FAIL: $*" >&2; exit 1; }
TARGET="-target-options=-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"
MAP="-memorymap $FIX/memory_map.xml -memorymapmacros FLASH_SIZE=0x40000"
PLACE="-placement $FIX/placement.xml -placementmacros STACK_SIZE=0x800;HEAP_SIZE=0x400"
EXPECTED="cc demo: counter=42 prime=11 sum=000014a1"

# Runs an image in QEMU (semihosting) with a time-out; prints its output.
run_qemu() {
    sh "$SOURCE_DIR/scripts/run-semihosted.sh" "$1" || fail "QEMU did not finish running $1"
}

build() {  # build DIR EXTRA-COMPILE-OPTION...
    dir=$1; shift
    mkdir -p "$dir"
    for f in startup main mathlib; do
        "$CC_DRIVER" "$TARGET" -c -xc -g -I"$FIX" -Wc,-O2 "$@" -depend "$dir/$f.d" "$FIX/$f.c" -o "$dir/$f.o"
    done
    "$CC_DRIVER" "$TARGET" -ar -o "$dir/libmath.a" "$dir/mathlib.o"
    printf '%s\n' "$dir/startup.o" "$dir/main.o" "$dir/libmath.a" > "$dir/prog.ind"
}

echo "--- plain build from a memory map and a section placement"
build plain
grep -q "mathlib.h" plain/main.d || fail "dependency file lacks the header"
"$CC_DRIVER" "$TARGET" -v -inputfiles plain/prog.ind $MAP $PLACE -printf=i -scanf=i -M -Fhex -o plain/prog.elf > link.out
cat link.out
[ -f plain/prog.ld ] || fail "generated linker script not kept beside the output"
[ -f plain/prog.map ] || fail "no map file"
grep -Eq '^FLASH: [0-9.]+ KiB of 256 KiB \([0-9.]+%\)$' link.out || fail "no FLASH summary"
grep -Eq '^SRAM: [0-9.]+ KiB of 64 KiB \([0-9.]+%\)$' link.out || fail "no SRAM summary"
grep -q 'Peripherals' link.out && fail "an unused region is summarised"
"$ORRIN" elf sections plain/prog.elf > sections.txt
cat sections.txt
# Section, address, then the order the placement gives.
for expect in ".vectors 00000000" ".data 20000000"; do
    set -- $expect
    grep -Eq "\\$1 +PROGBITS +$2" sections.txt || fail "$1 not at $2"
done
grep -Eq '\.bss +NOBITS +2000' sections.txt || fail ".bss not in SRAM"
grep -Eq '\.stack +NOBITS +2000' sections.txt || fail ".stack not in SRAM"
sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p' sections.txt | grep -E '^\.(vectors|text|rodata|data|bss|heap|stack)$' | tr '\n' ' ' > order.txt
[ "$(cat order.txt)" = ".vectors .text .rodata .data .bss .heap .stack " ] || fail "section order: $(cat order.txt)"
# .data is loaded from flash: its load address follows the read-only sections.
"$ORRIN" elf programs plain/prog.elf | grep -Eq 'LOAD +0x[0-9a-f]+ 0x20000000 0x0000[0-9a-f]{4}' \
    || fail ".data has no load address in FLASH"
out=$(run_qemu plain/prog.elf)
[ "$out" = "$EXPECTED" ] || fail "plain program printed: $out"

echo "--- every load-file format read back"
ref=""
mkdir -p fmt
for fmt in hex srec bin txt lst tek; do
    "$CC_DRIVER" "$TARGET" -inputfiles plain/prog.ind $MAP $PLACE -F$fmt -o fmt/prog.elf > /dev/null
    [ -s "fmt/prog.$fmt" ] || fail "no fmt/prog.$fmt"
    [ "$fmt" = tek ] && continue  # written only; there is no Tektronix reader
    case $fmt in bin) type="--type bin";; *) type="";; esac
    # shellcheck disable=SC2086
    bytes=$("$ORRIN" load info "fmt/prog.$fmt" $type | sed -n 's/^Sections: .*(\([0-9]*\) bytes)$/\1/p')
    [ -n "$bytes" ] || fail "orrin load info cannot read fmt/prog.$fmt"
    [ -z "$ref" ] && ref=$bytes
    [ "$bytes" = "$ref" ] || fail "$fmt holds $bytes bytes, hex holds $ref"
done

echo "--- LTO through mkresolution against gcc's plug-in link"
build lto -Wc,-flto
"$CC_DRIVER" "$TARGET" -inputfiles lto/prog.ind $MAP $PLACE -printf=i -scanf=i -o lto/prog.elf
[ -f lto/prog.res ] || fail "no resolution file"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb --specs=rdimon.specs --specs=nano.specs -O2 -flto -flto-partition=none \
    -nostartfiles -T lto/prog.ld "$(arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name=crti.o)" \
    "$(arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name=crtbegin.o)" lto/startup.o lto/main.o lto/libmath.a \
    "$(arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name=crtend.o)" \
    "$(arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name=crtn.o)" -o lto/plugin.elf
symbols() { arm-none-eabi-nm "$1" | awk '$2 ~ /^[TtDdBbRr]$/ {print $2, $3}' | sed 's/\.lto_priv\.[0-9]*$//' | sort; }
symbols lto/prog.elf > lto/ours.sym
symbols lto/plugin.elf > lto/plugin.sym
diff lto/plugin.sym lto/ours.sym || fail "symbols differ from the plug-in link"
grep -q ' unused_helper$' lto/ours.sym && fail "the LTO link kept unused_helper"
out=$(run_qemu lto/prog.elf)
[ "$out" = "$EXPECTED" ] || fail "LTO program printed: $out"
out=$(run_qemu lto/plugin.elf)
[ "$out" = "$EXPECTED" ] || fail "plug-in program printed: $out"

echo "--- failures"
expect_failure() {  # expect_failure MESSAGE-PATTERN COMMAND...
    pattern=$1; shift
    if "$@" > fail.out 2>&1; then fail "succeeded: $*"; fi
    grep -q -- "$pattern" fail.out || { cat fail.out; fail "no '$pattern' from: $*"; }
}
expect_failure "cc: unknown option -frobnicate" "$CC_DRIVER" -frobnicate -c x.c
expect_failure "cc: nonexistent-gcc not found: install the GNU tool chain or set" \
    "$CC_DRIVER" -toolchain-prefix=nonexistent- -c -xc "$FIX/main.c" -o x.o
cat > bad_place.xml <<'XML'
<Root><MemorySegment name="CCM"><ProgramSection name=".fast" load="Yes"/></MemorySegment></Root>
XML
expect_failure "bad_place.xml: the section placement names memory segment 'CCM'" \
    "$CC_DRIVER" "$TARGET" -inputfiles plain/prog.ind $MAP -placement bad_place.xml -o bad/prog.elf
mkdir -p small
expect_failure "region .FLASH' overflowed" \
    "$CC_DRIVER" "$TARGET" -inputfiles plain/prog.ind -memorymap "$FIX/memory_map.xml" -memorymapmacros FLASH_SIZE=0x400 \
    $PLACE -o small/prog.elf
[ -e small/prog.elf ] && fail "an overflowing link left an image"
# A missing input in an IR link: the resolution tool's message, no image.
printf '%s\n' lto/startup.o lto/main.o missing.o > lto/broken.ind
cp lto/prog.elf lto/broken.elf
expect_failure "cannot open missing.o" "$CC_DRIVER" "$TARGET" -inputfiles lto/broken.ind $MAP $PLACE -o lto/broken.elf
[ -e lto/broken.elf ] && fail "a failed IR link left an image"

echo "--- distributed compiles through distccd on 127.0.0.1"
port=$((20000 + $$ % 20000))
mkdir -p "$WORK_DIR/distcc"
distccd --no-detach --daemon --listen 127.0.0.1 --allow 127.0.0.1 --port "$port" --log-stderr --log-level info \
    --user nobody 2> "$WORK_DIR/distccd.log" &
dpid=$!
trap 'kill "$dpid" 2>/dev/null || true' EXIT
sleep 1
objdump_all() { arm-none-eabi-objdump -d -r -s "$1" | tail -n +3; arm-none-eabi-nm "$1"; }
mkdir -p dist
for f in main mathlib; do
    "$CC_DRIVER" "$TARGET" -c -xc -I"$FIX" -Wc,-O2 "$FIX/$f.c" -o "dist/$f.local.o"
    DISTCC_HOSTS="127.0.0.1:$port/1" DISTCC_FALLBACK=0 DISTCC_DIR="$WORK_DIR/distcc" \
        "$CC_DRIVER" "$TARGET" -c -xc -I"$FIX" -Wc,-O2 "$FIX/$f.c" -o "dist/$f.o"
    # The remote compiler sees preprocessed text, so only the file-name symbol
    # may differ: compare code, relocations, section bytes and symbols.
    objdump_all "dist/$f.local.o" > "dist/$f.local.txt"
    objdump_all "dist/$f.o" > "dist/$f.txt"
    cmp "dist/$f.local.txt" "dist/$f.txt" || fail "$f.o from distcc differs from the local one"
done
kill "$dpid"
wait "$dpid" 2>/dev/null || true
trap - EXIT
grep -q "COMPILE_OK" distccd.log || { cat distccd.log; fail "distccd compiled nothing"; }
echo "cc_test: ok"
