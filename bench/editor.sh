#!/bin/sh
# Whole-process syntax colouring of a 10 MB C file and a 10 MB XML file:
# `orrin colour` against source-highlight and pygmentize writing the same kind
# of output (HTML, and terminal colours) for the same input in this run.
# Prints MB/s per tool (median CPU time of RUNS runs, default 5, for orrin and
# source-highlight, one run of pygmentize) and each peer's time relative to
# orrin (above 1: orrin is faster).
set -eu
: "${ORRIN:?}" "${SOURCE_DIR:?}"
DIR=${BENCH_DIR:-/tmp}/editor-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
SIZE=$((10 * 1000 * 1000))
RUNS=${RUNS:-5}

# Real C: the project's own sources, repeated to 10 MB.
find "$SOURCE_DIR/src" -name '*.cpp' -o -name '*.h' | sort | xargs cat > sample.c
: > big.c
while [ "$(wc -c < big.c)" -lt $SIZE ]; do cat sample.c >> big.c; done
head -c $SIZE big.c | sed '$d' > input.c
# XML: a peripheral description with comments, attributes and entities.
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<device name="demo">'
    i=0
    while [ $i -lt 200 ]; do
        printf '  <!-- peripheral %d\n       registers -->\n' $i
        printf '  <peripheral name="P%d" base="0x4%07X">\n' $i $((i * 1024))
        printf '    <register name="CR" offset="0x00" access="read-write" reset="0x0000">\n'
        printf '      <description>Control &amp; status</description>\n'
        printf '      <field name="EN" bitOffset="0" bitWidth="1"\n             description="Enable"/>\n'
        printf '    </register>\n  </peripheral>\n'
        i=$((i + 1))
    done
} > sample.xml
: > big.xml
while [ "$(wc -c < big.xml)" -lt $SIZE ]; do cat sample.xml >> big.xml; done
head -c $SIZE big.xml | sed '$d' > input.xml
BYTES_C=$(wc -c < input.c)
BYTES_XML=$(wc -c < input.xml)

# best RUNS COMMAND...: median CPU seconds (user + system) of one run, over
# RUNS measurements of REPEAT runs each (the clock counts in 10 ms steps),
# output discarded; CPU time, not wall time, so that a loaded machine skews
# every tool alike. A single measurement (the slow pygmentize) is one run.
REPEAT=${REPEAT:-5}
best() {
    runs=$1
    shift
    repeat=$REPEAT
    [ "$runs" -gt 1 ] || repeat=1
    times=
    i=0
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f "%U %S" -o "$DIR/time.txt" sh -c \
            'n=$1; shift; while [ "$n" -gt 0 ]; do "$@" > /dev/null 2>&1 || exit 1; n=$((n - 1)); done' \
            sh "$repeat" "$@" || { echo "failed: $*" >&2; exit 1; }
        times="$times $(awk -v n="$repeat" '{ printf "%.4f", ($1 + $2) / n }' "$DIR/time.txt")"
        i=$((i + 1))
    done
    echo "$times" | tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
report() { # label bytes orrin-seconds [peer-name peer-seconds]...
    label=$1 bytes=$2 ours=$3
    shift 3
    printf '%-18s orrin %6.3fs %5.1f MB/s' "$label" "$ours" "$(awk -v s="$bytes" -v t="$ours" 'BEGIN {print s / t / 1e6}')"
    while [ $# -ge 2 ]; do
        awk -v n="$1" -v p="$2" -v o="$ours" -v s="$bytes" \
            'BEGIN {printf " | %s %6.3fs %5.1f MB/s ratio %.1f", n, p, s / p / 1e6, p / o}'
        shift 2
    done
    echo
}

report "C, html" "$BYTES_C" "$(best "$RUNS" "$ORRIN" colour input.c --format html)" \
    source-highlight "$(best "$RUNS" source-highlight --src-lang c -f html -i input.c -o STDOUT)" \
    pygmentize "$(best 1 pygmentize -l c -f html input.c)"
report "C, terminal" "$BYTES_C" "$(best "$RUNS" "$ORRIN" colour input.c --format ansi)" \
    source-highlight "$(best "$RUNS" source-highlight --src-lang c -f esc -i input.c -o STDOUT)" \
    pygmentize "$(best 1 pygmentize -l c -f terminal input.c)"
report "C, styles" "$BYTES_C" "$(best "$RUNS" "$ORRIN" colour input.c --format styles)"
report "XML, html" "$BYTES_XML" "$(best "$RUNS" "$ORRIN" colour input.xml --format html)" \
    source-highlight "$(best "$RUNS" source-highlight --src-lang xml -f html -i input.xml -o STDOUT)" \
    pygmentize "$(best 1 pygmentize -l xml -f html input.xml)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($RUNS runs each, CPU medians)"
