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
    "$ORRIN" diag < out.$cc > diag.$cc
    grep -q "^$WORK_DIR/broken.c:4:[0-9]*: error: " diag.$cc || fail "$cc: no error record: $(cat diag.$cc)"
    grep -q "^[1-9][0-9]* Errors\?, " diag.$cc || fail "$cc: no summary"

    "$cc" -c -std=gnu89 -Wall warn.c -o warn.o > wout.$cc 2>&1 || true
    "$ORRIN" diag < wout.$cc > wdiag.$cc
    grep -q "^$WORK_DIR/warn.c:3:[0-9]*: warning: .*undeclared_function" wdiag.$cc ||
        fail "$cc: no warning record: $(cat wout.$cc) => $(cat wdiag.$cc)"
done

# Exit status on request, and the base directory option.
if "$ORRIN" diag --fail-on-error < out.gcc > /dev/null; then fail "--fail-on-error ignored"; fi
mkdir -p sub && cd sub
"$ORRIN" diag --base "$WORK_DIR" < ../out.gcc | grep -q "^$WORK_DIR/broken.c:4:" || fail "--base ignored"
echo "diag: ok"
