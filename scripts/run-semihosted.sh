#!/bin/sh
# Runs an image for the Cortex-M3 of QEMU's lm3s6965evb with semihosting and
# prints what the program writes. The program ends QEMU itself; if it has not
# within SECONDS (default 20), QEMU is stopped by its process id and the exit
# status is 1.
# Usage: scripts/run-semihosted.sh IMAGE.elf [SECONDS]
set -u
image=$1
limit=$(( ${2:-20} * 10 ))
qemu-system-arm -M lm3s6965evb -semihosting -nographic -monitor none -serial none \
    -kernel "$image" > "$image.out" 2> "$image.err" &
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
