#!/bin/sh
# `orrin expr` from a user's side: values with their type names, hexadecimal
# output, messages and exit status, and integer arithmetic agreeing with the
# shell's own 64-bit C-like arithmetic on the same expressions; with --elf,
# the names of a program built here, checked against nm.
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
# --elf: the names of a real Arm program. Addresses against nm, sizes and
# values from its debugging information and initialised data.
cat > fw.c <<'C'
#include <stdint.h>

struct point { int16_t x, y; };
struct entry { const char *name; int value; };

struct entry table[4] = {{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}};
struct point origin = {-3, 7};
const uint32_t magic = 0xC0FFEE;
char banner[] = "fw";
int counter;

int main(void) {
    counter += table[1].value + origin.x;
    return counter;
}
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -g -O0 --specs=nosys.specs fw.c -o fw.elf 2> build.log ||
    { cat build.log; fail "compile fw.c"; }
arm-none-eabi-strip -g -o nodebug.elf fw.elf

# nm's address of NAME in fw.elf, as a number (Thumb bit cleared).
nm_address() {
    a=$(arm-none-eabi-nm fw.elf | awk -v n="$1" '$3 == n { print $1 }')
    [ -n "$a" ] || fail "nm has no $1"
    echo $(((0x$a) & ~1))
}

# ELF EXPRESSION WANTED: the leading number of orrin's answer (after a
# pointer's "(TYPE *) ") equals WANTED (a number in any form the shell reads).
while read -r elf expression wanted; do
    got=$("$ORRIN" expr --elf "$elf" "$expression") || fail "--elf $elf '$expression' failed"
    got=${got#\(*\) }
    [ "$((${got%% *}))" -eq "$(($(eval echo "$wanted")))" ] ||
        fail "--elf $elf '$expression': got '$got', wanted $(eval echo "$wanted")"
done <<'LIST'
fw.elf main $(nm_address main)
fw.elf main+4 $(nm_address main)+4
fw.elf &table $(nm_address table)
fw.elf &table[1] $(nm_address table)+8
fw.elf &origin.y $(nm_address origin)+2
fw.elf &counter $(nm_address counter)
fw.elf __bss_end__-__bss_start__ $(nm_address __bss_end__)-$(nm_address __bss_start__)
fw.elf &main $(nm_address main)
fw.elf &__bss_start__ $(nm_address __bss_start__)
nodebug.elf main+4 $(nm_address main)+4
nodebug.elf table $(nm_address table)
nodebug.elf &table $(nm_address table)
nodebug.elf sizeof(table) 32
LIST

prints "4 (unsigned int)" --elf fw.elf 'sizeof(struct point)'
prints "8 (unsigned int)" --elf fw.elf 'sizeof(struct entry)'
prints "32 (unsigned int)" --elf fw.elf sizeof table
prints "2 (int)" --elf fw.elf 'table[2].value'
prints "{x = -3, y = 7} (struct point)" --elf fw.elf origin
prints "7 (int16_t)" --elf fw.elf '((struct point *)&origin)->y'
prints "0xC0FFEE (const uint32_t)" -x --elf fw.elf magic
prints '"fw" (char [3])' --elf fw.elf banner
got=$("$ORRIN" expr --elf fw.elf 'table[1].name')
[ "${got#* }" = '"one" (const char *)' ] || fail "table[1].name: $got"

# .bss has no bytes in the file: the error names the variable and the section.
fails 1 "orrin: expr: cannot read counter at 0x$(printf %08X "$(nm_address counter)") (.bss): the file holds no bytes there, its value exists only on a running target" \
    --elf fw.elf 'counter + 1'
fails 1 "orrin: expr: @r0: registers have no value without a running target" --elf fw.elf @r0
fails 1 "orrin: expr: cannot read 0x40000000: not in the file's loadable image" --elf fw.elf '*(int *)0x40000000'
fails 1 "orrin: expr: nosuch symbol not found" --elf fw.elf nosuch
fails 1 "orrin: expr: __bss_start__ has no type and no size in the symbol table" --elf fw.elf 'sizeof __bss_start__'
fails 1 "orrin: expr: unknown type struct nosuch" --elf fw.elf 'sizeof(struct nosuch)'
fails 1 "orrin: expr: cannot open missing.elf: No such file or directory" --elf missing.elf 1
fails 1 "orrin: expr: invalid ELF file: fw.c" --elf fw.c 1
fails 2 "" --elf fw.elf
echo "expr: all checks passed"
