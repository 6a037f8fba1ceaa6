#!/bin/sh
# DWARF reading of a large generated Arm program (bench/dwarf_gen.py: many
# units that share a device header of register structures and add their own
# structures, inlined helpers and distinct functions; DWARF 5 at -O2, 30+ MB
# of debugging information by default): CPU time and peak memory to
# index its names and find main (`orrin dwarf print main`, which builds the
# name index over every unit, against gdb's symbol load with `info line
# main`), and 100,000 address lookups (`orrin dwarf addr2line -f` against
# binutils' addr2line -f), all in this run. Runs of the two sides alternate
# so that the machine's load falls on both alike; the figures are medians of
# user + system time. Ratios above 1 mean orrin is faster or smaller.
# DWARF_BENCH_UNITS and DWARF_BENCH_FUNCTIONS set the program size (default
# 180 files of 40 functions); DWARF_BENCH_ELF measures a given program (with
# a main) instead; DWARF_BENCH_RUNS sets the runs per side (default 5).
set -eu
: "${ORRIN:?}"
UNITS=${DWARF_BENCH_UNITS:-180}
FUNCTIONS=${DWARF_BENCH_FUNCTIONS:-40}
RUNS=${DWARF_BENCH_RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=${BENCH_DIR:-/tmp}/dwarf-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"

if [ -n "${DWARF_BENCH_ELF:-}" ]; then
    cp "$DWARF_BENCH_ELF" large.elf
else
    python3 "$HERE/dwarf_gen.py" src "$UNITS" "$FUNCTIONS"
    (cd src && ls ./*.c | xargs -P 2 -n 8 arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -g -gdwarf-5 -O2 \
        -fno-eliminate-unused-debug-types -c)
    arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb --specs=nosys.specs -o large.elf src/*.o
fi
debugBytes=$(arm-none-eabi-size -A large.elf | awk '$1 ~ /^\.debug/ { s += $2 } END { print s }')

# 100,000 instruction addresses, spread over the program.
arm-none-eabi-objdump -d large.elf | awk '/^ +[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > all.addr
awk -v n=100000 '{ a[NR] = $1 } END { srand(1); for (i = 0; i < n; ++i) print a[int(rand() * NR) + 1] }' all.addr > lookups.addr

# One run: appends "cpu-seconds kilobytes" to the file named first.
run() {
    log=$1 input=$2
    shift 2
    /usr/bin/time -f "%U %S %M" -o usage.txt "$@" < "$input" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk '{ print $1 + $2, $3 }' usage.txt >> "$log"
}
# Median CPU time and median peak memory of a log: "seconds kilobytes".
median() {
    cpu=$(awk '{ print $1 }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    mem=$(awk '{ print $2 }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    echo "$cpu $mem"
}

rm -f *.log
i=0
while [ "$i" -lt "$RUNS" ]; do
    run orrin-index.log /dev/null "$ORRIN" dwarf print large.elf main
    run gdb-index.log /dev/null gdb-multiarch -nx -batch -ex "info line main" large.elf
    run orrin-a2l.log lookups.addr "$ORRIN" dwarf addr2line -f large.elf
    run binutils-a2l.log lookups.addr arm-none-eabi-addr2line -f -e large.elf
    i=$((i + 1))
done
orrinIndex=$(median orrin-index.log)
gdbIndex=$(median gdb-index.log)
orrinA2l=$(median orrin-a2l.log)
binutilsA2l=$(median binutils-a2l.log)

echo "$UNITS units, $(wc -l < all.addr) instructions, $debugBytes bytes of DWARF;" \
    "median of $RUNS alternating runs: CPU time (user + system), peak RSS; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-36s %8.3f s %8d KB\n' "orrin dwarf print main" $orrinIndex "gdb info line main" $gdbIndex \
    "orrin dwarf addr2line -f (100k)" $orrinA2l "addr2line -f (100k)" $binutilsA2l
echo "$gdbIndex $orrinIndex" | awk '{printf "  index: gdb / orrin CPU time = %.2f, memory = %.2f\n", $1 / $3, $2 / $4}'
echo "$binutilsA2l $orrinA2l" | awk '{printf "  addr2line: binutils / orrin CPU time = %.2f, memory = %.2f\n", $1 / $3, $2 / $4}'
