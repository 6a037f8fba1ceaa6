#!/bin/sh
# Download of a 256 KiB ELF image to QEMU's GDB stub (mps2-an385, started
# halted): `orrin target -e "download FILE"` against gdb-multiarch's `load`,
# measured in the same run. Whole command, and the transfer alone (the
# command less a run that only connects). Then one source-level session
# (download, a breakpoint, continue, bt, two `next` over a call, finish,
# `step`) with each. Prints times and ratios.
set -eu
: "${ORRIN:?}" "${SOURCE_DIR:?}"
DIR=${BENCH_DIR:-/tmp}/gdb-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
FIX="$SOURCE_DIR/src/debug/gdb/testdata/cortexm"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -g -nostdlib -ffreestanding -DPAD=262000 \
    -T "$FIX/link.ld" "$FIX/main.c" -o image.elf
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O0 -g -nostdlib -ffreestanding -T "$FIX/link.ld" \
    "$SOURCE_DIR/src/debug/gdb/testdata/calls.c" -o calls.elf

qpid=""
trap '[ -n "$qpid" ] && { kill "$qpid" 2> /dev/null; wait "$qpid" 2> /dev/null; }; true' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_qemu() {
    qemu-system-arm -M mps2-an385 -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none &
    qpid=$!
    sleep 0.3
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    qpid=""
}
now() { date +%s.%N; }
# Best of three, each against a fresh QEMU: prints seconds.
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

T="gdb:127.0.0.1:$port"
orrin_load=$(best "$ORRIN" target --target "$T" --set gdb_server_connect_timeout=5 -e "download image.elf")
orrin_connect=$(best "$ORRIN" target --target "$T" --set gdb_server_connect_timeout=5 -e info)
gdb_load=$(best gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -ex load image.elf)
gdb_connect=$(best gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" image.elf)

awk -v ol="$orrin_load" -v oc="$orrin_connect" -v gl="$gdb_load" -v gc="$gdb_connect" 'BEGIN {
    ot = ol - oc; gt = gl - gc
    if (ot <= 0) ot = 0.001
    if (gt <= 0) gt = 0.001
    printf "orrin target download 256 KiB   whole %.3fs  transfer %.3fs  %.1f MiB/s\n", ol, ot, 0.25 / ot
    printf "gdb-multiarch load 256 KiB      whole %.3fs  transfer %.3fs  %.1f MiB/s\n", gl, gt, 0.25 / gt
    printf "ratio whole orrin/gdb %.2f (goal <= 0.5), transfer orrin/gdb %.2f (goal <= 1)\n", ol / gl, ot / gt
}'

orrin_session=$(best "$ORRIN" target --target "$T" --elf calls.elf --set gdb_server_connect_timeout=5 \
    -e "download calls.elf" -e "break middle" -e "continue --timeout 30" -e bt -e next -e next \
    -e "delete middle" -e "break leaf" -e "continue --timeout 30" -e bt -e finish -e next -e step)
gdb_session=$(best gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -ex load -ex "break middle" \
    -ex continue -ex bt -ex next -ex next -ex delete -ex "break leaf" -ex continue -ex bt -ex finish -ex next \
    -ex step calls.elf)
awk -v o="$orrin_session" -v g="$gdb_session" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "source-level session: orrin %.3fs, gdb-multiarch %.3fs, ratio orrin/gdb %.2f (load %s)\n", o, g, o / g, l
}'
