#!/bin/sh
# orrin target over gdbserver on a native program: connect, registers from
# the server's description (with its includes and run-length encoded
# replies), a breakpoint, continue to it, continue again to the exit notice;
# a 32-bit position-independent program relocated from the server's answer.
# Also starts the server itself with --server and stops it at the end.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"

cat > prog.c <<'C'
volatile int counter;
__attribute__((noinline)) void hit(int i) { counter += i; }
int main(void) {
    for (int i = 0; i < 3; ++i) hit(i);
    return 7;
}
C
cc -O1 -g -no-pie -o prog prog.c || fail "cannot build the native program"
hit=$(nm prog | awk '$3 == "hit" { print "0x" $1 }')
[ -n "$hit" ] || fail "no symbol hit"

echo "--- gdbserver started by the test"
port=$(free_port)
gdbserver "127.0.0.1:$port" ./prog > server.out 2>&1 &
spid=$!
pids="$pids $spid"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --set gdb_server_connect_timeout=10 \
    --set gdb_server_log_file="$WORK_DIR/transactions.log" \
    -e info -e "reg rip" -e regs -e "break $hit" -e "continue --timeout 20" -e "reg rip" \
    -e "continue --timeout 20" -e "delete $hit" -e "continue --timeout 20" > run.out 2>&1 \
    || { cat run.out; cat server.out; fail "orrin target against gdbserver failed"; }
cat run.out
grep -q "^rip 0x" run.out || fail "no rip"
grep -q "^eflags  *0x" run.out || fail "no eflags in the register list"
grep -q "^rip $(printf '0x%016x' "$hit")" run.out || fail "did not stop at hit"
[ "$(grep -c '^Stopped at' run.out)" -eq 2 ] || fail "expected two stops"
grep -q "^Program exited with code 7" run.out || fail "exit notice not reported"
grep -q '^write: \$qSupported' transactions.log || fail "no transaction log"
grep -q '^read: \$' transactions.log || fail "no replies in the log"
kill "$spid" 2> /dev/null || true
wait "$spid" 2> /dev/null || true

echo "--- the server started by orrin with --server"
port=$(free_port)
"$ORRIN" target --target "gdb:127.0.0.1:$port" --server "gdbserver 127.0.0.1:$port ./prog" \
    -e "break $hit" -e "continue --timeout 20" -e "reg rip" > started.out 2>&1 \
    || { cat started.out; fail "orrin target --server failed"; }
grep -q "^rip $(printf '0x%016x' "$hit")" started.out || { cat started.out; fail "did not stop at hit"; }
# The server was stopped with orrin: nothing listens any more.
if pgrep -f "gdbserver 127.0.0.1:$port" > /dev/null; then fail "the server still runs"; fi

echo "--- a position-independent program is placed where the server loaded it"
cc -m32 -O1 -g -fPIE -pie -o pie32 prog.c || fail "cannot build the 32-bit PIE program"
port=$(free_port)
gdbserver "127.0.0.1:$port" ./pie32 > pie-server.out 2>&1 &
spid=$!
pids="$pids $spid"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --set gdb_server_connect_timeout=10 --elf pie32 \
    -e "break hit" -e "continue --timeout 20" -e "continue --timeout 20" -e "continue --timeout 20" \
    -e "print counter" -e "print &counter" > pie.out 2>&1 || { cat pie.out; fail "PIE session failed"; }
cat pie.out
linked=$(nm pie32 | awk '$3 == "counter" { print $1 }')
[ "$(grep -c '^Stopped at 0x.* in hit' pie.out)" -eq 3 ] || fail "the PIE breakpoint was not hit three times"
grep -qx "1" pie.out || fail "counter is not 0 + 1 after three stops"
grep -q "^(volatile int \*) 0x[0-9a-f]* <counter>$" pie.out || fail "&counter not placed"
! grep -q "^(volatile int \*) 0x0*$linked <counter>" pie.out || fail "&counter at its link address"
kill "$spid" 2> /dev/null || true
wait "$spid" 2> /dev/null || true

echo "--- a server that cannot start"
if "$ORRIN" target --target "gdb:127.0.0.1:$port" --server "/nonexistent/server --port $port" -e info \
    > nostart.out 2>&1; then
    fail "connected through a server that does not exist"
fi
grep -q "Failed to start /nonexistent/server" nostart.out || { cat nostart.out; fail "no start failure"; }
grep -q "Check GDB Server settings and target connection." nostart.out || fail "no settings hint"
echo "gdb_server_test: ok"
