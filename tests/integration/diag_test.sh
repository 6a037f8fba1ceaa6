#!/bin/sh
# orrin diag on real compiler output: broken C files compiled by the host gcc,
# clang and arm-none-eabi-gcc at test time.
set -eu
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*"; exit 1; }

cat > broken.c <<'SRC'
int helper(int x)
{
    int unused;
    return x +;
}
SRC
cat > warn.c <<'SRC'
int f(void)
{
    return undeclared_function(1);
}
SRC

for cc in gcc clang arm-none-eabi-gcc; do
    "$cc" -c -Wall broken.c -o broken.o > out.$cc 2>&1 && fail "$cc compiled broken.c"
    "$ORRIN" diag < out.$cc > diag.$cc 2> sum.$cc
    grep -q "^$WORK_DIR/broken.c:4:[0-9]*: error: " diag.$cc || fail "$cc: no error record: $(cat diag.$cc)"
    # The counts are a status line: standard error, and gone with --quiet.
    grep -q "^[1-9][0-9]* Errors\?, " sum.$cc || fail "$cc: no summary"
    if grep -q " Errors\?, " diag.$cc; then fail "$cc: the counts are among the records"; fi
    [ -z "$("$ORRIN" diag --quiet < out.$cc 2>&1 > /dev/null)" ] || fail "$cc: --quiet printed status"

    "$cc" -c -std=gnu89 -Wall warn.c -o warn.o > wout.$cc 2>&1 || true
    "$ORRIN" diag < wout.$cc > wdiag.$cc
    grep -q "^$WORK_DIR/warn.c:3:[0-9]*: warning: .*undeclared_function" wdiag.$cc ||
        fail "$cc: no warning record: $(cat wout.$cc) => $(cat wdiag.$cc)"
done

# Exit status on request, and the base directory option.
if "$ORRIN" diag --fail-on-error < out.gcc > /dev/null; then fail "--fail-on-error ignored"; fi
mkdir -p sub && cd sub
"$ORRIN" diag --base "$WORK_DIR" < ../out.gcc | grep -q "^$WORK_DIR/broken.c:4:" || fail "--base ignored"
cd "$WORK_DIR"

# Link failures from arm-none-eabi-gcc are errors that name the file.
cat > main.c <<'SRC'
extern int missing(void);
int twice(void) { return 1; }
int main(void) { return missing(); }
SRC
echo 'int twice(void) { return 2; }' > other.c
echo 'char buf[4096] = {1}; int main(void) { return buf[5]; }' > big.c
cat > tiny.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 4K  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1K }
SECTIONS { .text : { *(.text*) } > FLASH  .data : { *(.data*) } > RAM AT > FLASH }
LD
ARMCC="arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib"
$ARMCC -c main.c other.c big.c
{ $ARMCC main.o other.o -o a.elf; $ARMCC -T tiny.ld big.o -o b.elf; } > link.log 2>&1 && fail "the links succeeded"
"$ORRIN" diag < link.log > link.diag
for want in "^$WORK_DIR/main.c: error: undefined reference to \`missing'" \
    "^$WORK_DIR/other.c: error: multiple definition of \`twice'" \
    "^error: b.elf section \`.data' will not fit in region \`RAM'" \
    "^error: region \`RAM' overflowed by [0-9]* bytes" \
    "^error: ld returned 1 exit status"; do
    grep -q "$want" link.diag || fail "no record like $want: $(cat link.diag)"
done
if "$ORRIN" diag --fail-on-error < link.log > /dev/null; then fail "link failures are not errors"; fi

# Coloured output parses as plain output does.
arm-none-eabi-gcc -fdiagnostics-color=always -c -Wall broken.c -o broken.o > colour.log 2>&1 && fail "compiled"
"$ORRIN" diag < colour.log | grep -q "^$WORK_DIR/broken.c:4:[0-9]*: error: " || fail "colour: $(cat -v colour.log)"
if "$ORRIN" diag < colour.log | grep -q "$(printf '\033')"; then fail "escape sequences in the output"; fi

# --json: every record with its parts (null where a record lacks one), and the counts.
"$ORRIN" diag --json < out.gcc > diag.json 2> json.err
[ ! -s json.err ] || fail "--json wrote to standard error: $(cat json.err)"
python3 - diag.json "$WORK_DIR" <<'PY' || fail "diag --json: $(cat diag.json)"
import json, sys
d = json.load(open(sys.argv[1]))
records = d["diagnostics"]
errors = [r for r in records if r["severity"] == "error"]
assert errors and errors[0]["file"] == sys.argv[2] + "/broken.c" and errors[0]["line"] == 4, errors
assert isinstance(errors[0]["column"], int) and errors[0]["message"], errors
assert d["counts"]["errors"] == len(errors) and d["counts"]["warnings"] == sum(r["severity"] == "warning" for r in records), d
PY
"$ORRIN" diag --json < link.log | python3 -c 'import json, sys
d = json.load(sys.stdin)
ld = [r for r in d["diagnostics"] if r["message"] == "ld returned 1 exit status"]
assert ld and ld[0]["file"] is None and ld[0]["line"] is None and ld[0]["column"] is None, ld' ||
    fail "diag --json of a link log"
printf "" | "$ORRIN" diag --json | python3 -c 'import json, sys
assert json.load(sys.stdin) == {"diagnostics": [], "counts": {"errors": 0, "warnings": 0, "notes": 0}}' ||
    fail "diag --json of empty input"

# A log from another machine keeps the file name, line and column as written.
sed "s|^broken.c:|/home/ci/gone/broken.c:|" out.gcc | "$ORRIN" diag > moved.diag
grep -q "^/home/ci/gone/broken.c:4:[0-9]*: error: " moved.diag || fail "moved log: $(cat moved.diag)"
# A location without a file name keeps its line and column, as --json does.
printf ':12:3: error: x\n' | "$ORRIN" diag > nofile.diag 2> /dev/null
[ "$(cat nofile.diag)" = ":12:3: error: x" ] || fail "location without a file: $(cat nofile.diag)"
printf ':12:3: error: x\n' | "$ORRIN" diag --json | python3 -c 'import json, sys
r = json.load(sys.stdin)["diagnostics"][0]
assert (r["file"], r["line"], r["column"], r["message"]) == (None, 12, 3, "x"), r' ||
    fail "--json of a location without a file"
# Input without line ends (/dev/zero) is refused, not read until memory runs out.
status=0; "$ORRIN" diag < /dev/zero > /dev/null 2> zero.err || status=$?
[ "$status" = 1 ] || fail "status $status for /dev/zero"
grep -qx 'orrin: diag: line 1 is longer than 16777216 bytes' zero.err || fail "/dev/zero: $(cat zero.err)"
echo "diag: ok"
