#!/bin/sh
# Package archives against tar: create and extract a ~200 MB tree of real
# files (headers, libraries, documentation copied from /usr) with zlib and
# with bzip2, each at its default level, timed side by side in one run.
# Each step runs PACK_BENCH_RUNS times, orrin and tar interleaved, and the
# median CPU time (user + system, children included) is reported, so that a
# busy machine skews both sides alike.
# Env: ORRIN (release build), BENCH_DIR (scratch), PACK_BENCH_MB (default 200),
# PACK_BENCH_RUNS (default 3), PACK_BENCH_ALGORITHMS (default "zlib bzip2").
set -eu
: "${ORRIN:?}" "${BENCH_DIR:?}"
TARGET_MB=${PACK_BENCH_MB:-200}
RUNS=${PACK_BENCH_RUNS:-3}
WORK="$BENCH_DIR/package"
TREE="$WORK/tree"
mkdir -p "$WORK"

# The tree is built once and reused: the same files every run.
if [ ! -f "$WORK/tree.done" ] || [ "$(cat "$WORK/tree.done")" != "$TARGET_MB" ]; then
    rm -rf "$TREE"
    mkdir -p "$TREE"
    limit=$((TARGET_MB * 1000000))
    # Many small headers and documents first, then libraries: a package-like mix.
    for root in /usr/include /usr/share/doc /usr/lib /usr/bin; do
        find "$root" -type f -size -8M 2>/dev/null | LC_ALL=C sort
    done |
        while IFS= read -r file; do
            [ -r "$file" ] || continue
            size=$(stat -c %s "$file")
            total=$(( ${total:-0} + size ))
            [ "$total" -le "$limit" ] || break
            mkdir -p "$TREE$(dirname "$file")"
            cp -p "$file" "$TREE$file"
        done
    echo "$TARGET_MB" > "$WORK/tree.done"
fi
bytes=$(du -sb "$TREE" | cut -f1)
files=$(find "$TREE" -type f | wc -l)
mb=$(echo "$bytes" | awk '{ printf "%.1f", $1 / 1e6 }')
echo "tree: $files files, $mb MB"

# seconds COMMAND...: runs the command with output discarded, prints the CPU
# seconds (user + system) of it and the children it waited for.
seconds() {
    /usr/bin/time -f "%U %S" -o "$WORK/time.txt" "$@" > /dev/null 2>&1
    awk '{ printf "%.3f", $1 + $2 }' "$WORK/time.txt"
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fresh() { rm -rf "$WORK/out" && mkdir -p "$WORK/out"; }

cd "$WORK"
report() {  # label orrin_seconds tar_seconds orrin_file tar_file
    awk -v l="$1" -v o="$2" -v t="$3" -v b="$bytes" -v os="${4:-0}" -v ts="${5:-0}" 'BEGIN {
        line = sprintf("%-16s orrin %6.2f s %7.1f MB/s | tar %6.2f s %7.1f MB/s | CPU ratio orrin/tar %.2f",
                       l, o, b / 1e6 / o, t, b / 1e6 / t, o / t)
        if (os > 0) line = line sprintf(" | size orrin %.1f MB, tar %.1f MB", os / 1e6, ts / 1e6)
        print line
    }'
}
size() { stat -c %s "$1"; }

for algorithm in ${PACK_BENCH_ALGORITHMS:-zlib bzip2}; do
    if [ "$algorithm" = zlib ]; then flag=""; tarc=czf; tarx=xzf; ext=tgz; else flag="--bzip2"; tarc=cjf; tarx=xjf; ext=tbz; fi
    oc="" tc="" ox="" tx=""
    run=0
    while [ "$run" -lt "$RUNS" ]; do
        run=$((run + 1))
        rm -f "a.$algorithm.ovPackage" "a.$ext"
        # shellcheck disable=SC2086
        oc="$oc $(seconds "$ORRIN" pack create "a.$algorithm.ovPackage" tree $flag)"
        tc="$tc $(seconds tar $tarc "a.$ext" tree)"
        fresh
        ox="$ox $(seconds "$ORRIN" pack extract "a.$algorithm.ovPackage" out)"
        diff -r tree out/tree > /dev/null || { echo "package bench: extracted tree differs" >&2; exit 1; }
        fresh
        tx="$tx $(seconds tar $tarx "a.$ext" -C out)"
    done
    report "create $algorithm" "$(echo "$oc" | median)" "$(echo "$tc" | median)" \
        "$(size "a.$algorithm.ovPackage")" "$(size "a.$ext")"
    report "extract $algorithm" "$(echo "$ox" | median)" "$(echo "$tx" | median)"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($RUNS runs each, CPU medians)"
rm -rf "$WORK/out" "$WORK"/a.*
