#!/bin/sh
# Whole-process conversions of a 16 MiB image: `orrin load convert` against
# srec_cat and arm-none-eabi-objcopy doing the same conversion in this run.
# Prints MB/s per tool (best of 3) and each peer's time relative to orrin
# (a ratio above 1 means orrin is faster).
set -eu
: "${ORRIN:?}"
DIR=${BENCH_DIR:-/tmp}/load-bench
OBJCOPY=arm-none-eabi-objcopy
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
SIZE=$((16 * 1024 * 1024))
BASE=0x08000000

head -c $SIZE /dev/urandom > image.bin
srec_cat image.bin -binary -offset $BASE -o image.hex -intel -obs=16 2> /dev/null
srec_cat image.bin -binary -offset $BASE -o image.srec -motorola -obs=16 2> /dev/null
"$ORRIN" load convert image.srec image.lst > /dev/null

now() { date +%s.%N; }
# best TOOL-COMMAND...: best wall time of three runs, in seconds
best() {
    bestTime=
    for _ in 1 2 3; do
        start=$(now)
        "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(now)
        bestTime=$(echo "$start $end ${bestTime:-999999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$bestTime"
}
report() { # label orrin-seconds [peer-name peer-seconds]...
    label=$1 ours=$2
    shift 2
    line=$(awk -v s=$SIZE -v t="$ours" 'BEGIN {printf "%.0f MB/s", s / t / 1e6}')
    printf '%-22s orrin %6.3fs %s' "$label" "$ours" "$line"
    while [ $# -ge 2 ]; do
        awk -v n="$1" -v p="$2" -v o="$ours" -v s=$SIZE \
            'BEGIN {printf " | %s %6.3fs %4.0f MB/s ratio %.2f", n, p, s / p / 1e6, p / o}'
        shift 2
    done
    echo
}

report "ihex -> srec" "$(best "$ORRIN" load convert image.hex out.srec)" \
    srec_cat "$(best srec_cat image.hex -intel -o out.srec -motorola)" \
    objcopy "$(best $OBJCOPY -I ihex -O srec image.hex out.srec)"
report "srec -> ihex" "$(best "$ORRIN" load convert image.srec out.hex)" \
    srec_cat "$(best srec_cat image.srec -motorola -o out.hex -intel)" \
    objcopy "$(best $OBJCOPY -I srec -O ihex image.srec out.hex)"
report "bin -> ihex" "$(best "$ORRIN" load convert image.bin out.hex --load-address $BASE)" \
    srec_cat "$(best srec_cat image.bin -binary -offset $BASE -o out.hex -intel)" \
    objcopy "$(best $OBJCOPY -I binary -O ihex --change-addresses $BASE image.bin out.hex)"
report "bin -> bin" "$(best "$ORRIN" load convert image.bin out2.bin)" \
    srec_cat "$(best srec_cat image.bin -binary -o out2.bin -binary)" \
    objcopy "$(best $OBJCOPY -I binary -O binary image.bin out2.bin)"
report "srec -> ti-txt" "$(best "$ORRIN" load convert image.srec out.txt)" \
    srec_cat "$(best srec_cat image.srec -motorola -o out.txt -ti-txt)"
report "srec -> tektronix" "$(best "$ORRIN" load convert image.srec out.tek)" \
    srec_cat "$(best srec_cat image.srec -motorola -o out.tek -tektronix-extended)"
report "listing -> srec" "$(best "$ORRIN" load convert image.lst out.srec)"
