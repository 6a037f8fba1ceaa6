#!/bin/sh
# Times mkresolution on synthetic links of 10k, 100k and 1M IR symbols, next to
# two floors: the time to read the same input files (cat to /dev/null), and
# that time plus writing as many output bytes as a run writes, through a
# temporary file renamed into place as the run does (dd from /dev/zero). With
# the release tree's mkresolution_floor (next to MKRESOLUTION, or named by
# MKRESOLUTION_FLOOR) also a third: reading every LTO record, finding every
# name in a table and writing the same bytes, without deciding anything.
# Prints hyperfine's fastest wall-clock run and mean CPU (user + system).
# Env: MKRESOLUTION (release build), BENCH_DIR (scratch), SOURCE_DIR.
set -eu
: "${MKRESOLUTION:?}" "${BENCH_DIR:?}" "${SOURCE_DIR:?}"
SIZES=${MKRESOLUTION_BENCH_SIZES:-10000 100000 1000000}
RUNS=${MKRESOLUTION_BENCH_RUNS:-5}
JSON="$BENCH_DIR/mkresolution-times.json"
FLOOR=${MKRESOLUTION_FLOOR:-$(dirname "$MKRESOLUTION")/../bench/mkresolution_floor}
[ -x "$FLOOR" ] || FLOOR=

printf '%-9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' "IR syms" "input MB" "output MB" "wall (s)" \
    "cpu (s)" "read cpu" "i/o cpu" "cpu/read" "cpu/i/o" "floor cpu" "cpu/floor"
for n in $SIZES; do
    dir="$BENCH_DIR/mkresolution-$n"
    [ -f "$dir/files.txt" ] || python3 "$SOURCE_DIR/bench/mkresolution_gen.py" "$dir" "$n"
    run="'$MKRESOLUTION' '$dir/files.txt' '$dir/res.txt' '$dir/ld.txt' '$dir/lto.txt' '$dir/log.txt'"
    read="tr '\\n' '\\0' < '$dir/files.txt' | xargs -0 cat > /dev/null"
    eval "$run"
    out_bytes=$(cat "$dir/res.txt" "$dir/ld.txt" "$dir/lto.txt" "$dir/log.txt" | wc -c)
    write="dd if=/dev/zero of='$dir/floor.tmp' bs=1M count=$out_bytes iflag=count_bytes status=none && mv '$dir/floor.tmp' '$dir/floor.txt'"
    log_bytes=$(wc -c < "$dir/log.txt")
    floor=${FLOOR:+"'$FLOOR' '$dir/files.txt' '$dir/floor-res.txt' '$dir/floor-log.txt' $log_bytes"}
    hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$JSON" \
        "$run" "$read" "$read; $write" ${floor:+"$floor"} > /dev/null 2> "$BENCH_DIR/hyperfine.log"
    python3 - "$JSON" "$n" "$dir/files.txt" "$out_bytes" <<'PY'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
size = sum(os.path.getsize(line.rstrip("\n")) for line in open(sys.argv[3]) if line.strip())
times = [(r["user"] + r["system"], r["min"]) for r in results]
run, read, io = times[:3]
floor = ("%9.3f %9.1f" % (times[3][0], run[0] / times[3][0])) if len(times) > 3 else "%9s %9s" % ("-", "-")
print("%-9s %9.1f %9.1f %9.3f %9.3f %9.3f %9.3f %9.1f %9.1f %s" % (
    sys.argv[2], size / 1048576, int(sys.argv[4]) / 1048576, run[1], run[0], read[0], io[0],
    run[0] / read[0], run[0] / io[0], floor))
PY
done
