#!/bin/sh
# `orrin target` against `orrin loader-sim` over TCP and a pseudo-terminal:
# images made by arm-none-eabi-gcc/objcopy are downloaded, verified and read
# back, and the uploads compared with srec_cat; then the simulator's faults.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

PIDS=""
cleanup() {
    for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts the simulator with the given options; sets SIM_PID and SIM_LINE
# (its first line of output).
SIM_COUNT=0
start_sim() {
    SIM_COUNT=$((SIM_COUNT + 1))
    out=sim$SIM_COUNT.out
    "$ORRIN" loader-sim "$@" > "$out" 2> sim.err &
    SIM_PID=$!
    PIDS="$PIDS $SIM_PID"
    tries=0
    while [ ! -s "$out" ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "loader-sim did not start: $(cat sim.err)"
        sleep 0.1
    done
    SIM_LINE=$(head -n 1 "$out")
}
stop_sim() {
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" || fail "loader-sim exited with an error: $(cat sim.err)"
}
tcp_target() { echo "loader-tcp:${SIM_LINE#listening on }"; }

# Expects the command to fail with a message containing $1.
expect_error() {
    text=$1
    shift
    if "$@" > out.txt 2> err.txt; then fail "succeeded: $* (expected '$text')"; fi
    grep -qF "$text" err.txt || fail "expected '$text' from $*, got: $(cat err.txt)"
}

# Firmware: code at 0x1000 and a table big enough for several blocks.
cat > app.c <<'C'
const unsigned table[1500] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
int counter = 0x12345678;
int reset_handler(void) { return counter + (int)table[3]; }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -nostdlib -nostartfiles -e reset_handler \
    -Wl,-Ttext=0x1000 -Wl,--section-start=.data=0x20000100 -o app.elf app.c
arm-none-eabi-objcopy -O srec app.elf app.srec
arm-none-eabi-objcopy -O ihex -j .text -j .rodata app.elf text.hex
low=$(srec_info text.hex -intel | awk '/^Data:/ {print "0x" $2}')
high=$(srec_info text.hex -intel | awk '/^Data:/ {print "0x" $4}')
length=$((high - low + 1))

# --- TCP: download, verify, upload; the dump at SIGTERM holds the image -----
start_sim --tcp 127.0.0.1:0 --dump dump.srec
case "$SIM_LINE" in "listening on 127.0.0.1:"*) ;; *) fail "first line: $SIM_LINE" ;; esac
T=$(tcp_target)
"$ORRIN" target --target "$T" -e info -e "download app.elf" -e "verify app.srec" \
    -e "upload $low $length up.srec" -e "upload $low $length up.bin" -e "peek 0x20000100 4" > tcp.txt 2> tcp.log
# Data on standard output, the target log as status on standard error.
grep -q "^Memory:      FLASH 0x00000000-0x0003FFFF" tcp.txt || fail "info: $(cat tcp.txt)"
grep -q "^Download successful" tcp.log || fail "download: $(cat tcp.log)"
grep -q "^Verify successful" tcp.log || fail "verify: $(cat tcp.log)"
if grep -q "successful" tcp.txt; then fail "the target log went to standard output"; fi
grep -q "^0x20000100: 78 56 34 12" tcp.txt || fail "data section: $(cat tcp.txt)"
# srec_cat flattens the image and each upload; the bytes must be the same.
srec_cat text.hex -intel -offset -$low -o text.bin -binary
srec_cat up.srec -offset -$low -o up-srec.bin -binary
cmp up-srec.bin text.bin || fail "uploaded S-records differ from the image"
cmp up.bin text.bin || fail "uploaded binary differs"
# The CRC the loader computes over the wire is the CRC of the image's bytes.
crc=$("$ORRIN" target --target "$T" -e "crc32 $low $length")
echo 'var c = HBSys.crc32(HBSys.readByteArrayFromFile("text.bin")); WScript.Echo("0x" + ("0000000" + c.toString(16).toUpperCase()).slice(-8));' > crc.js
local_crc=$("$ORRIN" script crc.js)
[ "$crc" = "$local_crc" ] || fail "crc32 $crc, image $local_crc"
stop_sim
srec_cat dump.srec -crop $low $((high + 1)) -offset -$low -o dump.bin -binary
cmp dump.bin text.bin || fail "dump differs from the image"

# --- pty: the same through a serial loader; the image given at start ------
start_sim --pty --image app.srec
DEV=${SIM_LINE#pty }
[ -c "$DEV" ] || fail "no pty device in '$SIM_LINE'"
"$ORRIN" target --target "loader-serial:$DEV:115200" -e "verify app.elf" -e "upload $low $length pty.srec" > pty.txt 2>&1
grep -q "^Verify successful" pty.txt || fail "pty verify: $(cat pty.txt)"
srec_cat pty.srec -offset -$low -o pty.bin -binary
cmp pty.bin text.bin || fail "pty upload differs"
expect_error "memory write failed" "$ORRIN" target --target "loader-serial:$DEV" -e "poke $low 0"
"$ORRIN" target --target "loader-serial:$DEV" -e "erase $low 1" -e "peek $((low - 8)) 16" > erase.txt
# The range widened to the whole 4 KiB block.
grep -q "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" erase.txt || fail "erase: $(cat erase.txt)"

# --- a connect script through orrin script --target ------------------------
cat > connect.js <<'JS'
var first = TargetInterface.peekUint32(0x20000100);
TargetInterface.message("loader says " + TargetInterface.getTargetProperty("loader_baud_rate"));
TargetInterface.pokeMultUint32(0x20000200, [1, 2, 0xDEADBEEF]);
var back = TargetInterface.peekMultUint32(0x20000200, 3);
if (back[2] != 0xDEADBEEF || TargetInterface.findByte(0x20000200, 12, 2) != 4) TargetInterface.error("bad readback");
WScript.Echo("ok " + first.toString(16) + " " + TargetInterface.crc32(0x20000200, 0));
JS
"$ORRIN" script --target "loader-serial:$DEV:115200" connect.js > script.txt 2>&1
grep -q "^loader says 115200" script.txt || fail "script message: $(cat script.txt)"
grep -q "^ok 12345678 0" script.txt || fail "script: $(cat script.txt)"
echo 'TargetInterface.pokeByte(0x30000000, 1);' > outside.js
expect_error "outside.js:1: Error: memory write failed" "$ORRIN" script --target "loader-serial:$DEV" outside.js
stop_sim

# --- faults ----------------------------------------------------------------
start_sim --tcp 0 --busy 9
"$ORRIN" target --target "$(tcp_target)" -e "peek 0 1" > /dev/null || fail "busy 9 times should connect"
stop_sim
start_sim --tcp 0 --busy 10
expect_error "connect failed" "$ORRIN" target --target "$(tcp_target)" -e info
stop_sim

start_sim --tcp 0 --bad-tag write
expect_error "memory write failed, unexpected tag returned" "$ORRIN" target --target "$(tcp_target)" -e "download app.srec"
grep -q "^Download failed" err.txt || fail "no Download failed: $(cat err.txt)"
stop_sim

start_sim --tcp 0 --drop-after 3000
expect_error "memory write failed: HSocketLink" "$ORRIN" target --target "$(tcp_target)" -e "download app.srec"
# Only the first connection is dropped.
"$ORRIN" target --target "$(tcp_target)" -e "erase" -e "download app.srec" > /dev/null || fail "after the drop"
stop_sim

# Overlapping files and files outside the memory map: nothing is written.
srec_cat text.hex -intel -crop $low $((low + 64)) -offset 32 -o shifted.srec
start_sim --tcp 0
T=$(tcp_target)
expect_error "cannot download multiple load files because they overlap" \
    "$ORRIN" target --target "$T" -e "download text.hex shifted.srec"
"$ORRIN" target --target "$T" -e "peek $low 4" | grep -q "FF FF FF FF" || fail "overlap wrote to the target"
arm-none-eabi-objcopy -O srec --change-addresses 0x08000000 -j .text app.elf far.srec
expect_error "lies outside the target's memory map" "$ORRIN" target --target "$T" -e "download far.srec"
expect_error "unknown target property colour" "$ORRIN" target --target "$T" --set colour=red -e info
# A script sees the plan, follows the steps, and a refused download leaves
# the flash as it was.
cat > plan.js <<'JS'
var plan = TargetInterface.planDownload("app.elf");
var r = plan.erase[0];
WScript.Echo("plan " + plan.erase.length + " 0x" + r.address.toString(16) + " 0x" + r.length.toString(16) + " " + r.memory);
try {
    TargetInterface.planDownload(["text.hex", "shifted.srec"]);
} catch (e) {
    WScript.Echo("refused: " + e.message);
}
var kinds = [];
var ok = TargetInterface.downloadWithProgress(["app.elf"], function (e) {
    if (kinds[kinds.length - 1] != e.kind) kinds.push(e.kind);
});
WScript.Echo(ok + " " + kinds.join(","));
var before = TargetInterface.crc32(0, 0x4000), last;
ok = TargetInterface.downloadWithProgress(["text.hex", "shifted.srec"], function (e) { last = e.kind; });
WScript.Echo(ok + " " + last + " " + (TargetInterface.crc32(0, 0x4000) == before));
JS
"$ORRIN" script --target "$T" plan.js > plan.txt 2>&1 || fail "plan script: $(cat plan.txt)"
grep -qx "plan 1 0x1000 0x2000 FLASH" plan.txt || fail "plan: $(cat plan.txt)"
grep -q "^refused: cannot download multiple load files because they overlap" plan.txt || fail "plan refusal: $(cat plan.txt)"
grep -qx "true planned,erasing,done,writing,done" plan.txt || fail "download events: $(cat plan.txt)"
grep -qx "false refused true" plan.txt || fail "refused download: $(cat plan.txt)"
stop_sim

# A loader that never answers: a clear time-out, no hang.
if command -v socat > /dev/null; then
    # A port picked free may be taken by another test before socat binds
    # it: socat then exits at once, and another port is tried.
    tries=0
    while :; do
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        socat -u TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr /dev/null 2> socat.err &
        socat_pid=$!
        sleep 0.3
        if kill -0 "$socat_pid" 2> /dev/null; then
            PIDS="$PIDS $socat_pid"
            break
        fi
        wait "$socat_pid" 2> /dev/null || true
        tries=$((tries + 1))
        [ $tries -lt 5 ] || fail "socat could not listen: $(cat socat.err)"
    done
    expect_error "connect failed, no reply from the loader within 300 ms" \
        "$ORRIN" target --target "loader-tcp:127.0.0.1:$port" --set loader_timeout=300 -e info
fi

# The simulated JTAG chain: memory through scans.
"$ORRIN" target --target "jtag-sim:idcode=0x4BA00477;idcode=none,irlen=5" -e info -e "poke 0x10 1 2 3" \
    -e "peek 0x10 4" > jtag.txt
grep -q "^Device 0:    IDCODE 0x4BA00477" jtag.txt || fail "jtag info: $(cat jtag.txt)"
grep -q "^Device 1:    IDCODE none (BYPASS)" jtag.txt || fail "jtag bypass: $(cat jtag.txt)"
grep -q "^0x00000010: 01 02 03 FF" jtag.txt || fail "jtag memory: $(cat jtag.txt)"

echo "target_test: 1 passed, 0 failed"
