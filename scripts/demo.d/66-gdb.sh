#!/bin/sh
# A GDB-server target: QEMU's Cortex-M3 board started halted, a program
# downloaded, run to a breakpoint and a variable printed. QEMU is stopped by
# its process id on every way out.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
root=$(cd "$(dirname "$0")/../.." && pwd)
fix="$root/src/debug/gdb/testdata/cortexm"
dir="$DEMO_DIR/gdb"
mkdir -p "$dir"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -g -nostdlib -ffreestanding -DPAD=1024 -T "$fix/link.ld" \
    "$fix/main.c" -o "$dir/demo.elf"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
qemu-system-arm -M lm3s6965evb -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=gdb > "$dir/qemu.out" 2>&1 &
qpid=$!
trap 'kill "$qpid" 2> /dev/null || true; wait "$qpid" 2> /dev/null || true' EXIT INT TERM
echo "\$ orrin target --target gdb:127.0.0.1:$port --elf demo.elf -e \"download demo.elf\" -e \"break done\" -e continue -e \"print total\""
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$dir/demo.elf" --set gdb_server_connect_timeout=10 \
    -e "download $dir/demo.elf" -e "break done" -e "continue --timeout 30" -e "print total"
