#!/bin/sh
# The compiler driver over each GNU tool chain and C library: Arm with
# newlib-nano, Arm with the full newlib and RISC-V (RV32) with picolibc
# (Debian packages no newlib for RISC-V). For each: a program that calls no
# library function, linked with the default printf/scanf settings, run on
# QEMU and its result read through the debugger; a floating-point printf, and
# the same through LTO, run on QEMU with semihosting and their output
# checked. Then a failed query of the tool chain shows the tool's own message.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"
trap 'exit 1' INT TERM
CC_DRIVER=$(dirname "$ORRIN")/cc
FIX=$SOURCE_DIR/tests/integration/toolchain_fixtures
CC_FIX=$SOURCE_DIR/tests/integration/cc_fixtures
RV_FIX=$SOURCE_DIR/tests/integration/firmware_fixtures/rv32
ARM="-mcpu=cortex-m3 -mthumb"
RV="-march=rv32imac -mabi=ilp32 --specs=picolibc.specs"

# name  prefix  bare-metal target options  semihosted target options  start-up  memory map
#       printf letters of the program without library calls  of the printf program  library in the link
CHAINS="arm-nano|arm-none-eabi-|$ARM|$ARM --specs=rdimon.specs|$CC_FIX/startup.c|$CC_FIX/memory_map.xml|f|f|-lc_nano
arm-newlib|arm-none-eabi-|$ARM|$ARM --specs=rdimon.specs|$CC_FIX/startup.c|$CC_FIX/memory_map.xml|ll|dll|-lc
rv32-picolibc|riscv64-unknown-elf-|$RV|$RV --oslib=semihost|$RV_FIX/startup.c|$RV_FIX/memory_map.xml|f|f|picolibc"

# cc NAME TARGET-OPTIONS ARGUMENTS...: the driver with the chain's prefix.
cc_run() {
    "$CC_DRIVER" "-toolchain-prefix=$prefix" "-target-options=$1" "$@"
}
# link TARGET LETTERS OUTPUT INPUTS...: a link with the generated script.
link() {
    target=$1 letters=$2 output=$3
    shift 3
    "$CC_DRIVER" "-toolchain-prefix=$prefix" "-target-options=$target" -v "$@" -memorymap "$map" \
        -memorymapmacros FLASH_SIZE=0x40000 -placement "$CC_FIX/placement.xml" \
        -placementmacros "STACK_SIZE=0x800;HEAP_SIZE=0x400" -printf=$letters -scanf= -o "$output" \
        > "$output.log" 2>&1 || { cat "$output.log"; fail "$output: link failed"; }
}
compile() {
    target=$1
    shift
    "$CC_DRIVER" "-toolchain-prefix=$prefix" "-target-options=$target" -c -xc -g "$@" > compile.log 2>&1 ||
        { cat compile.log; fail "compile $*"; }
}
nm_of() { "${prefix}nm" "$@"; }

echo "$CHAINS" | while IFS='|' read -r name prefix bare hosted startup map plain_letters fp_letters library; do
    echo "--- $name"
    mkdir -p $name
    # Without library calls, the default settings: nothing of the formatted
    # I/O is linked, and the program links with no system layer at all.
    compile "$bare" -DBARE_METAL "$startup" -o $name/start-bare.o
    compile "$bare" -Wc,-O1 "$FIX/plain.c" -o $name/plain.o
    link "$bare" $plain_letters $name/plain.elf $name/start-bare.o $name/plain.o
    grep -q -- "$library" $name/plain.elf.log || { cat $name/plain.elf.log; fail "$name: not linked with $library"; }
    if nm_of $name/plain.elf | grep -E ' (_printf_float|_?printf|vfprintf|__d_vfprintf)$'; then
        fail "$name: formatted output linked into a program without it"
    fi
    port=$(free_port)
    case $prefix in
    riscv*) qemu-system-riscv32 -M virt -bios none -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none \
        -serial none > $name/qemu.out 2>&1 & ;;
    *) qemu-system-arm -M lm3s6965evb -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        > $name/qemu.out 2>&1 & ;;
    esac
    qpid=$!
    pids="$pids $qpid"
    # A Cortex-M takes its stack pointer from the downloaded vector table on
    # a reset; the RISC-V start-up sets it itself.
    reset=""
    case $prefix in arm*) reset="-c reset" ;; esac
    "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf $name/plain.elf --set gdb_server_connect_timeout=10 \
        --set gdb_server_reset_command=system_reset -e "download $name/plain.elf" $reset \
        -e "break program_done" -e "continue --timeout 30" -e "print result" > $name/plain.out 2>&1 ||
        { cat $name/plain.out; fail "$name: the debugger run failed"; }
    kill $qpid 2> /dev/null || true
    wait $qpid 2> /dev/null || true
    grep -q "^Stopped at 0x.* in program_done" $name/plain.out || { cat $name/plain.out; fail "$name: no stop"; }
    [ "$(tail -1 $name/plain.out)" = 8571 ] || { cat $name/plain.out; fail "$name: result is not 8571"; }

    # Floating-point printf, plain and through LTO.
    compile "$hosted" "$startup" -o $name/start.o
    compile "$hosted" -Wc,-O1 "$FIX/fp.c" -o $name/fp.o
    link "$hosted" $fp_letters $name/fp.elf $name/start.o $name/fp.o
    compile "$hosted" -Wc,-O2 -Wc,-flto "$startup" -o $name/start-lto.o
    compile "$hosted" -Wc,-O2 -Wc,-flto "$FIX/fp.c" -o $name/fp-lto.o
    link "$hosted" $fp_letters $name/fp-lto.elf $name/start-lto.o $name/fp-lto.o
    [ -f $name/fp-lto.res ] || fail "$name: the LTO link wrote no resolution file"
    for image in fp fp-lto; do
        grep -q -- "$library" $name/$image.elf.log || { cat $name/$image.elf.log; fail "$name/$image: not $library"; }
        out=$(sh "$SOURCE_DIR/scripts/run-semihosted.sh" $name/$image.elf) || fail "$name/$image did not finish"
        [ "$out" = "ratio 2.500 scaled 3.75" ] || fail "$name/$image printed: $out"
    done
done

# A query the tool chain cannot answer fails with what the tool said.
prefix=riscv64-unknown-elf-
map=$RV_FIX/memory_map.xml
compile "$RV" "$FIX/plain.c" -o broken.o
if "$CC_DRIVER" -toolchain-prefix=$prefix "-target-options=$RV --specs=nosuch.specs" broken.o -memorymap $map \
    -memorymapmacros FLASH_SIZE=0x40000 -placement "$CC_FIX/placement.xml" -o broken.elf 2> broken.err; then
    fail "a link with a missing specs file succeeded"
fi
cat broken.err
grep -q "^cc: cannot ask riscv64-unknown-elf-gcc for its library folders:" broken.err || fail "no query failure"
grep -q "cannot read spec file 'nosuch.specs'" broken.err || fail "the tool's own message is not shown"
echo "toolchain_matrix_test: ok"
