#!/bin/sh
# orrin target as a source-level debugger against real servers: QEMU's GDB
# stub on two Cortex-M boards (-O0, and -O2 with a function inlined) and on
# a RISC-V board, and gdbserver on a native 32-bit program. Line stepping
# over and into a call, finish with the returned value, a backtrace with
# arguments and an inlined frame, locals of outer frames, a conditional
# breakpoint and its hit count, a watchpoint that fires (and one the server
# refuses), the clear stop at the outermost frame; the same from a script,
# and the typed fields of --json.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"

FIX="$SOURCE_DIR/src/debug/gdb/testdata"
SRC="$FIX/calls.c"
arm() {
    arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb "$2" -g -nostdlib -ffreestanding -T "$FIX/cortexm/link.ld" \
        "$SRC" -o "$1" || fail "cannot build $1"
}
arm o0.elf -O0
arm o2.elf -O2
riscv64-unknown-elf-gcc -march=rv32imac -mabi=ilp32 -O0 -g -nostdlib -ffreestanding -T "$FIX/rv32/link.ld" \
    "$SRC" -o rv32.elf 2> /dev/null || fail "cannot build rv32.elf"
# The unwinder reads .debug_frame: a hosted build writes its call-frame
# information there only without asynchronous unwind tables (else to .eh_frame).
cc -m32 -O0 -g -fno-asynchronous-unwind-tables -no-pie -DHOSTED -o native "$SRC" ||
    fail "cannot build the native program"
line() { grep -n "$2" "$1" | head -1 | cut -d: -f1; }
L_LEAF=$(line "$SRC" "int product = x \* y;")
L_SCALED=$(line "$SRC" "int scaled = a \* 2;")
L_CALL=$(line "$SRC" "int r = leaf(scaled, 3);")
L_RETURN=$(line "$SRC" "return r + scaled;")
L_TWICE=$(line "$SRC" "return middle(v) \* 2;")
L_MAIN=$(line "$SRC" "result += twice(seed + i);")

start_qemu() {  # SYSTEM BOARD [OPTION...]
    port=$(free_port)
    system=$1 board=$2
    shift 2
    "$system" -M "$board" "$@" -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        > "qemu-$board.out" 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}
orrin_at() {  # ELF COMMAND...
    elf=$1
    shift
    "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 "$@"
}
session() {  # OUTPUT ELF COMMAND...
    out=$1 elf=$2
    shift 2
    orrin_at "$elf" -e "download $elf" "$@" > "$out" 2>&1 || { cat "$out"; fail "session $out failed"; }
    cat "$out"
}
expect() {  # FILE PATTERN WHY
    grep -q -- "$2" "$1" || { cat "$1"; fail "$3"; }
}
refused() {  # MESSAGE ELF COMMAND...: the last command fails with MESSAGE
    message=$1
    shift
    if orrin_at "$@" > refused.out 2>&1; then cat refused.out; fail "not refused: $message"; fi
    expect refused.out "$message" "no clear refusal: $message"
}

echo "--- lm3s6965evb -O0: next over a call, a conditional breakpoint, bt, outer frames, finish, watch"
start_qemu qemu-system-arm lm3s6965evb
session o0.out o0.elf -e "break middle" -e "continue --timeout 30" -e next -e next -e "print watched" \
    -e "delete middle" -e "break leaf if x == 12" -e "continue --timeout 30" -e bt \
    -e "frame 1" -e "info locals" -e "print scaled * 10" -e up -e "info args" -e up -e "info locals" \
    -e "frame 0" -e finish -e "info breakpoints" -e "watch watched" -e "continue --timeout 30" \
    -e "info watchpoints"
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_SCALED)" "no stop in middle after its prologue"
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_CALL)" "next did not reach the call's line"
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_RETURN)" "next did not step over leaf"
expect o0.out "^30$" "leaf did not run during next"
expect o0.out "^Breakpoint 2, hit 1 time$" "the conditional breakpoint did not stop once"
expect o0.out "^#0  0x.* in leaf (x=12, y=3) at .*calls.c:$L_LEAF$" "frame 0 of bt"
expect o0.out "^#1  0x.* in middle (a=6) at .*calls.c:$L_CALL$" "frame 1 of bt"
expect o0.out "^#2  0x.* in twice (v=6) at .*calls.c:$L_TWICE$" "the inlined frame of bt"
expect o0.out "^#3  0x.* in main () at .*calls.c:$L_MAIN$" "main in bt"
expect o0.out "^scaled = 12$" "locals of frame 1"
expect o0.out "^120$" "print in frame 1"
expect o0.out "^v = 6$" "arguments of the inlined frame"
expect o0.out "^seed = 5$" "locals of main"
expect o0.out "^i = 1$" "the loop counter in main"
expect o0.out "^Run till exit from #0  0x.* in leaf (x=12, y=3)" "finish did not say what it runs out of"
expect o0.out "^Value returned is \$1 = 37$" "finish did not print the returned value"
expect o0.out "^2 *breakpoint *1 .*leaf" "info breakpoints lacks the hit count"
expect o0.out "stop only if x == 12" "info breakpoints lacks the condition"
expect o0.out "^Hardware watchpoint 3: watched$" "watch not set"
expect o0.out "^Old value = 36$" "watchpoint old value"
expect o0.out "^New value = 42$" "watchpoint new value"
expect o0.out "^3 *hw watchpoint *1 *watched" "the watchpoint's hit count"
# The target stays stopped in leaf: main is the outermost frame.
refused "Initial frame selected; you cannot go up." o0.elf -e "frame 3" -e up
refused '"finish" not meaningful in the outermost frame.' o0.elf -e "frame 3" -e finish
refused "No frame at level 9." o0.elf -e "frame 9"

echo "--- step into a call, advance, until, stepi and nexti, with --json"
orrin_at o0.elf --json -e "download o0.elf" -e "break middle" -e "continue --timeout 30" -e next -e step -e bt \
    -e "info args" -e "frame 1" -e "info locals" -e "print scaled" -e "frame 0" -e finish \
    -e "advance calls.c:$L_RETURN" -e stepi -e nexti -e until > json.out 2> json.err \
    || { cat json.out json.err; fail "the --json session failed"; }
cat json.out
python3 - "$L_LEAF" "$L_CALL" "$L_RETURN" > json.check 2>&1 << 'PY' || { cat json.check; fail "--json fields"; }
import json, sys
leaf, call, ret = (int(n) for n in sys.argv[1:])
lines = [json.loads(l) for l in open("json.out")]
by = {}
for l in lines:
    assert l["ok"], l
    by.setdefault(l["command"], []).append(l)
step = by["step"][0]["stop"]
assert step["reason"] == "step" and step["function"] == "leaf" and step["line"] == leaf, step
assert by["continue --timeout 30"][0]["stop"]["reason"] == "breakpoint", by["continue --timeout 30"]
transfer = by["download o0.elf"][0]["transfer"]
assert transfer["plan"].endswith("bytes to write") and transfer["writing_bytes"] > 0, transfer
frames = by["bt"][0]["frames"]
assert [f["function"] for f in frames] == ["leaf", "middle", "twice", "main"], frames
assert [f["inlined"] for f in frames] == [False, False, True, False], frames
assert frames[0]["args"] == [{"name": "x", "type": "int", "value": "10"},
                             {"name": "y", "type": "int", "value": "3"}], frames[0]
assert frames[1]["line"] == call and frames[1]["args"][0]["value"] == "5", frames[1]
assert by["info args"][0]["args"][0]["name"] == "x", by["info args"]
assert {"name": "scaled", "type": "int", "value": "10"} in by["info locals"][0]["locals"], by["info locals"]
assert by["print scaled"][0]["value"] == {"name": "scaled", "type": "int", "value": "10"}, by["print scaled"]
assert by["frame 1"][0]["frame"]["function"] == "middle", by["frame 1"]
fin = by["finish"][0]
assert fin["returned_value"] == "31" and fin["stop"]["reason"] == "finish", fin
adv = by["advance calls.c:%d" % ret][0]["stop"]
assert adv["reason"] == "location" and adv["line"] == ret, adv
for c in ("stepi", "nexti"):
    assert by[c][0]["stop"]["reason"] == "step" and by[c][0]["stop"]["function"] == "middle", by[c]
print("json ok")
PY

echo "--- the same from a script"
cat > stack.js << 'JS'
var frames = TargetInterface.backtrace();
for (var i = 0; i < frames.length; i++) {
    var f = frames[i], args = [];
    for (var j = 0; j < f.args.length; j++) args.push(f.args[j].name + "=" + f.args[j].value);
    WScript.Echo("frame " + f.level + " " + f.functionName + "(" + args.join(", ") + ") line " + f.line +
                 (f.inlined ? " inlined" : ""));
}
var locals = TargetInterface.getLocals(1);
for (var k = 0; k < locals.length; k++) WScript.Echo("local " + locals[k].name + " = " + locals[k].value);
WScript.Echo("evaluate " + TargetInterface.evaluate("a + 1", 1));
var stop = TargetInterface.stepOut();
WScript.Echo("stepOut " + stop.reason + " " + stop.functionName + " " + stop.line);
stop = TargetInterface.stepLine();
WScript.Echo("stepLine " + stop.reason + " " + stop.functionName + " " + stop.line);
var n = TargetInterface.setWatchpoint("watched", "watch");
stop = TargetInterface.continueToStop(20000);
WScript.Echo("continueToStop " + stop.reason + " " + (stop.breakpoint == n) + " " + stop.functionName);
TargetInterface.clearWatchpoint(n);
JS
session script.out o0.elf -e "break leaf" -e "continue --timeout 30" -e "delete leaf" -e "script stack.js"
expect script.out "^frame 0 leaf(x=10, y=3) line $L_LEAF$" "script: frame 0"
expect script.out "^frame 2 twice(v=5) line $L_TWICE inlined$" "script: the inlined frame"
expect script.out "^local scaled = 10$" "script: locals of frame 1"
expect script.out "^evaluate 6$" "script: evaluate in frame 1"
expect script.out "^stepOut finish middle $L_CALL$" "script: stepOut"
expect script.out "^stepLine step middle $L_RETURN$" "script: stepLine"
expect script.out "^continueToStop watchpoint true leaf$" "script: the watchpoint"
stop_qemu

echo "--- mps2-an385 -O2: bt through an inlined call, next over a call, finish"
start_qemu qemu-system-arm mps2-an385
session o2.out o2.elf -e "break leaf" -e "continue --timeout 30" -e bt -e finish -e "delete leaf" \
    -e "break middle" -e "continue --timeout 30" -e next -e next -e next -e next
expect o2.out "^#0  0x.* in leaf (x=10, y=3) at .*calls.c:$L_LEAF$" "-O2: frame 0"
expect o2.out "^#1  0x.* in middle (a=.*) at .*calls.c:$L_CALL$" "-O2: frame 1"
expect o2.out "^#2  0x.* in twice (v=5) at .*calls.c:$L_TWICE$" "-O2: the inlined frame"
expect o2.out "^#3  0x.* in main () at .*calls.c:$L_MAIN$" "-O2: main"
expect o2.out "^Value returned is \$1 = 31$" "-O2: finish"
[ "$(grep -c "^Stopped at 0x.* in leaf" o2.out)" -eq 1 ] || fail "-O2: next stopped in leaf"
expect o2.out "^Stopped at 0x.* in middle (.*calls.c:$L_CALL)" "-O2: next to the call's line"
# The last next leaves middle, runs the inlined twice through, and stops at
# the breakpoint in the call it makes.
expect o2.out "^Breakpoint 2, hit 2 times$" "-O2: next did not stop at the breakpoint in a call"
! grep -q "^Stopped at 0x.* in twice" o2.out || fail "-O2: next stopped inside the inlined call"
stop_qemu

echo "--- RISC-V virt -O0: next over a call, bt, finish, watch"
start_qemu qemu-system-riscv32 virt -bios none
session rv32.out rv32.elf -e "break middle" -e "continue --timeout 30" -e next -e next -e "print watched" \
    -e "break leaf if x == 12" -e "delete middle" -e "continue --timeout 30" -e bt -e "frame 1" \
    -e "info locals" -e "frame 0" -e finish -e "watch watched" -e "continue --timeout 30"
expect rv32.out "^Stopped at 0x.* in middle (.*calls.c:$L_RETURN)" "rv32: next did not step over leaf"
expect rv32.out "^30$" "rv32: leaf did not run"
expect rv32.out "^#0  0x.* in leaf (x=12, y=3) at .*calls.c:$L_LEAF$" "rv32: frame 0"
expect rv32.out "^#2  0x.* in twice (v=6) at .*calls.c:$L_TWICE$" "rv32: the inlined frame"
expect rv32.out "^scaled = 12$" "rv32: locals of frame 1"
expect rv32.out "^Value returned is \$1 = 37$" "rv32: finish"
expect rv32.out "^New value = 42$" "rv32: the watchpoint"
stop_qemu

echo "--- gdbserver on a native 32-bit program"
port=$(free_port)
gdbserver "127.0.0.1:$port" ./native > server.out 2>&1 &
spid=$!
pids="$pids $spid"
orrin_at native -e "break middle" -e "continue --timeout 20" -e next -e step -e bt -e "frame 1" \
    -e "info locals" -e "frame 0" -e finish -e "delete middle" -e "break leaf if x == 14" -e "watch watched" \
    -e "continue --timeout 20" -e "continue --timeout 20" -e "info breakpoints" -e "delete 2" -e "delete 3" \
    -e "continue --timeout 20" > native.out 2>&1 || { cat native.out; cat server.out; fail "native session"; }
cat native.out
expect native.out "^Stopped at 0x.* in leaf (.*calls.c:$L_LEAF)" "native: step into leaf"
expect native.out "^#0  0x.* in leaf (x=10, y=3) at .*calls.c:$L_LEAF$" "native: frame 0"
expect native.out "^#1  0x.* in middle (a=5) at .*calls.c:$L_CALL$" "native: frame 1"
expect native.out "^#2  0x.* in twice (v=5) at .*calls.c:$L_TWICE$" "native: the inlined frame"
expect native.out "^#3  0x.* in main () at .*calls.c:$L_MAIN$" "native: main"
expect native.out "^scaled = 10$" "native: locals of frame 1"
expect native.out "^Value returned is \$1 = 31$" "native: finish"
expect native.out "^Old value = 30$" "native: watchpoint old value"
expect native.out "^New value = 36$" "native: watchpoint new value"
expect native.out "^Breakpoint 2, hit 1 time$" "native: the conditional breakpoint"
# 2 * (41 + 49 + 57) = 294, and 294 & 0x7f = 38.
expect native.out "^Program exited with code 38$" "native: the program's end"
kill "$spid" 2> /dev/null || true
wait "$spid" 2> /dev/null || true

echo "--- a watchpoint the server does not offer: x86 has no read watchpoints"
port=$(free_port)
gdbserver "127.0.0.1:$port" ./native > server.out 2>&1 &
spid=$!
pids="$pids $spid"
refused "the GDB server offers no read watchpoints (it gave no answer to Z3)" native \
    -e "break middle" -e "continue --timeout 20" -e "rwatch watched"
echo "gdb_source_test: ok"
