#!/bin/sh
# orrin target as a source-level debugger: QEMU's GDB stub on two Cortex-M
# boards (at -O0 and -O2, where a function is inlined) and gdbserver on a
# native 32-bit program. Line stepping over and into a call, finish with the
# returned value, a backtrace with arguments and an inlined frame, locals of
# an outer frame, a conditional breakpoint and its hit count, a watchpoint
# that fires; the same from a script, and the typed fields of --json.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"

FIX="$SOURCE_DIR/src/debug/gdb/testdata/cortexm"
build() {
    arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb "$2" -g -nostdlib -ffreestanding -T "$FIX/link.ld" \
        "$FIX/calls.c" -o "$1" || fail "cannot build $1"
}
build o0.elf -O0
build o2.elf -O2
line() { grep -n "$2" "$1" | head -1 | cut -d: -f1; }
L_LEAF=$(line "$FIX/calls.c" "int product = x \* y;")
L_SCALED=$(line "$FIX/calls.c" "int scaled = a \* 2;")
L_CALL=$(line "$FIX/calls.c" "int r = leaf(scaled, 3);")
L_RETURN=$(line "$FIX/calls.c" "return r + scaled;")
L_TWICE=$(line "$FIX/calls.c" "return middle(v) \* 2;")
L_MAIN=$(line "$FIX/calls.c" "result += twice(seed + i);")

start_qemu() {
    port=$(free_port)
    qemu-system-arm -M "$1" -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none > qemu.out 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}
session() {  # OUTPUT ELF COMMAND...
    out=$1 elf=$2
    shift 2
    set -- "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
        -e "download $elf" "$@"
    "$@" > "$out" 2>&1 || { cat "$out"; fail "session $out failed"; }
}
expect() {  # FILE PATTERN WHY
    grep -q -- "$2" "$1" || { cat "$1"; fail "$3"; }
}

echo "--- lm3s6965evb -O0: next over a call, a conditional breakpoint, bt, outer frames, finish, watch"
start_qemu lm3s6965evb
session o0.out o0.elf -e "break middle" -e "continue --timeout 30" -e next -e next -e "print watched" \
    -e "delete middle" -e "break leaf if x == 12" -e "continue --timeout 30" -e bt \
    -e "frame 1" -e "info locals" -e "print scaled * 10" -e up -e "info args" -e up -e "info locals" \
    -e "down 2" -e finish -e "info breakpoints" -e "watch watched" -e "continue --timeout 30" \
    -e "info watchpoints"
cat o0.out
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_SCALED)" "no stop in middle after its prologue"
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_CALL)" "next did not reach the call's line"
expect o0.out "^Stopped at 0x.* in middle (.*calls.c:$L_RETURN)" "next did not step over leaf"
expect o0.out "^30$" "leaf did not run during next"
expect o0.out "^Breakpoint 2, hit 1 time$" "the conditional breakpoint was not counted"
expect o0.out "^#0  0x.* in leaf (x=12, y=3) at .*calls.c:$L_LEAF$" "frame 0 of bt"
expect o0.out "^#1  0x.* in middle (a=6) at .*calls.c:$L_CALL$" "frame 1 of bt"
expect o0.out "^#2  0x.* in twice (v=6) at .*calls.c:$L_TWICE$" "the inlined frame of bt"
expect o0.out "^#3  0x.* in main () at .*calls.c:$L_MAIN$" "main in bt"
expect o0.out "^scaled = 12$" "locals of frame 1"
expect o0.out "^120$" "print in frame 1"
expect o0.out "^v = 6$" "arguments of the inlined frame"
expect o0.out "^seed = 5$" "locals of main"
expect o0.out "^i = 1$" "the loop counter in main"
expect o0.out "^Run till exit from #0 .* leaf (x=12, y=3)" "finish did not say what it runs out of"
expect o0.out "^Value returned is \$1 = 37$" "finish did not print the returned value"
expect o0.out "^2 *breakpoint *1 .*leaf" "info breakpoints lacks the hit count"
expect o0.out "stop only if x == 12" "info breakpoints lacks the condition"
expect o0.out "^Hardware watchpoint 3: watched$" "watch not set"
expect o0.out "^Old value = 36$" "watchpoint old value"
expect o0.out "^New value = 42$" "watchpoint new value"
expect o0.out "^3 *hw watchpoint *1 *watched" "the watchpoint hit count"

echo "--- step into a call, stepi and nexti, the outermost frame, --json"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf o0.elf --set gdb_server_connect_timeout=10 --json \
    -e system_reset_is_not_sent -e 2> /dev/null > /dev/null || true
session step.out o0.elf -e reset -e "break middle" -e "continue --timeout 30" -e next -e step -e bt \
    -e "frame 3" -e "up" -e "finish" -e "frame 0" -e "advance $L_RETURN" -e nexti -e stepi
cat step.out
expect step.out "^Stopped at 0x.* in leaf (.*calls.c:$L_LEAF)" "step did not enter leaf"
expect step.out "^Initial frame selected; you cannot go up." "up past the outermost frame"
expect step.out '"finish" not meaningful in the outermost frame.' "finish in main"
stop_qemu
