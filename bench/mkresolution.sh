#!/bin/sh
# Times mkresolution on synthetic links of 10k, 100k and 1M IR symbols, next to
# the floor: the time to read the same input files (cat to /dev/null).
# Prints hyperfine's fastest wall-clock run and mean CPU (user + system).
# Env: MKRESOLUTION (release build), BENCH_DIR (scratch), SOURCE_DIR.
set -eu
: "${MKRESOLUTION:?}" "${BENCH_DIR:?}" "${SOURCE_DIR:?}"
SIZES=${MKRESOLUTION_BENCH_SIZES:-10000 100000 1000000}
RUNS=${MKRESOLUTION_BENCH_RUNS:-5}
JSON="$BENCH_DIR/mkresolution-times.json"

printf '%-9s %9s %10s %10s %10s %10s %8s\n' "IR syms" "input MB" "wall (s)" "cpu (s)" "read wall" "read cpu" "cpu/MB"
for n in $SIZES; do
    dir="$BENCH_DIR/mkresolution-$n"
    [ -f "$dir/files.txt" ] || python3 "$SOURCE_DIR/bench/mkresolution_gen.py" "$dir" "$n"
    hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$JSON" \
        "'$MKRESOLUTION' '$dir/files.txt' '$dir/res.txt' '$dir/ld.txt' '$dir/lto.txt' '$dir/log.txt'" \
        "tr '\\n' '\\0' < '$dir/files.txt' | xargs -0 cat > /dev/null" > /dev/null 2> "$BENCH_DIR/hyperfine.log"
    python3 - "$JSON" "$n" "$dir/files.txt" <<'PY'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
size = sum(os.path.getsize(line.rstrip("\n")) for line in open(sys.argv[3]) if line.strip())
mb = size / 1048576
run, floor = results
cpu = run["user"] + run["system"]
print("%-9s %9.1f %10.3f %10.3f %10.3f %10.3f %8.4f" % (sys.argv[2], mb, run["min"], cpu, floor["min"],
                                                      floor["user"] + floor["system"], cpu / mb))
PY
done
