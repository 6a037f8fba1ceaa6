#!/bin/sh
# Runs an image with semihosting and prints what the program writes: an Arm
# image on the Cortex-M3 of QEMU's lm3s6965evb, a RISC-V one on an RV32 hart
# of QEMU's virt board (RAM at 0x80000000). The program ends QEMU itself; if it has not
# within SECONDS (default 20), QEMU is stopped by its process id and the exit
# status is 1.
# Usage: scripts/run-semihosted.sh IMAGE.elf [SECONDS]
set -u
image=$1
limit=$(( ${2:-20} * 10 ))
# e_machine, little-endian at offset 18: 0x28 Arm, 0xf3 RISC-V. QEMU writes
# a RISC-V program's console output to its standard error.
case $(od -An -tx1 -j18 -N1 "$image" | tr -d ' ') in
f3) qemu-system-riscv32 -M virt -bios none -semihosting -nographic -monitor none -serial none \
    -kernel "$image" > "$image.out" 2>&1 & ;;
*) qemu-system-arm -M lm3s6965evb -semihosting -nographic -monitor none -serial none \
    -kernel "$image" > "$image.out" 2> "$image.err" & ;;
esac
qpid=$!
n=0
while kill -0 "$qpid" 2> /dev/null; do
    n=$((n + 1))
    if [ "$n" -gt "$limit" ]; then
        kill "$qpid" 2> /dev/null || true
        wait "$qpid" 2> /dev/null || true
        cat "$image.out"
        echo "QEMU did not finish running $image" >&2
        exit 1
    fi
    sleep 0.1
done
wait "$qpid" 2> /dev/null || true
cat "$image.out"
