#!/bin/sh
# orrin target over QEMU's GDB stub: a Cortex-M3 (lm3s6965evb) and a
# Cortex-M3 board with more memory (mps2-an385), each started halted on a
# free port and stopped by its process id. Download, verify, registers, a
# breakpoint at a symbol, continue, variables that prove the image ran,
# semihosted output through file-I/O requests, step, a monitor command,
# detach; then a 256 KiB image.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"

FIX="$SOURCE_DIR/src/debug/gdb/testdata/cortexm"
build() {
    arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -g -nostdlib -ffreestanding -DPAD="$2" -T "$FIX/link.ld" \
        "$FIX/main.c" -o "$1" || fail "cannot build $1"
}
build img64.elf 65000
build img256.elf 262000

start_qemu() {
    port=$(free_port)
    qemu-system-arm -M "$1" -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        -semihosting-config enable=on,target=gdb > qemu.out 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}

echo "--- lm3s6965evb: download, run to a breakpoint, read variables"
start_qemu lm3s6965evb
entry=$(arm-none-eabi-readelf -h img64.elf | awk '/Entry point/ { print $4 }')
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf img64.elf --set gdb_server_connect_timeout=10 \
    -e info -e "download img64.elf" -e "verify img64.elf" -e "reg pc" -e regs \
    -e "break done" -e "continue --timeout 30" -e "print counter" -e "print total" \
    -e "print counter * 2 + 1" -e step -e "monitor info version" -e detach > run.out 2>&1 \
    || { cat run.out; fail "orrin target against QEMU failed"; }
cat run.out
grep -q "^Download successful" run.out || fail "no download"
grep -q "^Verify successful" run.out || fail "no verify"
# After the download the program counter is the entry point (Thumb bit clear).
want_pc=$(printf "0x%08x" $(( entry & ~1 )))
grep -q "^pc $want_pc" run.out || fail "pc is not the entry point $want_pc"
# xpsr is register 25 but the 17th value of the general reply: after the
# download it holds the Thumb state (bit 24), as the register list shows it.
xpsr=$(awk '$1 == "xpsr" { print $2; exit }' run.out)
[ -n "$xpsr" ] && [ $(( (xpsr >> 24) & 1 )) -eq 1 ] || fail "xpsr not read from its place in the g reply: $xpsr"
grep -q "^Breakpoint at 0x.* in done" run.out || fail "no breakpoint at done"
grep -q "^Stopped at 0x.* in done (.*main.c:[0-9]*)" run.out || fail "did not stop in done"
grep -q "^hello from the target" run.out || fail "semihosted output missing"
grep -qx "10" run.out || fail "counter is not 10"
grep -qx "165" run.out || fail "total is not 165"
grep -qx "21" run.out || fail "expression over counter"
[ "$(grep -c '^Stopped at' run.out)" -ge 2 ] || fail "step did not report where it stopped"
grep -qi "qemu\|[0-9]\.[0-9]" run.out || fail "monitor output missing"
grep -q "^Detached" run.out || fail "no detach"
stop_qemu

echo "--- the console: commands from standard input, Ctrl-C interrupts the running target"
start_qemu lm3s6965evb
mkfifo commands
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf img64.elf --set gdb_server_connect_timeout=10 \
    < commands > console.out 2>&1 &
opid=$!
pids="$pids $opid"
exec 3> commands
printf 'download img64.elf\nbreak done\ncontinue\ndelete done\ncontinue\n' >&3
n=0
until [ "$(grep -c '^Stopped at' console.out)" -ge 1 ] && grep -q '^Download successful' console.out; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { cat console.out; fail "the console never stopped at done"; }
    sleep 0.1
done
sleep 0.5  # the second continue runs the endless loop
kill -INT "$opid"
n=0
until [ "$(grep -c '^Stopped at' console.out)" -ge 2 ]; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { cat console.out; fail "Ctrl-C did not stop the target"; }
    sleep 0.1
done
printf 'print counter\n' >&3
exec 3>&-
wait "$opid" || { cat console.out; fail "the console failed"; }
grep -q "^Stopped at 0x.* in main" console.out || { cat console.out; fail "not stopped in main's loop"; }
grep -qx "10" console.out || { cat console.out; fail "console print"; }
stop_qemu

echo "--- mps2-an385: 256 KiB image, a write that fails verification"
start_qemu mps2-an385
"$ORRIN" target --target "gdb:127.0.0.1:$port" --set gdb_server_connect_timeout=10 \
    -e "download img256.elf" -e "verify img256.elf" -e "poke 0x1000 0x55" > big.out 2>&1 \
    || { cat big.out; fail "256 KiB download failed"; }
grep -q "^Download successful" big.out || fail "no 256 KiB download"
grep -q "^Verify successful" big.out || fail "no 256 KiB verify"
if "$ORRIN" target --target "gdb:127.0.0.1:$port" -e "verify img256.elf" > bad.out 2>&1; then
    cat bad.out
    fail "verify passed over a changed byte"
fi
grep -q "^Verify failed" bad.out || fail "no Verify failed message"
stop_qemu

echo "--- no server: the connect failure names the settings"
port=$(free_port)
if "$ORRIN" target --target "gdb:127.0.0.1:$port" --set gdb_server_connect_timeout=1 -e info > none.out 2>&1; then
    fail "connected to nothing"
fi
grep -q "Check GDB Server settings and target connection." none.out || { cat none.out; fail "no hint"; }
echo "gdb_qemu_test: ok"
