#!/bin/sh
# orrin build against ninja and make on a generated solution of library
# projects (same gcc command lines): the no-op build, the full build with
# -j2, and, on their own, the time and peak memory of loading the solution
# and deciding that nothing needs building (--check).
# Env: ORRIN (release build), BENCH_DIR, SOURCE_DIR;
#      BUILD_BENCH_NOOP="PROJECTS FILES" (default 100 100: 10,000 files),
#      BUILD_BENCH_FULL="PROJECTS FILES" (default 20 50: 1,000 files).
set -eu
: "${ORRIN:?}" "${BENCH_DIR:?}" "${SOURCE_DIR:?}"
NOOP=${BUILD_BENCH_NOOP:-100 100}
FULL=${BUILD_BENCH_FULL:-20 50}
RUNS=${BUILD_BENCH_RUNS:-5}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
mean() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"; }

setup() {  # DIR PROJECTS FILES
    rm -rf "$1"
    python3 "$SOURCE_DIR/bench/build_gen.py" "$1" "$2" "$3"
}

# Full builds, -j2, from nothing.
set -- $FULL
dir="$BENCH_DIR/build-full"
setup "$dir" "$1" "$2"
cd "$dir"
echo "full build of $(($1 * $2)) files in $1 projects, -j2:"
hyperfine --style none --runs 1 --export-json full.json \
    --prepare "rm -rf p*/Output out-ninja out-make .ninja_log .ninja_deps" \
    "'$ORRIN' build bench.xml --config Release -j 2" "ninja -j 2" "make -j 2" > /dev/null
o=$(mean full.json 0); n=$(mean full.json 1); m=$(mean full.json 2)
printf '  orrin %.2f s   ninja %.2f s   make %.2f s   orrin/ninja %s   orrin/make %s\n' "$o" "$n" "$m" \
    "$(ratio "$o" "$n")" "$(ratio "$o" "$m")"

# No-op builds on the large solution.
set -- $NOOP
dir="$BENCH_DIR/build-noop"
setup "$dir" "$1" "$2"
cd "$dir"
echo "no-op build of $(($1 * $2)) files in $1 projects (after a full build):"
"$ORRIN" build bench.xml --config Release -j 2 > /dev/null
ninja -j 2 > /dev/null
make -j 2 > /dev/null
hyperfine --style none --warmup 1 --runs "$RUNS" --export-json noop.json \
    "'$ORRIN' build bench.xml --config Release" "ninja" "make" > /dev/null 2>&1
o=$(mean noop.json 0); n=$(mean noop.json 1); m=$(mean noop.json 2)
printf '  orrin %.3f s   ninja %.3f s   make %.3f s   orrin/ninja %s   orrin/make %s\n' "$o" "$n" "$m" \
    "$(ratio "$o" "$n")" "$(ratio "$o" "$m")"

# Load and decide alone.
hyperfine --style none --warmup 1 --runs "$RUNS" --export-json check.json \
    "'$ORRIN' build bench.xml --config Release --check" > /dev/null 2>&1
rss=$( { /usr/bin/time -f '%M' "$ORRIN" build bench.xml --config Release --check > /dev/null; } 2>&1 | tail -1)
printf '  load and decide (--check): %.3f s, peak memory %s KiB\n' "$(mean check.json 0)" "$rss"
