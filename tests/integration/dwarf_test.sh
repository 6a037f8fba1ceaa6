#!/bin/sh
# `orrin dwarf` against the GNU tools on real Arm programs built at DWARF 2, 4
# and 5, -O0 and -O2 (inlining, location lists, range lists): line tables
# against readelf's decoded lines, addr2line (with and without -f) on every
# instruction address against binutils' addr2line, type layouts and sizes
# against gdb, call-frame rules at every row against readelf's interpreted
# frames, and debugger expressions over the initialised data against gdb.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
READELF=arm-none-eabi-readelf
ADDR2LINE=arm-none-eabi-addr2line
OBJDUMP=arm-none-eabi-objdump
GDB=gdb-multiarch
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat > prog.c <<'C'
#include <stdint.h>
#include <string.h>

typedef enum { RED = 1, GREEN = 2, BLUE = 4 } colour_t;

struct config {
    int id;
    char name[12];
    unsigned int flags : 3;
    unsigned int mode : 5;
    int delta : 4;
    colour_t colour;
    union { uint16_t half; uint8_t bytes[2]; } u;
    struct config *next;
    double ratio;
};

typedef struct config config_t;

struct entry { const char *name; int value; };

int grid[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
struct entry table[5] = {{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}};
config_t settings = {42, "orrin", 5, 17, -3, GREEN, {0x1234}, 0, 0.5};
const volatile int counter_limit = 1000;
static int hidden = 7;
char message[] = "hello";
volatile int sink_value;
int bss_value;

static inline int square(int x) { return x * x; }

__attribute__((noinline)) int sum_table(const struct entry *t, int n) {
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int v = t[i].value;
        total += square(v) + hidden;
    }
    return total;
}

__attribute__((noinline)) int walk(config_t *c) {
    int depth = 0;
    while (c) {
        depth += c->flags + c->mode;
        c = c->next;
    }
    return depth;
}

int main(void) {
    int local = sum_table(table, 5);
    local += walk(&settings);
    local += grid[2][3];
    for (int i = 0; i < 3; ++i) {
        int k = i * 2;
        sink_value = k + local + (int)strlen(message);
    }
    return local;
}
C

ELFS=""
for v in 2 4 5; do
    for o in 0 2; do
        arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -g -gdwarf-$v -O$o --specs=nosys.specs prog.c -o v$v-O$o.elf \
            2>build.log || { cat build.log; fail "compile v$v -O$o"; }
        ELFS="$ELFS v$v-O$o.elf"
    done
done

for elf in $ELFS; do
    # Line tables: the (address, line) rows that readelf decodes.
    # Addresses as "0x" and the digits without leading zeros on both sides.
    "$ORRIN" dwarf lines "$elf" |
        awk '{ n = split($2, p, ":"); a = $1; sub(/^0x0*/, "0x", a); if (a == "0x") a = "0x0"; print a, p[n] }' |
        sort -u > ours.lines
    $READELF --debug-dump=decodedline "$elf" |
        awk 'NF >= 3 && $2 ~ /^[0-9]+$/ && $3 ~ /^0x/ { a = $3; sub(/^0x0*/, "0x", a); if (a == "0x") a = "0x0"; print a, $2 }' |
        sort -u > theirs.lines
    [ -s theirs.lines ] || fail "$elf: readelf printed no rows"
    diff theirs.lines ours.lines > lines.diff || { head -20 lines.diff; fail "$elf: line table differs from readelf"; }

    # addr2line on every instruction address, plus addresses outside any section.
    $OBJDUMP -d "$elf" | awk '/^ +[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > addresses
    echo ffffff00 >> addresses
    echo 0 >> addresses
    [ "$(wc -l < addresses)" -gt 100 ] || fail "$elf: too few instructions"
    for f in "" "-f"; do
        $ADDR2LINE -e "$elf" $f < addresses > theirs.a2l
        "$ORRIN" dwarf addr2line "$elf" $f < addresses > ours.a2l
        diff theirs.a2l ours.a2l > a2l.diff || { head -20 a2l.diff; fail "$elf: addr2line $f differs"; }
    done
    "$ORRIN" dwarf addr2line "$elf" -f "$(head -1 addresses)" ffffff00 > args.a2l
    [ "$(tail -2 args.a2l | tr '\n' ' ')" = "?? ??:0 " ] || fail "$elf: addresses as arguments"

    # Types: every member's offset and size, and the size, against gdb.
    for t in "struct config" "struct entry"; do
        "$ORRIN" dwarf type "$elf" "$t" > ours.type
        $GDB -nx -batch -ex "ptype /o $t" "$elf" > gdb.type 2>/dev/null
        size=$($GDB -nx -batch -ex "print sizeof($t)" "$elf" 2>/dev/null | sed 's/.*= //')
        head -1 ours.type | grep -q "(size $size)" || fail "$elf: size of $t is not $size: $(head -1 ours.type)"
        tail -n +2 ours.type | while IFS="$(printf '\t')" read -r offset msize name type; do
            case "$type" in *"{...}"*) continue ;; esac
            goff=$(echo "$offset" | sed 's/:/: /')
            grep -E "^/\* +$goff +\| +$msize \*/ .*[ *]$name(\[[0-9]+\])*( : [0-9]+)?;" gdb.type > /dev/null ||
                { cat gdb.type; fail "$elf: $t.$name at $offset size $msize not as gdb has it"; }
        done
    done

    # Frame rules at every row readelf interprets.
    $READELF --debug-dump=frames-interp "$elf" | awk '
        / CIE / { fde = 0; next }
        / FDE / { fde = 1; next }
        $1 == "LOC" { n = NF; for (i = 1; i <= NF; i++) col[i] = $i; next }
        fde && $1 ~ /^[0-9a-f]+$/ && NF == n {
            line = "0x" $1 " CFA=" $2
            for (i = 3; i <= NF; i++) line = line " " (col[i] == "ra" ? "r14" : col[i]) "=" $i
            print line
        }' > rows
    [ -s rows ] || fail "$elf: readelf printed no frame rows"
    while read -r loc rules; do
        "$ORRIN" dwarf unwind "$elf" "$loc" > ours.unwind || fail "$elf: unwind $loc"
        for rule in $rules; do
            reg=${rule%%=*}
            want=${rule#*=}
            if [ "$reg" = CFA ]; then
                got=$(awk '$1 == "CFA" { print $2 }' ours.unwind)
            else
                got=$(awk -v r="$reg" '$1 == r { print $2 }' ours.unwind)
                [ -n "$got" ] || got=u
            fi
            [ "$got" = "$want" ] || { cat ours.unwind; fail "$elf: at $loc $reg is $got, readelf says $want"; }
        done
    done < rows

    # Expressions over the initialised data, against gdb on the same file.
    for e in "sizeof(struct config)" "grid[2][3]" "table[3].value" "settings.mode" "settings.delta" \
        "settings.flags" "settings.u.half" "counter_limit" "sizeof(grid)" "grid[1][0] + table[4].value * 2"; do
        ours=$("$ORRIN" dwarf print "$elf" "$e")
        theirs=$($GDB -nx -batch -ex "print $e" "$elf" 2>/dev/null | sed 's/^\$[0-9]* = //')
        [ "$ours" = "$theirs" ] || fail "$elf: print $e gives $ours, gdb $theirs"
    done
    theirs=$($GDB -nx -batch -ex "print &table[3]" "$elf" 2>/dev/null | sed 's/.* \(0x[0-9a-f]*\).*/\1/')
    [ "$("$ORRIN" dwarf print "$elf" '&table[3]')" = "$theirs" ] || fail "$elf: &table[3]"
    [ "$("$ORRIN" dwarf print "$elf" 'table[3].name')" = "$($GDB -nx -batch -ex 'print table[3].name' "$elf" 2>/dev/null | sed 's/^\$[0-9]* = //')" ] ||
        fail "$elf: table[3].name"
    [ "$("$ORRIN" dwarf print "$elf" 'settings.colour')" = GREEN ] || fail "$elf: enum"
    [ "$("$ORRIN" dwarf print "$elf" 'message')" = '"hello"' ] || fail "$elf: char array"

    # where FILE:LINE gives addresses that map back to that line.
    line=$(grep -n 'depth += c->flags' prog.c | cut -d: -f1)
    "$ORRIN" dwarf where "$elf" "prog.c:$line" > where.out || fail "$elf: where"
    for a in $(cat where.out); do
        $ADDR2LINE -e "$elf" "$a" | grep -q "prog.c:$line" || fail "$elf: where gave $a"
    done
done

# Units: every unit of a DWARF 5 program, its version and name.
"$ORRIN" dwarf units v5-O2.elf > units.out
grep -q "	5	compile	prog.c	GNU C" units.out || { cat units.out; fail "units"; }

# Errors: a missing type, an unknown name, a file without debug information.
"$ORRIN" dwarf type v5-O0.elf "struct nosuch" 2> err.out && fail "missing type accepted"
grep -q "no type named struct nosuch" err.out || { cat err.out; fail "missing type message"; }
"$ORRIN" dwarf print v5-O0.elf "nosuch + 1" 2> err.out && fail "unknown name accepted"
grep -q "nosuch symbol not found" err.out || { cat err.out; fail "unknown name message"; }
arm-none-eabi-strip -g -o stripped.elf v4-O0.elf
# Without debug information the symbol table still names the function, as binutils does it.
"$ORRIN" dwarf addr2line -f stripped.elf < addresses > ours.a2l
$ADDR2LINE -f -e stripped.elf < addresses > theirs.a2l
diff theirs.a2l ours.a2l > /dev/null || fail "stripped file"

# Damaged debug information: warnings, no crash, the other units still read.
cp v5-O0.elf broken.elf
offset=$($READELF -S broken.elf | awk '$2 == ".debug_info" { print $5 }')
printf '\377\377\377\177' | dd of=broken.elf bs=1 seek=$((0x$offset)) conv=notrunc 2>/dev/null
"$ORRIN" dwarf units --warnings broken.elf > /dev/null 2> warn.out || true
grep -q "warning" warn.out || fail "damaged unit not reported"
echo "dwarf_test: all checks passed"
