#!/bin/sh
# The firmware loop end to end on QEMU's Cortex-M3 board: a solution of a
# library and a program (memory map, section placement) built by orrin build in
# a plain and an LTO configuration; the generated linker script and memory use
# checked; the image converted to Intel HEX, downloaded through the GDB client
# into QEMU started halted, verified, run to a breakpoint after the program has
# computed its summary; a struct member and array elements read through the
# debugging information equal what the program computes; a step, then the run
# to the end with the program's semihosted output. QEMU is stopped by its
# process id on every way out.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"
# Interrupted or terminated: leave through exit, so the cleanup stops QEMU.
trap 'exit 1' INT TERM
FIX="$SOURCE_DIR/tests/integration/firmware_fixtures"
CC_FIX="$SOURCE_DIR/tests/integration/cc_fixtures"

mkdir -p stats app
cp "$FIX/firmware.xml" .
cp "$FIX/stats.c" "$FIX/stats.h" stats/
cp "$FIX/main.c" "$CC_FIX/startup.c" "$CC_FIX/memory_map.xml" "$CC_FIX/placement.xml" app/

. "$FIX/expected.sh"

for config in Debug LTO; do
    echo "--- orrin build ($config)"
    # --verbose shows the tools' output, the driver's memory-use summary with it.
    "$ORRIN" build firmware.xml --config $config --verbose > build-$config.out 2>&1 \
        || { cat build-$config.out; fail "$config build failed"; }
    cat build-$config.out
    out=app/Output/$config/Exe
    [ -f stats/Output/$config/Exe/stats.a ] || fail "$config: no library archive"
    [ -f $out/firmware.elf ] || fail "$config: no program image"
    # The linker script generated from the memory map and the placement.
    ld=$out/firmware.ld
    [ -f $ld ] || fail "$config: no generated linker script"
    grep -q "FLASH (rx) *: *ORIGIN = 0x0*0*, *LENGTH = 0x0*40000" $ld || { cat $ld; fail "$config: FLASH region"; }
    grep -q "SRAM (rwx) *: *ORIGIN = 0x20000000, *LENGTH = 0x0*10000" $ld || { cat $ld; fail "$config: SRAM region"; }
    sed -n '/^ *\.data :/,/^ *}/p' $ld | grep -q "} > SRAM AT > FLASH" || { cat $ld; fail "$config: .data not loaded from FLASH"; }
    grep -q "__stack_top" $ld || fail "$config: no end symbol of the stack"
    # The memory-use summary of each region the placement uses.
    grep -q "^ *FLASH: [0-9.]* [KM]\{0,1\}i\{0,1\}B of 256 KiB ([0-9.]*%)$" build-$config.out \
        || fail "$config: no FLASH use in the summary"
    grep -q "^ *SRAM: [0-9.]* [KM]\{0,1\}i\{0,1\}B of 64 KiB ([0-9.]*%)$" build-$config.out \
        || fail "$config: no SRAM use in the summary"
    "$ORRIN" elf size $out/firmware.elf > size-$config.out || fail "$config: elf size"
    cat size-$config.out
    # The FLASH figure is the image's code, constants and initial data.
    awk -v used="$(grep -m1 '^ *FLASH: ' build-$config.out | awk '{ print $2 " " $3 }')" '
        NR == 2 { kib = ($1 + $2) / 1024; split(used, u, " ")
                  n = u[1]; if (u[2] == "B") n /= 1024; else if (u[2] == "MiB") n *= 1024
                  if (n < kib - 0.06 || n > kib + 0.06) { print "FLASH " used " but text+data " kib " KiB"; exit 1 } }' \
        size-$config.out || fail "$config: the memory-use summary does not match the image"
done
# The LTO link went through the resolution file and dropped the unused
# library function; report() is left as a local clone of itself.
[ -f app/Output/LTO/Exe/firmware.res ] || fail "the LTO link wrote no resolution file"
"$ORRIN" elf symbols app/Output/Debug/Exe/firmware.elf --name 'unused_scale' | grep -q unused_scale \
    || fail "the plain image lacks unused_scale"
"$ORRIN" elf symbols app/Output/LTO/Exe/firmware.elf --name 'unused_scale' > lto-syms.out || true
if grep -q unused_scale lto-syms.out; then fail "the LTO image keeps unused_scale"; fi
"$ORRIN" elf symbols app/Output/LTO/Exe/firmware.elf --name 'report*' | grep -q " report" \
    || fail "the LTO image lost report"

# Check before debugging: orrin target on the project (its program is the
# --elf file) goes ahead when it is up to date, refuses it once a source is
# newer, and with --build builds it first. No server listens on port 1, so
# each run ends at the connection, after the check.
target_check() {
    "$ORRIN" target --solution firmware.xml --project firmware --config Debug --target gdb:127.0.0.1:1 \
        --set gdb_server_connect_timeout=1 -e regs "$@" > check.out 2>&1 && fail "connected to port 1"
    grep -qx "Checking project status" check.out || { cat check.out; fail "no project check"; }
}
target_check
grep -qx "Project up to date" check.out || { cat check.out; fail "a fresh build counted as out of date"; }
sleep 1
touch app/main.c
target_check
grep -q "The project 'firmware' is out of date and needs to be built" check.out \
    || { cat check.out; fail "an out-of-date project was not refused"; }
target_check --build
grep -qx "Project out of date" check.out && grep -q "firmware.elf" check.out \
    || { cat check.out; fail "--build did not build the project"; }
target_check
grep -qx "Project up to date" check.out || { cat check.out; fail "still out of date after --build"; }

# Starts QEMU halted on a fresh port (port, qpid).
start_qemu() {
    port=$(free_port)
    qemu-system-arm -M lm3s6965evb -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        -semihosting-config enable=on,target=gdb > qemu-$1.out 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}
# Runs the loop for image NAME (ELF file ELF) against a fresh QEMU: stops at
# LOCATION in report(), then prints the summary's checksum, total and minimum,
# the samples 5 and 23 and the whole summary with the expressions given;
# checks them against the values worked out above.
run_loop() {
    name=$1 elf=$2 location=$3 checksum=$4 total_expr=$5 minimum=$6 sample5=$7 sample23=$8 whole=$9
    echo "--- $name: Intel HEX, download, verify, reset, breakpoint, print, step, continue"
    "$ORRIN" load convert "$elf" $name.hex > convert-$name.out || fail "$name: load convert"
    cat convert-$name.out
    head -1 $name.hex | grep -q "^:10000000" || fail "$name: the HEX does not start with the vector table"
    tail -1 $name.hex | grep -qx ":00000001FF" || fail "$name: the HEX has no end record"
    # The start linear address record holds the entry point, Reset_Handler.
    entry=$(arm-none-eabi-readelf -h "$elf" | awk '/Entry point/ { print $4 }')
    grep -q "^:04000005$(printf %08X $((entry)))" $name.hex || fail "$name: the HEX's start address is not $entry"
    start_qemu $name
    # A HEX download leaves the registers as QEMU's reset found the empty
    # flash: a reset takes the stack pointer and entry point from the
    # downloaded vector table.
    "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
        --set gdb_server_reset_command=system_reset \
        -e "download $name.hex" -e "verify $name.hex" -e reset -e "reg pc" -e "reg sp" \
        -e "break $location" -e "continue --timeout 30" \
        -e "print $checksum" -e "print $total_expr" -e "print $minimum" \
        -e "print $sample5" -e "print $sample23" -e "print $whole" -e step -e regs \
        -e "continue --timeout 30" > loop-$name.out 2>&1 || { cat loop-$name.out; fail "$name: the loop failed"; }
    cat loop-$name.out
    grep -q "^Download successful" loop-$name.out || fail "$name: no download"
    grep -q "^Verify successful" loop-$name.out || fail "$name: no verify"
    grep -q "^pc $(printf 0x%08x $((entry & ~1)))$" loop-$name.out || fail "$name: the reset did not start at $entry"
    # The initial stack pointer: the HEX's first word, little-endian.
    want_sp=$(head -1 $name.hex | cut -c10-17 | sed 's/\(..\)\(..\)\(..\)\(..\)/0x\4\3\2\1/' | tr A-F a-f)
    grep -qx "sp $want_sp" loop-$name.out || fail "$name: the stack pointer is not the vector table's $want_sp"
    grep -q "^Breakpoint at 0x.* in report" loop-$name.out || fail "$name: no breakpoint in report"
    grep -q "^Stopped at 0x.* in report (.*main.c:[0-9]*)" loop-$name.out || fail "$name: did not stop in report"
    # The prints, in order, right after the stop in report.
    check_loop $name
    grep -q "^xpsr  *0x" loop-$name.out || fail "$name: no register list"
    stop_qemu
}
run_loop debug app/Output/Debug/Exe/firmware.elf report \
    result.checksum result.total result.minimum "samples[5]" "samples[23]" result
# The LTO image: the globals' locations sit on the link-time unit's entries
# that complete the abstract ones, and report() is the clone
# report.constprop.0; the same names reach both.
run_loop lto app/Output/LTO/Exe/firmware.elf report \
    result.checksum result.total result.minimum "samples[5]" "samples[23]" result
# A symbol's address as the debugger prints it (without the Thumb bit).
address_of() {
    v=$(arm-none-eabi-nm "$1" | awk -v name="$2" '$3 == name { print $1; exit }')
    [ -n "$v" ] && printf '0x%08x\n' $((0x$v & ~1))
}

# The project's debug settings drive orrin target on the project: after the
# download the program counter is at the entry point symbol; the first run
# after the reset stops at the startup completion point (main), then at the
# initial breakpoint report(), which the LTO image has only as a clone; at
# the end the target is left stopped, or detached and running.
lto=app/Output/LTO/Exe/firmware.elf
clone=$("$ORRIN" elf symbols $lto --name 'report.*' | awk '$NF ~ /^report\.(constprop|isra|part)/ { print $NF; exit }')
[ -n "$clone" ] || fail "the LTO image has no clone of report"
session() {
    name=$1 solution=$2
    echo "--- debug settings of $solution"
    start_qemu $name
    # --build: the check above left main.c newer than the LTO image.
    "$ORRIN" target --solution $solution --project firmware --config LTO --build --target "gdb:127.0.0.1:$port" \
        --set gdb_server_connect_timeout=10 --set gdb_server_reset_command=system_reset \
        --set gdb_server_log_file=$name.log -e "download $lto" -e "reg pc" -e reset -e "continue --timeout 30" \
        -e "reg pc" > $name.out 2>&1 || { cat $name.out; fail "$name: the session failed"; }
    stop_qemu
    cat $name.out
    # main() has no symbol of its own in the LTO image: it is inlined.
    grep -q "^Startup completed at main, 0x[0-9a-f]* in " $name.out \
        || fail "$name: no stop at the startup completion point"
    grep -q "^Stopped at $(address_of $lto $clone) in report" $name.out || fail "$name: no stop in $clone"
    grep -qx "pc $(address_of $lto $clone)" $name.out || fail "$name: the session did not stop at $clone"
}
session stopped firmware.xml
grep -qx "pc $(address_of $lto Reset_Handler)" stopped.out || fail "the download did not start at Reset_Handler"
grep -q "^Target left stopped at $(address_of $lto $clone) in report" stopped.out || fail "not left stopped"
if grep -q '^write: \$D' stopped.log; then fail "a session that leaves the target stopped detached"; fi
sed -e 's/debug_leave_target_running="No"/debug_leave_target_running="Yes"/' \
    -e 's/debug_entry_point_symbol="Reset_Handler"/debug_entry_point_symbol="main"/' firmware.xml > running.xml
session running running.xml
main_at=$(sed -n 's/^Startup completed at main, \(0x[0-9a-f]*\) in .*/\1/p' running.out)
grep -qx "pc $main_at" running.out || fail "the entry point symbol main was not the start"
grep -qx "Target left running" running.out || fail "not left running"
grep -q '^write: \$D' running.log || fail "a session that leaves the target running did not detach"

# The same loop from one script: Build builds the project, TargetInterface
# downloads, verifies, resets, runs to report(), reads the summary, steps and
# runs to the end.
echo "--- orrin script --solution firmware.xml --target ... loop.js"
start_qemu script
"$ORRIN" script --solution firmware.xml --project firmware --config Debug --target "gdb:127.0.0.1:$port" \
    --set gdb_server_connect_timeout=10 "$FIX/loop.js" app/Output/Debug/Exe/firmware.elf > script.out 2>&1 \
    || { cat script.out; fail "the loop script failed"; }
stop_qemu
cat script.out
grep -q "^Download successful" script.out || fail "script: no download"
grep -q "^Verify successful" script.out || fail "script: no verify"
grep -q "^stopped in report at $(address_of app/Output/Debug/Exe/firmware.elf report)" script.out \
    || fail "script: no stop in report"
printf '%s\n' "count 24" "minimum $min" "maximum $max" "total $total" "checksum $sum" \
    "samples[5] $(sample 5)" "samples[23] $(sample 23)" > want-script.out
sed -n '/^stopped in report/,$p' script.out | sed -n '2,8p' > values-script.out
diff want-script.out values-script.out || fail "script: values read from the target differ from the program's"
grep -q "^stepped to 0x" script.out || fail "script: no step"
grep -qx "$EXPECTED" script.out || fail "script: semihosted output is not: $EXPECTED"
grep -qx "program ended" script.out || fail "script: the program did not end"
echo "firmware_loop_test: ok"
