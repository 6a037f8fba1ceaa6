#!/bin/sh
# Package archives against tar: create and extract a ~200 MB tree of real
# files (headers, libraries, documentation copied from /usr) with zlib and
# with bzip2, each at its default level, timed side by side in one run.
# Env: ORRIN (release build), BENCH_DIR (scratch), PACK_BENCH_MB (default 200).
set -eu
: "${ORRIN:?}" "${BENCH_DIR:?}"
TARGET_MB=${PACK_BENCH_MB:-200}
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

now() { date +%s.%N; }
# seconds COMMAND...: runs the command with output discarded, prints elapsed seconds.
seconds() {
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}
fresh() { rm -rf "$WORK/out" && mkdir -p "$WORK/out"; }

cd "$WORK"
report() {  # label orrin_seconds tar_seconds orrin_file tar_file
    awk -v l="$1" -v o="$2" -v t="$3" -v b="$bytes" -v os="${4:-0}" -v ts="${5:-0}" 'BEGIN {
        line = sprintf("%-16s orrin %6.2f s %7.1f MB/s | tar %6.2f s %7.1f MB/s | time ratio orrin/tar %.2f",
                       l, o, b / 1e6 / o, t, b / 1e6 / t, o / t)
        if (os > 0) line = line sprintf(" | size orrin %.1f MB, tar %.1f MB", os / 1e6, ts / 1e6)
        print line
    }'
}
size() { stat -c %s "$1"; }

for algorithm in zlib bzip2; do
    if [ "$algorithm" = zlib ]; then flag=""; tarc=czf; tarx=xzf; ext=tgz; else flag="--bzip2"; tarc=cjf; tarx=xjf; ext=tbz; fi
    rm -f "a.$algorithm.ovPackage" "a.$ext"
    # shellcheck disable=SC2086
    oc=$(seconds "$ORRIN" pack create "a.$algorithm.ovPackage" tree $flag)
    tc=$(seconds tar $tarc "a.$ext" tree)
    report "create $algorithm" "$oc" "$tc" "$(size "a.$algorithm.ovPackage")" "$(size "a.$ext")"
    fresh
    ox=$(seconds "$ORRIN" pack extract "a.$algorithm.ovPackage" out)
    diff -r tree out/tree > /dev/null || { echo "package bench: extracted tree differs" >&2; exit 1; }
    fresh
    tx=$(seconds tar $tarx "a.$ext" -C out)
    report "extract $algorithm" "$ox" "$tx"
done
rm -rf "$WORK/out" "$WORK"/a.*
