#!/bin/sh
# orrin terminal against socat peers: TCP services and pseudo-terminals, one
# of each that stops reading, line-end mapping, the log and the errors.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

# Each socat peer runs in a session of its own, so that stopping it by its
# process group also stops the program it runs.
peers=""
cleanup() {
    for pid in $peers; do kill -- "-$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A port nobody listens on now; every peer gets a fresh one.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# peer SOCAT-ARGUMENTS...: starts socat in the background and remembers it.
peer() {
    setsid socat "$@" &
    peers="$peers $!"
}

wait_for() {
    i=0
    while [ ! -e "$1" ] && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    [ -e "$1" ] || fail "$1 did not appear"
}

# expect STATUS "stderr text" command...; `timeout` only guards against a hang.
expect() {
    status=$1 message=$2
    shift 2
    set +e
    timeout 120 "$@" > out.txt 2> err.txt
    got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$* exited $got, wanted $status: $(cat err.txt)"
    [ -z "$message" ] || grep -qF -e "$message" err.txt || fail "$*: wanted '$message', got: $(cat err.txt)"
}

# TCP: the peer greets, then echoes what we type; the log holds what it sent.
port=$(free_port)
peer TCP-LISTEN:$port,bind=127.0.0.1 SYSTEM:'echo boot ok; cat'
printf 'ping\n' | "$ORRIN" terminal 127.0.0.1:$port --idle-exit 700 --log log.txt > out.txt
grep -q "boot ok" out.txt || fail "greeting missing: $(cat out.txt)"
grep -q "ping" out.txt || fail "echo missing: $(cat out.txt)"
cmp out.txt log.txt || fail "log differs from output"

# Line ends: typed LF goes out as CR LF (the peer shows the bytes it got);
# CR and CR LF from the peer are shown as LF; local echo; stamped log lines.
printf '%s\n' 'printf "one\rtwo\r\n"' 'head -c 3 | od -An -tx1' 'cat > /dev/null' > eol-peer.sh
port=$(free_port)
peer TCP-LISTEN:$port,bind=127.0.0.1 SYSTEM:'sh eol-peer.sh'
printf 'x\n' | "$ORRIN" terminal 127.0.0.1:$port --eol-out crlf --eol-in lf --echo --idle-exit 700 \
    --log stamped.txt --log-timestamps > out.txt
grep -q "78 0d 0a" out.txt || fail "typed line end not sent as CR LF: $(od -c out.txt)"
grep -q "^x$" out.txt || fail "no local echo: $(od -c out.txt)"
grep -q '^one$' out.txt && grep -q '^two$' out.txt || fail "received line ends not mapped: $(od -c out.txt)"
stamp='^\[[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]\{3\}\] '
grep -q "${stamp}one\$" stamped.txt && grep -q "${stamp}two\$" stamped.txt || fail "log stamps: $(cat stamped.txt)"
if grep -q '^x$' stamped.txt; then fail "local echo went to the log"; fi

# A TCP peer that never reads: the write times out instead of blocking, and
# with a write pending --idle-exit still ends the session.
port=$(free_port)
peer -u SYSTEM:'sleep 120' TCP-LISTEN:$port,bind=127.0.0.1
expect 1 "orrin: terminal: 127.0.0.1:$port: write timed out: the other end took no byte for 300 ms" \
    sh -c "cat /dev/zero | '$ORRIN' terminal 127.0.0.1:$port --write-timeout 300"
port=$(free_port)
peer -u SYSTEM:'sleep 120' TCP-LISTEN:$port,bind=127.0.0.1
expect 0 "" sh -c "cat /dev/zero | '$ORRIN' terminal 127.0.0.1:$port --write-timeout 0 --idle-exit 300"

# Typed on a console for that peer, more than the socket buffers and the
# terminal hold (24 MiB), then Ctrl-]: the keys are still read, and Ctrl-]
# quits.
port=$(free_port)
peer -u SYSTEM:'sleep 120' TCP-LISTEN:$port,bind=127.0.0.1
cat > type-keys.py << 'PY'
import os, pty, subprocess, sys, termios, time
controller, subsidiary = pty.openpty()
terminal = subprocess.Popen([sys.argv[1], "terminal", sys.argv[2], "--write-timeout", "0"],
                            stdin=subsidiary, stdout=subprocess.DEVNULL)
os.close(subsidiary)
# Keys typed before the terminal is in raw mode would meet the line editor.
while termios.tcgetattr(controller)[3] & termios.ICANON and terminal.poll() is None:
    time.sleep(0.05)
for _ in range(384):
    os.write(controller, b"k" * 65536)
os.write(controller, b"\x1d")
sys.exit(terminal.wait())
PY
expect 0 "" python3 type-keys.py "$ORRIN" 127.0.0.1:$port

# Serial: socat makes a pty pair; the far end prints a line.
peer PTY,link=tty-target,raw,echo=0 SYSTEM:'sleep 0.5; echo uart says hi; sleep 120'
wait_for tty-target
"$ORRIN" terminal tty-target --baud 9600 --idle-exit 1200 < /dev/null > out.txt
grep -q "uart says hi" out.txt || fail "serial output missing: $(cat out.txt)"

# A serial peer that stops reading: Ctrl-] is still read while the write waits.
peer PTY,link=tty-stuck,raw,echo=0 SYSTEM:'sleep 120'
wait_for tty-stuck
{
    head -c 600000 /dev/zero
    printf '\035'
} > stuck-input
expect 0 "" sh -c "'$ORRIN' terminal tty-stuck --write-timeout 0 < stuck-input"

# On a terminal (a pseudo-terminal from script(1)) the session opens and
# closes with status lines, which --quiet leaves out; the target's output stays.
command -v script > /dev/null || fail "script (util-linux) is not installed"
for quiet in "" --quiet; do
    port=$(free_port)
    peer TCP-LISTEN:$port,bind=127.0.0.1 SYSTEM:'echo tty hello; sleep 120'
    timeout 60 script -qec "'$ORRIN' terminal 127.0.0.1:$port --idle-exit 700 $quiet" /dev/null < /dev/null > tty.txt ||
        fail "terminal on a tty $quiet: $(cat tty.txt)"
    grep -q "tty hello" tty.txt || fail "target output on a tty $quiet: $(cat tty.txt)"
    if [ -z "$quiet" ]; then
        grep -q -e "--- connected to 127.0.0.1:$port; Ctrl-] quits ---" tty.txt || fail "no banner: $(cat tty.txt)"
    elif grep -q -e "--- " tty.txt; then
        fail "--quiet showed status lines: $(cat tty.txt)"
    fi
done

# Errors name the device or address and the reason; a HOST:PORT that does
# not parse is not opened as a device. A log that cannot be opened fails
# before the port is touched.
expect 1 "orrin: terminal: cannot open /nonexistent/log.txt: No such file or directory" \
    "$ORRIN" terminal 127.0.0.1:1 --log /nonexistent/log.txt
expect 1 "orrin: terminal: /nonexistent/ttyUSB9: open error No such file or directory(2)" \
    "$ORRIN" terminal /nonexistent/ttyUSB9
port=$(free_port)
expect 1 "unable to connect to 127.0.0.1:$port: Connection refused" \
    "$ORRIN" terminal 127.0.0.1:$port --connect-timeout 0
expect 1 "invalid address localhost:99999: the port must be a number from 1 to 65535" \
    "$ORRIN" terminal localhost:99999
expect 1 "invalid address tty:x: the port must be a number" "$ORRIN" terminal tty:x
expect 1 "tty-target: cannot set DTR: " "$ORRIN" terminal tty-target --dtr on --idle-exit 100
expect 1 "DTR and RTS belong to serial ports" "$ORRIN" terminal 127.0.0.1:1 --rts off
echo "terminal: ok"
