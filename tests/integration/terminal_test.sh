#!/bin/sh
# orrin terminal against socat peers: a TCP echo service and a pseudo-terminal.
set -eu
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
rm -f log.txt out.txt tty-target
cleanup() { kill $(jobs -p) 2>/dev/null || true; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# TCP: the peer greets, then echoes what we type.
port=$((20000 + $$ % 10000))
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr SYSTEM:'echo boot ok; cat' &
printf 'ping\n' | "$ORRIN" terminal 127.0.0.1:$port --idle-exit 700 --log log.txt > out.txt
grep -q "boot ok" out.txt || fail "greeting missing: $(cat out.txt)"
grep -q "ping" out.txt || fail "echo missing: $(cat out.txt)"
cmp out.txt log.txt || fail "log differs from output"

# Serial: socat makes a pty pair; the far end prints a line.
socat PTY,link=tty-target,raw,echo=0 SYSTEM:'sleep 0.5; echo uart says hi; sleep 2' &
i=0
while [ ! -e tty-target ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
"$ORRIN" terminal tty-target --baud 9600 --idle-exit 1200 < /dev/null > out.txt
grep -q "uart says hi" out.txt || fail "serial output missing: $(cat out.txt)"

# Errors are reported, not swallowed.
if "$ORRIN" terminal /nonexistent/ttyUSB9 2> err.txt; then fail "missing device accepted"; fi
grep -q "orrin: terminal: open error" err.txt || fail "unexpected error text: $(cat err.txt)"
if "$ORRIN" terminal 127.0.0.1:1 --connect-timeout 0 2> err.txt; then fail "closed port accepted"; fi
grep -q "unable to connect to 127.0.0.1:1" err.txt || fail "unexpected error text: $(cat err.txt)"
echo "terminal: ok"
