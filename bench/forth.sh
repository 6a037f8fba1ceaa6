#!/bin/sh
# Times `orrin forth` against gforth and gforth-fast on the shared Forth
# benchmark programs, in the same run: median CPU seconds (user+sys) of RUNS
# alternating runs each, the checksum line checked, and the ratio ours/gforth and
# ours/gforth-fast (below 1 means we are faster). The machine's load average
# is printed before and after, since other work on it skews CPU times too.
# Env: ORRIN (path of orrin), SOURCE_DIR (repo root), RUNS (default 9),
#      BENCHES (default all).
set -eu
ROOT=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
ORRIN=${ORRIN:-$ROOT/build/release/bin/orrin}
PROGRAMS="$ROOT/../shared/bench/forth"
RUNS=${RUNS:-9}
BENCHES=${BENCHES:-"fib nested sieve gcd case catch strings xt"}
[ -d "$PROGRAMS" ] || { echo "no benchmark programs in $PROGRAMS" >&2; exit 1; }
for tool in gforth gforth-fast; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# CPU milliseconds (user+sys) of one run of a command line, its output in
# $tmp/out; perf's task clock when perf is there (sub-millisecond), else time(1).
cpu_once() {
    if [ -n "$PERF" ]; then
        "$PERF" stat -x, -e task-clock -o "$tmp/cpu" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || true
        awk -F, '/task-clock/ { printf "%d\n", $1 }' "$tmp/cpu"
    else
        /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || true
        awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$tmp/cpu"
    fi
}
PERF=$(command -v perf || true)
[ -n "$PERF" ] && ! "$PERF" stat -e task-clock true >/dev/null 2>&1 && PERF=

median() { sort -n "$1" | awk -v n="$RUNS" 'NR == int(n / 2) + 1 { print }'; }

check() {
    got=$(sed 's/[[:space:]]*$//' "$tmp/out" | grep -v '^$' || true)
    want=$(grep "^$1:" "$PROGRAMS/expected.txt" | sed 's/ *$//')
    [ "$got" = "$want" ] && echo ok || echo FAIL
}

load() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || uptime; }
echo "load average before: $(load)"
printf '%-8s %10s %12s %10s %12s %14s\n' bench gforth gforth-fast orrin 'orrin/gforth' 'orrin/g-fast'
status=0
for b in $BENCHES; do
    cat "$PROGRAMS/prelude-ours.fs" "$PROGRAMS/$b.fs" >"$tmp/$b.fs"
    # The three alternate run by run, so that a change in the machine's load
    # falls on all of them alike.
    : >"$tmp/g"; : >"$tmp/f"; : >"$tmp/o"
    gok=ok; fok=ok; ook=ok
    i=0
    while [ $i -lt "$RUNS" ]; do
        cpu_once gforth "$PROGRAMS/prelude-gforth.fs" "$PROGRAMS/$b.fs" -e bye >>"$tmp/g"
        [ "$(check "$b")" = ok ] || gok=FAIL
        cpu_once gforth-fast "$PROGRAMS/prelude-gforth.fs" "$PROGRAMS/$b.fs" -e bye >>"$tmp/f"
        [ "$(check "$b")" = ok ] || fok=FAIL
        cpu_once "$ORRIN" forth "$tmp/$b.fs" >>"$tmp/o"
        [ "$(check "$b")" = ok ] || ook=FAIL
        i=$((i + 1))
    done
    g=$(median "$tmp/g"); f=$(median "$tmp/f"); o=$(median "$tmp/o")
    [ "$gok$fok$ook" = okokok ] || status=1
    awk -v b="$b" -v g="$g" -v f="$f" -v o="$o" -v s="$gok/$fok/$ook" 'BEGIN {
        printf "%-8s %9.3fs %11.3fs %9.3fs %12.2f %14.2f  %s\n", b, g / 1000, f / 1000, o / 1000,
               (g ? o / g : 0), (f ? o / f : 0), s }'
done
echo "load average after: $(load)"
exit $status
