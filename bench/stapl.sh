#!/bin/sh
# Times `orrin stapl` programming and verifying 64 KiB through the simulated
# JTAG chain (one 32-bit DRSCAN per word, a FOR loop, COMPARE on read-back)
# and reports statements per second and scanned bits per second of the
# execution in CPU time (the parse, timed alone with --list, is subtracted). There is no
# peer STAPL player on this machine, so the figures stand alone.
# Env: ORRIN (path of orrin), SOURCE_DIR (repo root), RUNS (default 3).
set -eu
ROOT=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
ORRIN=${ORRIN:-$ROOT/build/release/bin/orrin}
RUNS=${RUNS:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The image: 64 KiB of a counter pattern as one hexadecimal literal in lines.
{
    echo 'ACTION PROGRAM = PROG, VERIFY;'
    echo 'DATA IMAGE;'
    echo '  INTEGER WORDS = 16384;'
    printf '  BOOLEAN D[524288] = $'
    awk 'BEGIN { for (w = 16383; w >= 0; w--) { printf "%08X", (w * 2654435761) % 4294967296; if (w % 8 == 0) printf "\n" } }'
    echo '  ;'
    echo 'ENDDATA;'
    cat <<'STP'
PROCEDURE PROG USES IMAGE;
  INTEGER I;
  IRSCAN 4, $A;
  DRSCAN 32, $00000000;
  IRSCAN 4, $B;
  FOR I = 0 TO WORDS - 1;
    DRSCAN 32, D[I * 32 + 31 .. I * 32];
  NEXT I;
ENDPROC;
PROCEDURE VERIFY USES IMAGE;
  INTEGER I;
  BOOLEAN GOOD;
  IRSCAN 4, $A;
  DRSCAN 32, $00000000;
  IRSCAN 4, $C;
  FOR I = 0 TO WORDS - 1;
    DRSCAN 32, $00000000, COMPARE D[I * 32 + 31 .. I * 32], $FFFFFFFF, GOOD;
    IF !GOOD THEN EXIT 11;
  NEXT I;
ENDPROC;
STP
} >"$tmp/program.stp"

# median CPU milliseconds (user+sys) of a command line; its standard error in $tmp/err
cpu_median() {
    i=0
    : >"$tmp/times"
    while [ $i -lt "$RUNS" ]; do
        /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$@" >/dev/null 2>"$tmp/err" </dev/null
        awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$tmp/cpu" >>"$tmp/times"
        i=$((i + 1))
    done
    sort -n "$tmp/times" | awk -v n="$RUNS" 'NR == int(n / 2) + 1 { print }'
}

parse=$(cpu_median "$ORRIN" stapl "$tmp/program.stp" --list)
total=$(cpu_median "$ORRIN" stapl "$tmp/program.stp" --target jtag-sim:memory=64K)
grep -q '^Exit code 0: Success$' "$tmp/err" || { cat "$tmp/err" >&2; echo "program and verify failed" >&2; exit 1; }
stats=$(grep '^Executed ' "$tmp/err")
echo "$stats" | awk -v parse="$parse" -v total="$total" '{
    statements = $2; bits = $5
    run = total - parse; if (run < 1) run = 1
    printf "64 KiB program + verify: %d statements, %d bits scanned\n", statements, bits
    printf "parse %.3fs, run %.3fs (total %.3fs)\n", parse / 1000, run / 1000, total / 1000
    printf "%.0f statements/s, %.0f scanned bits/s\n", statements / (run / 1000), bits / (run / 1000)
}'
