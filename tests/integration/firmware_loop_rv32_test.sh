#!/bin/sh
# The firmware loop on RISC-V: the same solution of a library and a program,
# built by orrin build for an RV32 core (riscv64-unknown-elf-gcc with
# picolibc) in a plain and an LTO configuration, with its generated linker
# script and memory use; the objects' relocations named for RISC-V; the image
# converted to Intel HEX, downloaded through the GDB client into
# qemu-system-riscv32 -M virt started halted, verified, run to a breakpoint
# (the 2-byte kind on a compressed instruction), the summary struct and
# samples printed through the debugging information and checked against what
# the program computes, a step, and the run to the end with the program's
# semihosted output. QEMU is stopped by its process id on every way out.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"
trap 'exit 1' INT TERM
FIX="$SOURCE_DIR/tests/integration/firmware_fixtures"
CC_FIX="$SOURCE_DIR/tests/integration/cc_fixtures"

mkdir -p stats app
cp "$FIX/rv32/firmware.xml" .
cp "$FIX/stats.c" "$FIX/stats.h" stats/
cp "$FIX/main.c" "$FIX/rv32/startup.c" "$FIX/rv32/memory_map.xml" "$CC_FIX/placement.xml" app/
. "$FIX/expected.sh"

for config in Debug LTO; do
    echo "--- orrin build ($config)"
    "$ORRIN" build firmware.xml --config $config --verbose > build-$config.out 2>&1 \
        || { cat build-$config.out; fail "$config build failed"; }
    cat build-$config.out
    out=app/Output/$config/Exe
    [ -f $out/firmware.elf ] || fail "$config: no program image"
    grep -q "FLASH (rx) *: *ORIGIN = 0x80000000, *LENGTH = 0x0*40000" $out/firmware.ld ||
        { cat $out/firmware.ld; fail "$config: FLASH region"; }
    grep -q "^ *FLASH: [0-9.]* [KM]\{0,1\}i\{0,1\}B of 256 KiB ([0-9.]*%)$" build-$config.out \
        || fail "$config: no FLASH use in the summary"
    grep -q "^ *SRAM: [0-9.]* [KM]\{0,1\}i\{0,1\}B of 64 KiB ([0-9.]*%)$" build-$config.out \
        || fail "$config: no SRAM use in the summary"
    "$ORRIN" elf header $out/firmware.elf | grep -qx "RISC-V flags: RVC, soft-float ABI" || fail "$config: header flags"
done
[ -f app/Output/LTO/Exe/firmware.res ] || fail "the LTO link wrote no resolution file"
"$ORRIN" elf symbols app/Output/LTO/Exe/firmware.elf --name 'unused_scale' > lto-syms.out || true
if grep -q unused_scale lto-syms.out; then fail "the LTO image keeps unused_scale"; fi

# The relocations of an object, named as binutils names them.
object=$(ls app/Output/firmware\ Debug/Obj/main.o)
"$ORRIN" elf relocations "$object" > relocs.out || fail "elf relocations"
riscv64-unknown-elf-readelf -rW "$object" | awk '/^[0-9a-f]+ +[0-9a-f]+ R_RISCV_/ { print $1, $3 }' > theirs.relocs
awk '/^[0-9a-f]+ +[0-9a-f]+ R_RISCV_/ { print $1, $3 }' relocs.out > ours.relocs
[ -s theirs.relocs ] || fail "readelf lists no relocations"
diff theirs.relocs ours.relocs || fail "relocation kinds differ from readelf's"

start_qemu() {
    port=$(free_port)
    qemu-system-riscv32 -M virt -bios none -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        -semihosting-config enable=on,target=gdb > qemu-$1.out 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}
for config in Debug LTO; do
    name=$(echo $config | tr A-Z a-z)
    elf=app/Output/$config/Exe/firmware.elf
    echo "--- $name: Intel HEX, download, verify, breakpoint, print, step, continue"
    "$ORRIN" load convert "$elf" $name.hex > /dev/null || fail "$name: load convert"
    start_qemu $name
    # After the download of the ELF file the program counter is at its entry point.
    "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
        --set gdb_server_log_file=$name.log -e "download $elf" -e "verify $name.hex" -e "reg pc" \
        -e "break report" -e "continue --timeout 30" -e "print result.checksum" -e "print result.total" \
        -e "print result.minimum" -e "print samples[5]" -e "print samples[23]" -e "print result" -e step \
        -e "reg pc" -e "continue --timeout 30" > loop-$name.out 2>&1 || { cat loop-$name.out; fail "$name: the loop failed"; }
    stop_qemu
    cat loop-$name.out
    grep -q "^Download successful" loop-$name.out || fail "$name: no download"
    grep -q "^Verify successful" loop-$name.out || fail "$name: no verify"
    entry=$(riscv64-unknown-elf-readelf -h "$elf" | awk '/Entry point/ { print $4 }')
    grep -qx "pc $(printf 0x%08x $((entry)))" loop-$name.out || fail "$name: the download did not start at $entry"
    check_loop $name
    # The breakpoint's kind is the length of the instruction it replaces.
    at=$(sed -n 's/^Breakpoint at 0x0*\([0-9a-f]*\) in report.*/\1/p' loop-$name.out)
    length=$(riscv64-unknown-elf-objdump -d "$elf" |
        awk -v at="$at:" '$1 == at { print length($2) / 2; exit }')
    grep -q "Z0,$at,$length" $name.log || { grep "Z0" $name.log; fail "$name: breakpoint kind is not $length"; }
done
echo "firmware_loop_rv32_test: ok"
