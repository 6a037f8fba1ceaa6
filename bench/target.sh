#!/bin/sh
# Download and verify of a 1 MiB image through the loader protocol over TCP
# loopback (`orrin target` against `orrin loader-sim`), against the floor: the
# same bytes sent over the same kind of link without the protocol (socat).
# Prints bytes per second, the protocol's round trips and the ratio.
set -eu
: "${ORRIN:?}"
DIR=${BENCH_DIR:-/tmp}/target-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
SIZE=$((1024 * 1024))

PIDS=""
trap 'for p in $PIDS; do kill "$p" 2>/dev/null || true; done' EXIT

head -c $SIZE /dev/urandom > image.bin
srec_cat image.bin -binary -o image.srec -motorola -obs=32 2> /dev/null

"$ORRIN" loader-sim --tcp 127.0.0.1:0 --memory flash:0x0:2M:4K --memory ram:0x20000000:64K > sim.out 2>&1 &
PIDS="$PIDS $!"
while [ ! -s sim.out ]; do sleep 0.1; done
TARGET="loader-tcp:$(sed -n 's/^listening on //p' sim.out)"

now() { date +%s.%N; }
best_protocol=999999
for _ in 1 2 3; do
    start=$(now)
    "$ORRIN" target --target "$TARGET" -e "erase 0 $SIZE" -e "download image.srec" -e "verify image.srec" \
        -e info > run.txt
    end=$(now)
    best_protocol=$(echo "$start $end $best_protocol" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
done
requests=$(sed -n 's/.*, \([0-9]*\) requests answered/\1/p' run.txt)

port=$((40000 + $$ % 20000))
best_raw=999999
for _ in 1 2 3; do
    socat -u TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr OPEN:received.bin,creat,trunc &
    listener=$!
    sleep 0.2
    start=$(now)
    socat -u OPEN:image.bin TCP:127.0.0.1:$port
    wait $listener
    end=$(now)
    cmp -s received.bin image.bin || { echo "raw copy differs" >&2; exit 1; }
    best_raw=$(echo "$start $end $best_raw" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
done

awk -v s=$SIZE -v p="$best_protocol" -v r="$best_raw" -v n="$requests" 'BEGIN {
    printf "loader protocol  erase+download+verify 1 MiB  %.3fs  %.0f bytes/s  %d round trips\n", p, s / p, n
    printf "raw TCP (socat)  1 MiB                        %.3fs  %.0f bytes/s\n", r, s / r
    printf "ratio protocol/raw throughput %.3f (raw is %.1fx faster)\n", r / p, p / r
}'
