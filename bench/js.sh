#!/bin/sh
# Times `orrin script` against mujs and duk (Debian packages mujs, duktape) on
# the shared JavaScript benchmark scripts, in the same run, through the
# scripts' own run.sh (which checks every checksum line): median CPU seconds
# (user+sys) per script for each engine and the ratios orrin/mujs and
# orrin/duk (below 1 means we are faster).
# Env: ORRIN (path of orrin), SOURCE_DIR (repo root), RUNS (default 5),
#      BENCHES (default: all scripts).
set -eu
ROOT=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
ORRIN=${ORRIN:-$ROOT/build/release/bin/orrin}
SCRIPTS="$ROOT/../shared/bench/js"
RUNS=${RUNS:-5}
if [ ! -x "$SCRIPTS/run.sh" ]; then
    # The benchmark scripts live beside the repository, not in it.
    echo "note: $SCRIPTS not present; JavaScript benchmarks skipped"
    exit 0
fi
for tool in mujs duk; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$ORRIN" ] || { echo "no orrin program at $ORRIN" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# `orrin script FILE` as one engine command: run.sh appends the file.
printf '#!/bin/sh\nexec "%s" script "$@"\n' "$ORRIN" >"$tmp/orrin-script"
chmod +x "$tmp/orrin-script"

status=0
set -- ${BENCHES:+-b "$BENCHES"}
"$SCRIPTS/run.sh" -n "$RUNS" "$@" "$tmp/orrin-script" >"$tmp/orrin.txt" || status=1
"$SCRIPTS/run.sh" -n "$RUNS" "$@" mujs >"$tmp/mujs.txt" || status=1
"$SCRIPTS/run.sh" -n "$RUNS" "$@" duk >"$tmp/duk.txt" || status=1

# Columns of run.sh: bench check wall_min wall_med cpu_min cpu_med.
printf '%-10s %8s %8s %8s %11s %10s\n' bench orrin mujs duk 'orrin/mujs' 'orrin/duk'
awk 'FNR == 1 { file++ } $1 != "bench" && $1 != "total" && $1 != "engine:" && NF >= 6 {
        cpu[$1, file] = $6; check[$1, file] = $2; names[$1] = 1; order[++n] = $1 }
     END {
        for (i = 1; i <= n; i++) { b = order[i]; if (seen[b]++) continue
            ours = cpu[b, 1]; m = cpu[b, 2]; d = cpu[b, 3]
            flag = (check[b, 1] == "ok") ? "" : "  (orrin: " check[b, 1] ")"
            printf "%-10s %8.3f %8.3f %8.3f %11.2f %10.2f%s\n", b, ours, m, d,
                   (m > 0 ? ours / m : 0), (d > 0 ? ours / d : 0), flag } }' \
    "$tmp/orrin.txt" "$tmp/mujs.txt" "$tmp/duk.txt"
tail -1 "$tmp/orrin.txt"
exit $status
