#!/bin/sh
# `orrin dwarf` against the GNU tools on real programs: Arm and 32-bit x86
# ones built by gcc at DWARF 2, 4 and 5, -O0 and -O2 (inlining, location
# lists, range lists), RV32 ones at DWARF 4 and 5 (compressed code), an Arm
# and an RV32 one linked with -flto, RV32 relocatable objects (whose
# debugging sections only their relocations complete) and Arm ones built by
# clang (with a .debug_names index): line tables against readelf's decoded
# lines, addr2line (with and without -f and -i) on every instruction address against
# binutils' addr2line, type layouts and sizes against gdb, call-frame rules at
# every row against readelf's interpreted frames, and debugger expressions
# over the initialised data against gdb. Then C++ member lookup through
# `this`, and answers with and without the .debug_names index.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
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

ARM="arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb --specs=nosys.specs"
RV="riscv64-unknown-elf-gcc -march=rv32imac -mabi=ilp32 --specs=picolibc.specs"
# Host programs are 32-bit (the reader reads ELF32); .debug_frame in place of .eh_frame.
HOST="gcc -m32 -fno-asynchronous-unwind-tables -fno-unwind-tables"
CLANG="clang --target=arm-none-eabi -mcpu=cortex-m3 -mthumb -isystem /usr/lib/arm-none-eabi/include"
build() {
    out=$1
    shift
    "$@" 2> build.log || { cat build.log; fail "compile $out: $*"; }
    ELFS="$ELFS $out"
}
ELFS=""
# Line tables: the (address, line) rows that readelf decodes. Addresses as
# "0x" and the digits without leading zeros on both sides (readelf writes
# address 0, the start of an object's section, as "0").
check_lines() {
    "$ORRIN" dwarf lines "$1" |
        awk '{ n = split($2, p, ":"); a = $1; sub(/^0x0*/, "0x", a); if (a == "0x") a = "0x0"; print a, p[n] }' |
        sort -u > ours.lines
    $READELF --debug-dump=decodedline "$1" |
        awk 'NF >= 3 && $2 ~ /^[0-9]+$/ && ($3 ~ /^0x/ || $3 == "0") { a = $3; sub(/^0x0*/, "0x", a); if (a == "0x" || a == "0") a = "0x0"; print a, $2 }' |
        sort -u > theirs.lines
    [ -s theirs.lines ] || fail "$1: readelf printed no rows"
    diff theirs.lines ours.lines > lines.diff || { head -20 lines.diff; fail "$1: line table differs from readelf"; }
}
# Type layouts: every member's offset and size, and the size, against gdb.
check_types() {
    for t in "struct config" "struct entry"; do
        "$ORRIN" dwarf type "$1" "$t" > ours.type
        $GDB -nx -batch -ex "ptype /o $t" "$1" > gdb.type 2>/dev/null
        size=$($GDB -nx -batch -ex "print sizeof($t)" "$1" 2>/dev/null | sed 's/.*= //')
        head -1 ours.type | grep -q "(size $size)" || fail "$1: size of $t is not $size: $(head -1 ours.type)"
        tail -n +2 ours.type | while IFS="$(printf '\t')" read -r offset msize name type; do
            case "$type" in *"{...}"*) continue ;; esac
            goff=$(echo "$offset" | sed 's/:/: /')
            grep -E "^/\* +$goff +\| +$msize \*/ .*[ *]$name(\[[0-9]+\])*( : [0-9]+)?;" gdb.type > /dev/null ||
                { cat gdb.type; fail "$1: $t.$name at $offset size $msize not as gdb has it"; }
        done
    done
}
for v in 2 4 5; do
    for o in 0 2; do
        build arm-v$v-O$o.elf $ARM -g -gdwarf-$v -O$o prog.c -o arm-v$v-O$o.elf
        build host-v$v-O$o.elf $HOST -g -gdwarf-$v -O$o prog.c -o host-v$v-O$o.elf
        [ $v = 2 ] || build rv-v$v-O$o.elf $RV -g -gdwarf-$v -O$o prog.c -o rv-v$v-O$o.elf
    done
done
build rv-lto.elf $RV -g -O2 -flto prog.c -o rv-lto.elf
# Link-time optimisation: the globals' locations and the functions' code sit
# in the link-time unit, on entries that point to the abstract ones by name.
build arm-lto.elf $ARM -g -O2 -flto prog.c -o arm-lto.elf
# Code at address 0, as Cortex-M images are linked: .debug_aranges lists it.
build arm-at0.elf $ARM -g -O1 -Wl,-Ttext=0 prog.c -o arm-at0.elf
for o in 0 2; do
    $CLANG -g -gdwarf-5 -gpubnames -O$o -c prog.c -o clang-O$o.o 2> build.log || { cat build.log; fail "clang -O$o"; }
    build clang-O$o.elf $ARM clang-O$o.o -o clang-O$o.elf
done

# binutils' addr2line; it names the file of the RV32 LTO unit's rows (DWARF
# 5) by entry 0 of its file table, the unit (<artificial>), where they name
# entry 1.
their_addr2line() {
    if [ "$elf" = rv-lto.elf ]; then
        $ADDR2LINE -e "$elf" "$@" | sed 's|/<artificial>:|/prog.c:|'
    else
        $ADDR2LINE -e "$elf" "$@"
    fi
}
for elf in $ELFS; do
    case $elf in
    host-*) READELF=readelf ADDR2LINE=addr2line OBJDUMP=objdump NM=nm ;;
    rv-*) READELF=riscv64-unknown-elf-readelf ADDR2LINE=riscv64-unknown-elf-addr2line \
        OBJDUMP=riscv64-unknown-elf-objdump NM=riscv64-unknown-elf-nm ;;
    *) READELF=arm-none-eabi-readelf ADDR2LINE=arm-none-eabi-addr2line OBJDUMP=arm-none-eabi-objdump \
        NM=arm-none-eabi-nm ;;
    esac
    check_lines "$elf"

    # addr2line on every instruction address, plus addresses outside any section.
    $OBJDUMP -d "$elf" | awk '/^ *[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > addresses
    echo ffffff00 >> addresses
    echo 0 >> addresses
    [ "$(wc -l < addresses)" -gt 100 ] || fail "$elf: too few instructions"
    for f in "" "-f" "-i" "-f -i"; do
        their_addr2line $f < addresses > theirs.a2l
        case $f in
            *-i*) "$ORRIN" dwarf addr2line -e "$elf" $f < addresses > ours.a2l ;;  # binutils' spelling
            *) "$ORRIN" dwarf addr2line "$elf" $f < addresses > ours.a2l ;;
        esac
        diff theirs.a2l ours.a2l > a2l.diff || { head -20 a2l.diff; fail "$elf: addr2line $f differs"; }
    done
    "$ORRIN" dwarf addr2line "$elf" -f "$(head -1 addresses)" ffffff00 > args.a2l
    [ "$(tail -2 args.a2l | tr '\n' ' ')" = "?? ??:0 " ] || fail "$elf: addresses as arguments"

    check_types "$elf"

    # Frame rules at every row readelf interprets in .debug_frame, with the
    # x86 register names as DWARF numbers. Rows from an expression rule on
    # are left out: such rules end unwinding.
    $READELF --debug-dump=frames-interp "$elf" | awk -v host="${elf%%-*}" '
        BEGIN {
            split("eax ecx edx ebx esp ebp esi edi", x86)
            for (i = 1; i <= 8; i++) number[x86[i]] = "r" (i - 1)
            number["ra"] = host == "host" ? "r8" : "r14"
            if (host == "rv") {
                # RISC-V ABI names as DWARF numbers: ra x1, sp x2, s0-s1 x8-x9, s2-s11 x18-x27.
                number["ra"] = "r1"; number["sp"] = "r2"; number["s0"] = "r8"; number["s1"] = "r9"
                for (i = 2; i <= 11; i++) number["s" i] = "r" (16 + i)
            }
        }
        function reg(name) { return name in number ? number[name] : name }
        /^Contents of the / { inFrame = $4 == ".debug_frame"; next }
        / CIE / { fde = 0; next }
        / FDE / { fde = inFrame; broken = 0; next }
        $1 == "LOC" { n = NF; for (i = 1; i <= NF; i++) col[i] = $i; next }
        fde && $1 ~ /^[0-9a-f]+$/ && NF == n {
            for (i = 2; i <= NF; i++) if ($i == "exp") broken = 1
            if (broken) next
            cfa = $2
            if (split(cfa, part, "+") == 2) cfa = reg(part[1]) "+" part[2]
            line = "0x" $1 " CFA=" cfa
            for (i = 3; i <= NF; i++) line = line " " reg(col[i]) "=" $i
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
        # The whole-program optimiser folds the never-written grid away.
        case "$elf:$e" in *-lto.elf:*grid*) continue ;; esac
        ours=$("$ORRIN" dwarf print "$elf" "$e")
        theirs=$($GDB -nx -batch -ex "print $e" "$elf" 2>/dev/null | sed 's/^\$[0-9]* = //')
        [ "$ours" = "$theirs" ] || fail "$elf: print $e gives $ours, gdb $theirs"
    done
    # Pointers, addresses and output formats as gdb prints them.
    for e in "&table[3]" "&settings.colour" "&settings.u" "settings.next" "&table" "/x table[3]" "/d settings.flags" "/x grid[1]" "/t counter_limit" \
        "/c table[3].name[0]" "/a &table[2]" "/u settings.delta"; do
        case "$elf:$e" in *-lto.elf:*grid*) continue ;; esac
        ours=$("$ORRIN" dwarf print "$elf" "$e")
        case $e in /*) command="print$e" ;; *) command="print $e" ;; esac
        theirs=$($GDB -nx -batch -ex "$command" "$elf" 2>/dev/null | sed 's/^\$[0-9]* = //')
        [ "$ours" = "$theirs" ] || fail "$elf: print$e gives $ours, gdb $theirs"
    done
    # gdb names the symbol nearest before a string's address where the
    # linker left one (<__text_end+18> on RV32); ours names none there.
    [ "$("$ORRIN" dwarf print "$elf" 'table[3].name')" = "$($GDB -nx -batch -ex 'print table[3].name' "$elf" 2>/dev/null |
        sed -e 's/^\$[0-9]* = //' -e 's/ <[^>]*>//')" ] ||
        fail "$elf: table[3].name"
    [ "$("$ORRIN" dwarf print "$elf" 'settings.colour')" = GREEN ] || fail "$elf: enum"
    [ "$("$ORRIN" dwarf print "$elf" 'message')" = '"hello"' ] || fail "$elf: char array"
    # A function's name gives its code address (an LTO function's from its out-of-line copy).
    want=$($NM "$elf" | awk '$3 ~ /^sum_table($|\.)/ { print $1; exit }')  # LTO: a local clone
    case $elf in host-*) want=$((0x$want)) ;; *) want=$((0x$want & ~1)) ;; esac  # no Thumb bit
    [ "$("$ORRIN" dwarf print "$elf" sum_table)" = "$want" ] || fail "$elf: sum_table is not at $want"

    # where FILE:LINE gives addresses that map back to that line.
    line=$(grep -n 'depth += c->flags' prog.c | cut -d: -f1)
    "$ORRIN" dwarf where "$elf" "prog.c:$line" > where.out || fail "$elf: where"
    for a in $(cat where.out); do
        their_addr2line "$a" | grep -q "prog.c:$line" || fail "$elf: where gave $a"
    done
done

# RV32 relocatable objects: every string offset, address and length in their
# debugging sections is left to a relocation (R_RISCV_32, ADD/SUB pairs,
# SET6/SUB6 in the line and frame programs).
READELF=riscv64-unknown-elf-readelf
for o in 0 2; do
    $RV -g -O$o -c prog.c -o rv-O$o.o 2> build.log || { cat build.log; fail "rv -O$o -c"; }
    $READELF -r rv-O$o.o | grep -q "R_RISCV_ADD32" || fail "rv-O$o.o has no ADD32 relocations to apply"
    check_lines rv-O$o.o
    check_types rv-O$o.o
    "$ORRIN" dwarf units rv-O$o.o > units.out
    grep -q "	5	compile	prog.c	GNU C.*-march=rv32imac" units.out || { cat units.out; fail "rv-O$o.o units"; }
    [ "$("$ORRIN" dwarf print rv-O$o.o 'sizeof(struct config)')" = \
      "$($GDB -nx -batch -ex 'print sizeof(struct config)' rv-O$o.o 2>/dev/null | sed 's/^\$[0-9]* = //')" ] ||
        fail "rv-O$o.o: sizeof(struct config)"
done

# Units: every unit of a DWARF 5 program, its version and name.
"$ORRIN" dwarf units arm-v5-O2.elf > units.out
grep -q "	5	compile	prog.c	GNU C" units.out || { cat units.out; fail "units"; }

# The same answers with and without the .debug_names index of clang's units.
for o in 0 2; do
    arm-none-eabi-readelf -S clang-O$o.elf | grep -q "\.debug_names" || fail "clang -O$o wrote no .debug_names"
    arm-none-eabi-objcopy --remove-section=.debug_names clang-O$o.elf clang-O$o-scan.elf
    for e in "table[2].name" "settings" "sizeof(struct config)" "grid[1][2]" "sum_table" "counter_limit"; do
        indexed=$("$ORRIN" dwarf print clang-O$o.elf "$e" 2>&1 || true)
        scanned=$("$ORRIN" dwarf print clang-O$o-scan.elf "$e" 2>&1 || true)
        [ "$indexed" = "$scanned" ] || fail "clang -O$o: $e gives $indexed with .debug_names, $scanned without"
    done
    for t in "struct config" "config_t" "colour_t"; do
        "$ORRIN" dwarf type clang-O$o.elf "$t" > indexed.type
        "$ORRIN" dwarf type clang-O$o-scan.elf "$t" > scanned.type
        cmp -s indexed.type scanned.type || fail "clang -O$o: type $t differs with .debug_names"
    done
done

# C++: inside a member function a name that is not a local is a member of
# *this (the data member before the global of the same name, members of a
# base class too), then a static member, then a global. `this` arrives in
# r0; the object is a global of the image, so its address stands in for the
# register.
cat > counter.cpp <<'C'
struct Base {
    int origin;
};
struct Counter : Base {
    int count;
    int step;
    static int instances;
    int bump(int by);
};
int Counter::instances = 2;
Counter first = {{7}, 5, 3};
int count = 99;

__attribute__((noinline)) int Counter::bump(int by) {
    count += step * by;
    return count + instances;
}

int main() { return first.bump(2); }
C
for v in 4 5; do
    # Linked by the C driver: the program needs nothing of the C++ library.
    arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -fno-exceptions -fno-rtti -g -gdwarf-$v -O2 -c counter.cpp \
        -o cxx-v$v.o 2> build.log && $ARM cxx-v$v.o -o cxx-v$v.elf 2> build.log ||
        { cat build.log; fail "g++ -gdwarf-$v"; }
    bump=$(arm-none-eabi-nm -C cxx-v$v.elf | awk '$3 == "Counter::bump(int)" { print $1 }')
    object=$(arm-none-eabi-nm cxx-v$v.elf | awk '$3 == "first" { print $1 }')
    [ -n "$bump" ] && [ -n "$object" ] || fail "cxx-v$v: no Counter::bump or first"
    at="--pc 0x$bump --register 0=0x$object"
    for check in "count 5" "step 3" "instances 2" "::count 99" "this->step 3" "count*2+step 13" \
        "origin 7" "this->origin+step 10"; do
        e=${check% *}
        want=${check##* }
        got=$("$ORRIN" dwarf print cxx-v$v.elf $at "$e" 2>&1) || true
        [ "$got" = "$want" ] || fail "cxx-v$v: $e in Counter::bump gives $got, not $want"
    done
    # Outside the member function, the global.
    [ "$("$ORRIN" dwarf print cxx-v$v.elf count)" = 99 ] || fail "cxx-v$v: global count"
    [ "$("$ORRIN" dwarf print cxx-v$v.elf first.origin)" = 7 ] || fail "cxx-v$v: inherited member"
done
"$ORRIN" dwarf print cxx-v5.elf --register r0=1 count 2> err.out && fail "bad --register accepted"
grep -q "expected --register NUMBER=VALUE" err.out || { cat err.out; fail "bad --register message"; }

# Errors: a missing type, an unknown name, a file without debug information.
"$ORRIN" dwarf type arm-v5-O0.elf "struct nosuch" 2> err.out && fail "missing type accepted"
grep -q "no type named struct nosuch" err.out || { cat err.out; fail "missing type message"; }
"$ORRIN" dwarf print arm-v5-O0.elf "nosuch + 1" 2> err.out && fail "unknown name accepted"
grep -q "nosuch symbol not found" err.out || { cat err.out; fail "unknown name message"; }
arm-none-eabi-strip -g -o stripped.elf arm-v4-O0.elf
# Without debug information the symbol table still names the function, as binutils does it.
arm-none-eabi-objdump -d stripped.elf | awk '/^ +[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > addresses
"$ORRIN" dwarf addr2line -f stripped.elf < addresses > ours.a2l
arm-none-eabi-addr2line -f -e stripped.elf < addresses > theirs.a2l
diff theirs.a2l ours.a2l > /dev/null || fail "stripped file"

# libgcc's and newlib's assembler functions (double arithmetic, 64-bit
# division, string functions) carry no line rows of their own where their
# symbols overlap (__subdf3's size spans __adddf3, strcmp's reaches into
# strlen): at the edges of each, orrin names what binutils names. Asked one
# address per binutils run: its answer at an edge depends on the addresses
# it was asked before.
cat > soft.c <<'C'
#include <string.h>
volatile double a = 1.5, b = 2.25;
volatile long long n = 1234567890123LL, d = 97;
char text[32] = "orrin";
int main(void) {
    char copy[32];
    memcpy(copy, text, sizeof text);
    memmove(copy + 1, copy, 8);
    return (int)(a + b) + (int)(a - b) + (int)(a * b) + (int)(a / b) + (int)(n / d) + (int)strlen(copy) +
           strcmp(copy, text);
}
C
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -O2 -g --specs=nosys.specs soft.c -o soft.elf
arm-none-eabi-nm -S soft.elf | while read -r value size type name; do
    case $name in
    __adddf3 | __subdf3 | __aeabi_dsub | __muldf3 | __divdf3 | __aeabi_ldivmod | __aeabi_uldivmod | memcpy | \
        memmove | strlen | strcmp) ;;
    *) continue ;;
    esac
    start=$((0x$value & ~1)) end=$(((0x$value & ~1) + 0x$size))
    for at in $((start - 2)) $start $((start + 2)) $((end - 2)) $end $((end + 2)); do printf '%x\n' $at; done
done | sort -u > edges
[ "$(wc -l < edges)" -gt 20 ] || fail "soft.elf: too few symbol edges"
while read -r at; do
    theirs=$(arm-none-eabi-addr2line -f -e soft.elf "$at")
    ours=$("$ORRIN" dwarf addr2line -f soft.elf "$at")
    [ "$theirs" = "$ours" ] || fail "soft.elf at $at: binutils says $(echo $theirs), orrin $(echo $ours)"
done < edges

# Damaged debug information: warnings, no crash, the other units still read.
cp arm-v5-O0.elf broken.elf
offset=$(arm-none-eabi-readelf -S broken.elf | awk '$2 == ".debug_info" { print $5 }')
printf '\377\377\377\177' | dd of=broken.elf bs=1 seek=$((0x$offset)) conv=notrunc 2>/dev/null
"$ORRIN" dwarf units --warnings broken.elf > /dev/null 2> warn.out || true
grep -q "warning" warn.out || fail "damaged unit not reported"
echo "dwarf_test: all checks passed"
