#!/bin/sh
# DWARF reading of a large generated Arm program (thousands of functions and
# structures, DWARF 5 at -O2 with inlining): time and peak memory to index
# its names and find main (`orrin dwarf print main`, which reads every unit's
# entries into the name index, against gdb's symbol load with
# `info line main`), and 100,000 address lookups (`orrin dwarf addr2line -f`
# against binutils' addr2line -f), all in this run. Ratios above 1 mean orrin
# is faster or smaller. DWARF_BENCH_UNITS sets the program size (default 400
# source files of 25 functions each); DWARF_BENCH_ELF measures a given
# program (with a main) instead of generating one.
set -eu
: "${ORRIN:?}"
UNITS=${DWARF_BENCH_UNITS:-400}
DIR=${BENCH_DIR:-/tmp}/dwarf-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"

if [ -n "${DWARF_BENCH_ELF:-}" ]; then
    cp "$DWARF_BENCH_ELF" large.elf
else
# Source files with their own structures, inlined helpers and loops.
i=0
while [ "$i" -lt "$UNITS" ]; do
    {
        echo "struct rec$i { int id; char name[16]; unsigned flags : 3; struct rec$i *next; double weight[4]; };"
        echo "struct rec$i table$i[8];"
        echo "static inline int twice$i(int x) { return x * 2 + table$i[x & 7].id; }"
        f=0
        while [ "$f" -lt 25 ]; do
            echo "int fn${i}_$f(struct rec$i *r, int n) { int s = 0; for (int k = 0; k < n; ++k) { s += twice$i(r[k].id) + r[k].flags; if (r[k].next) s -= r[k].next->id; } return s; }"
            f=$((f + 1))
        done
    } > unit$i.c
    i=$((i + 1))
done
echo "int fn0_0(); int main(void) { return fn0_0(0, 0); }" > main.c
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -g -gdwarf-5 -O2 -c unit*.c main.c
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb --specs=nosys.specs -o large.elf unit*.o main.o
fi
debugBytes=$(arm-none-eabi-size -A large.elf | awk '$1 ~ /^\.debug/ { s += $2 } END { print s }')

# 100,000 instruction addresses, spread over the program.
arm-none-eabi-objdump -d large.elf | awk '/^ +[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > all.addr
awk -v n=100000 '{ a[NR] = $1 } END { srand(1); for (i = 0; i < n; ++i) print a[int(rand() * NR) + 1] }' all.addr > lookups.addr

now() { date +%s.%N; }
# Best wall time of 3 runs, and the peak resident set of the last, "seconds kilobytes".
measure() {
    input=$1
    shift
    bestTime=
    for _ in 1 2 3; do
        start=$(now)
        /usr/bin/time -f "%M" -o rss.txt "$@" < "$input" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(now)
        bestTime=$(echo "$start $end ${bestTime:-999999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$bestTime $(cat rss.txt)"
}

orrinIndex=$(measure /dev/null "$ORRIN" dwarf print large.elf main)
gdbIndex=$(measure /dev/null gdb-multiarch -nx -batch -ex "info line main" large.elf)
orrinA2l=$(measure lookups.addr "$ORRIN" dwarf addr2line -f large.elf)
binutilsA2l=$(measure lookups.addr arm-none-eabi-addr2line -f -e large.elf)

echo "$UNITS units, $(wc -l < all.addr) instructions, $debugBytes bytes of DWARF; best of 3 wall time, peak RSS"
printf '  %-36s %8.3f s %8d KB\n' "orrin dwarf print main" $orrinIndex "gdb info line main" $gdbIndex \
    "orrin dwarf addr2line -f (100k)" $orrinA2l "addr2line -f (100k)" $binutilsA2l
echo "$gdbIndex $orrinIndex" | awk '{printf "  index: gdb / orrin time = %.2f, memory = %.2f\n", $1 / $3, $2 / $4}'
echo "$binutilsA2l $orrinA2l" | awk '{printf "  addr2line: binutils / orrin time = %.2f, memory = %.2f\n", $1 / $3, $2 / $4}'
