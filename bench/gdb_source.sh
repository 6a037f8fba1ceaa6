#!/bin/sh
# A source-level session on QEMU's GDB stub (lm3s6965evb, started halted):
# download, a breakpoint, continue, bt, finish, two `next` over a call and a
# `step` into one, with `orrin target` and with gdb-multiarch in batch mode,
# the same commands in the same run. Best of three, each against a fresh
# QEMU; prints times and the ratio.
set -eu
: "${ORRIN:?}" "${SOURCE_DIR:?}"
DIR=${BENCH_DIR:-/tmp}/gdb-source-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
FIX="$SOURCE_DIR/src/debug/gdb/testdata"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O0 -g -nostdlib -ffreestanding -T "$FIX/cortexm/link.ld" \
    "$FIX/calls.c" -o calls.elf

qpid=""
trap '[ -n "$qpid" ] && { kill "$qpid" 2> /dev/null; wait "$qpid" 2> /dev/null; }; true' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_qemu() {
    qemu-system-arm -M lm3s6965evb -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none &
    qpid=$!
    sleep 0.3
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    qpid=""
}
now() { date +%s.%N; }
best() {
    b=999999
    for _ in 1 2 3; do
        start_qemu
        s=$(now)
        "$@" > /dev/null 2>&1 || { stop_qemu; echo "failed: $*" >&2; exit 1; }
        e=$(now)
        stop_qemu
        b=$(echo "$s $e $b" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$b"
}

# middle's first line, the line of its call to leaf, and the step into leaf.
orrin_session=$(best "$ORRIN" target --target "gdb:127.0.0.1:$port" --elf calls.elf \
    --set gdb_server_connect_timeout=5 -e "download calls.elf" -e "break middle" -e "continue --timeout 30" \
    -e bt -e next -e next -e "delete middle" -e "break leaf" -e "continue --timeout 30" -e bt -e finish \
    -e next -e step)
gdb_session=$(best gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -ex load -ex "break middle" \
    -ex continue -ex bt -ex next -ex next -ex "delete" -ex "break leaf" -ex continue -ex bt -ex finish \
    -ex next -ex step calls.elf)
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v o="$orrin_session" -v g="$gdb_session" -v l="$load" 'BEGIN {
    printf "orrin target source session  %.3fs\n", o
    printf "gdb-multiarch same session   %.3fs\n", g
    printf "ratio orrin/gdb %.2f (load %s)\n", o / g, l
}'
