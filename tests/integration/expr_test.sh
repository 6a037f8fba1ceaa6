#!/bin/sh
# `orrin expr` from a user's side: values with their type names, hexadecimal
# output, messages and exit status, and integer arithmetic agreeing with the
# shell's own 64-bit C-like arithmetic on the same expressions.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# prints EXPECTED EXPRESSION...: orrin expr prints exactly EXPECTED
prints() {
    expected=$1
    shift
    got=$("$ORRIN" expr "$@") || fail "orrin expr $* failed"
    [ "$got" = "$expected" ] || fail "orrin expr $*: got '$got', wanted '$expected'"
}

# fails STATUS MESSAGE EXPRESSION...: exit status and the whole stderr line
fails() {
    status=$1 message=$2
    shift 2
    set +e
    "$ORRIN" expr "$@" > out.txt 2> err.txt
    got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "orrin expr $* exited $got, wanted $status"
    [ ! -s out.txt ] || fail "orrin expr $* printed a value on failure: $(cat out.txt)"
    [ -z "$message" ] || [ "$(cat err.txt)" = "$message" ] || fail "orrin expr $*: stderr '$(cat err.txt)'"
}

prints "8 (long long)" '1 << 2 + 1'
prints "8 (long long)" 010
prints "-4 (long long)" 1 - 2 - 3
prints "1.5 (double)" 1.5
prints "3.0 (double)" '1.5 * 2'
prints "true (boolean)" '3 != 4'
prints '"flash" (string)' '"flash"'
prints "0xFFFFFFFFFFFFFFFF (long long)" --hex -- -1
prints "0x20000400 (long long)" -x '0x20000000 + 1024'

fails 1 "orrin: expr: divide by zero" '5 / 0'
fails 1 "orrin: expr: foo symbol not found" foo
fails 1 "orrin: expr: r5unknown register" @r5
fails 1 "orrin: expr: operator not supported" 'a ? b : c'
fails 1 "orrin: expr: unrecognised token: #" '1 # 2'
fails 1 "orrin: expr: unsupported comparison operation" '1.5 == 1.5'
fails 2 ""

# The shell's arithmetic is 64-bit C on intmax_t: the same literals (octal
# and hexadecimal included), precedence, truncating division and shifts.
while IFS= read -r expression; do
    [ -n "$expression" ] || continue
    want=$(sh -c "echo \$(( $expression ))")
    got=$("$ORRIN" expr "$expression")
    case $got in
        "true (boolean)") got=1 ;;
        "false (boolean)") got=0 ;;
        *" (long long)") got=${got% (long long)} ;;
    esac
    [ "$got" = "$want" ] || fail "'$expression': orrin says $got, sh says $want"
done <<'LIST'
1 - 2 - 3
2 * 3 + 4
1 << 2 + 1
-7 / 2
-7 % 3
0x7FFFFFFF * 0x10 + 017
~0 ^ 0xF0 | 1 & 3
(1 << 40) >> 3
-1024 >> 4
100 / 7 % 3 * 2
1 < 2 == 1
5 > 3 && 2 < 1
0 || -3
!0 + !5 + ~-1
0x123456789 & 0xFFFF0000 | 0xAB ^ 0x11
3 * (4 + 5) - (6 - 7) * 8
LIST
echo "expr: all checks passed"
