#!/bin/sh
# DWARF reading against the GNU tools, CPU time and peak memory of each side
# in alternating runs (medians of DWARF_BENCH_RUNS, default 5; CPU ratios
# are orrin's time over the peer's, below 1 meaning orrin is faster; memory
# ratios the peer's over orrin's), on two kinds of program:
#
# A generated Arm program (bench/dwarf_gen.py: many units that share a
# device header of register structures and add their own structures,
# inlined helpers and distinct functions; DWARF 5 at -O2, 30+ MB of
# debugging information by default): indexing its names and finding main
# (`orrin dwarf print main` against gdb's `info line main`), and 100,000
# address lookups (`orrin dwarf addr2line -f` against binutils'
# `addr2line -f`). DWARF_BENCH_UNITS and DWARF_BENCH_FUNCTIONS set its size
# (default 180 files of 40 functions); DWARF_BENCH_ELF measures a given
# program (with a main) instead; DWARF_BENCH_GENERATED=0 leaves it out.
#
# A real code base: the library of mbed TLS (96 files, about 100,000 lines
# of C), fetched as Debian's source package by apt with a private source
# list (the mirror the system's apt uses, the release it runs) into
# DWARF_BENCH_SOURCES (default $BENCH_DIR/dwarf-bench-sources, kept between
# runs), configured by its own `config.py baremetal` for a microcontroller,
# compiled for a Cortex-M4 at -O2 with DWARF 5 and at -Og with DWARF 4, and
# linked whole with newlib and libgcc (a small main runs its self tests;
# symbols of a platform the configuration leaves to the user stay
# unresolved). 60,000 addresses of each against binutils' `addr2line -f`,
# and the outputs compared line by line. binutils' answer at a few
# addresses depends on the addresses asked before (it reads units as it
# needs them, and assembler functions' ranges, whose start carries the
# Thumb bit, reach one halfword past their code), so each line that differs
# is asked of binutils again alone. DWARF_BENCH_REAL=0 leaves it out.
set -eu
: "${ORRIN:?}"
UNITS=${DWARF_BENCH_UNITS:-180}
FUNCTIONS=${DWARF_BENCH_FUNCTIONS:-40}
RUNS=${DWARF_BENCH_RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=${BENCH_DIR:-/tmp}/dwarf-bench
SOURCES=${DWARF_BENCH_SOURCES:-${BENCH_DIR:-/tmp}/dwarf-bench-sources}
CPU="-mcpu=cortex-m4 -mthumb"
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"

# One run: appends "cpu-seconds kilobytes" to the file named first.
run() {
    log=$1 input=$2
    shift 2
    python3 "$HERE/dwarf_time.py" "$input" "$@" >> "$log" || { echo "failed: $*" >&2; exit 1; }
}
# Median CPU time and median peak memory of a log: "seconds kilobytes".
median() {
    cpu=$(awk '{ print $1 }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    mem=$(awk '{ print $2 }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    echo "$cpu $mem"
}
# COUNT instruction addresses of ELF, spread over the program, into FILE.
sample_addresses() {
    arm-none-eabi-objdump -d "$1" | awk '/^ +[0-9a-f]+:\t/ { sub(":", "", $1); print $1 }' > "$3.all"
    awk -v n="$2" '{ a[NR] = $1 } END { srand(1); for (i = 0; i < n; ++i) print a[int(rand() * NR) + 1] }' \
        "$3.all" > "$3"
}

# addr2line -f on ADDRESSES of ELF, both sides alternating; then the outputs
# compared, each differing address asked of binutils again alone.
compare_addr2line() {
    label=$1 elf=$2 addresses=$3
    rm -f orrin-a2l.log binutils-a2l.log
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        run orrin-a2l.log "$addresses" "$ORRIN" dwarf addr2line -f "$elf"
        run binutils-a2l.log "$addresses" arm-none-eabi-addr2line -f -e "$elf"
        i=$((i + 1))
    done
    "$ORRIN" dwarf addr2line -f "$elf" < "$addresses" > orrin.a2l
    arm-none-eabi-addr2line -f -e "$elf" < "$addresses" > binutils.a2l
    same=$(python3 - "$elf" "$addresses" <<'PY'
import subprocess, sys
elf, addresses = sys.argv[1], open(sys.argv[2]).read().split()
ours, theirs = open("orrin.a2l").read().split("\n"), open("binutils.a2l").read().split("\n")
differ = [i for i in range(len(addresses)) if ours[2 * i:2 * i + 2] != theirs[2 * i:2 * i + 2]]
alone = 0
for i in differ:
    answer = subprocess.run(["arm-none-eabi-addr2line", "-f", "-e", elf, addresses[i]], capture_output=True,
                            text=True).stdout.split("\n")[:2]
    alone += answer == ours[2 * i:2 * i + 2]
print("%d of %d addresses answered alike; %d differ, %d of them as binutils answers the address alone"
      % (len(addresses) - len(differ), len(addresses), len(differ), alone))
PY
)
    orrinA2l=$(median orrin-a2l.log)
    binutilsA2l=$(median binutils-a2l.log)
    printf '  %-44s %8.3f s %8d KB\n' "orrin dwarf addr2line -f ($label)" $orrinA2l \
        "addr2line -f ($label)" $binutilsA2l
    echo "$binutilsA2l $orrinA2l" | awk '{printf "  addr2line: orrin / binutils CPU time = %.2f, binutils / orrin memory = %.2f\n", $3 / $1, $2 / $4}'
    echo "  $same"
}

if [ "${DWARF_BENCH_GENERATED:-1}" != 0 ]; then
    if [ -n "${DWARF_BENCH_ELF:-}" ]; then
        cp "$DWARF_BENCH_ELF" large.elf
    else
        python3 "$HERE/dwarf_gen.py" src "$UNITS" "$FUNCTIONS"
        (cd src && ls ./*.c | xargs -P 2 -n 8 arm-none-eabi-gcc $CPU -g -gdwarf-5 -O2 \
            -fno-eliminate-unused-debug-types -c)
        arm-none-eabi-gcc $CPU --specs=nosys.specs -o large.elf src/*.o
    fi
    debugBytes=$(arm-none-eabi-size -A large.elf | awk '$1 ~ /^\.debug/ { s += $2 } END { print s }')
    sample_addresses large.elf 100000 lookups.addr
    rm -f orrin-index.log gdb-index.log
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        run orrin-index.log /dev/null "$ORRIN" dwarf print large.elf main
        run gdb-index.log /dev/null gdb-multiarch -nx -batch -ex "info line main" large.elf
        i=$((i + 1))
    done
    orrinIndex=$(median orrin-index.log)
    gdbIndex=$(median gdb-index.log)
    echo "generated: $UNITS units, $(wc -l < lookups.addr.all) instructions, $debugBytes bytes of DWARF;" \
        "median of $RUNS alternating runs: CPU time (user + system), peak RSS; load $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  %-44s %8.3f s %8d KB\n' "orrin dwarf print main" $orrinIndex "gdb info line main" $gdbIndex
    echo "$gdbIndex $orrinIndex" | awk '{printf "  index: orrin / gdb CPU time = %.2f, gdb / orrin memory = %.2f\n", $3 / $1, $2 / $4}'
    compare_addr2line "generated, 100k" large.elf lookups.addr
fi

if [ "${DWARF_BENCH_REAL:-1}" != 0 ]; then
    # The package's source, once: apt with its own lists and cache, so the
    # system's configuration stays as it is; apt checks what it fetches
    # against the release's signed index.
    TREE="$SOURCES/tree"
    if [ ! -f "$TREE/library/aes.c" ]; then
        rm -rf "$SOURCES"
        mkdir -p "$SOURCES/lists/partial" "$SOURCES/cache/archives/partial" "$SOURCES/fetched"
        . /etc/os-release
        # The mirror the system's apt fetches this release from, one-line or deb822 style.
        mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
            2> /dev/null | awk -v release="$VERSION_CODENAME" '
            function stanza() { if (uri != "" && (" " suites " ") ~ (" " release " ")) { print uri; exit } uri = suites = "" }
            $1 == "deb" { for (i = 2; i < NF; i++) if ($i ~ /:\/\//) { if ($(i + 1) == release) { print $i; exit } break } }
            $1 == "URIs:" { uri = $2 }
            $1 == "Suites:" { $1 = ""; suites = $0 }
            NF == 0 { stanza() }
            END { stanza() }' | head -1)
        [ -n "$mirror" ] || { echo "no Debian mirror in the apt configuration" >&2; exit 1; }
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME main" \
            > "$SOURCES/sources.list"
        set -- -o "Dir::Etc::SourceList=$SOURCES/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
            -o "Dir::State::Lists=$SOURCES/lists" -o "Dir::Cache=$SOURCES/cache" -o Debug::NoLocking=1
        apt-get "$@" update > "$SOURCES/apt.log" 2>&1 || { cat "$SOURCES/apt.log" >&2; exit 1; }
        (cd "$SOURCES/fetched" && apt-get "$@" source --download-only mbedtls >> "$SOURCES/apt.log" 2>&1) \
            || { cat "$SOURCES/apt.log" >&2; exit 1; }
        mkdir "$SOURCES/unpacked"
        tar xzf "$SOURCES"/fetched/mbedtls_*.orig.tar.gz -C "$SOURCES/unpacked"
        mv "$SOURCES"/unpacked/* "$TREE"
        (cd "$TREE" && python3 scripts/config.py baremetal)
    fi
    cat > selftest.c <<'C'
/* Runs a few of the library's self tests and reports the share that passed. */
#include <stdio.h>
#include "mbedtls/aes.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "mbedtls/gcm.h"
#include "mbedtls/sha256.h"

int main(void) {
    int failed = 0, run = 0;
    failed += mbedtls_aes_self_test(1) != 0, ++run;
    failed += mbedtls_sha256_self_test(1) != 0, ++run;
    failed += mbedtls_mpi_self_test(1) != 0, ++run;
    failed += mbedtls_ecp_self_test(1) != 0, ++run;
    failed += mbedtls_gcm_self_test(1) != 0, ++run;
    printf("%d of %d self tests passed (%.2f)\n", run - failed, run, (double)(run - failed) / run);
    return failed;
}
C
    lines=$(cat "$TREE"/library/*.c | wc -l)
    for build in "O2 5" "Og 4"; do
        set -- $build
        name=mbedtls-$1
        mkdir -p "$name"
        (cd "$name" && ls "$TREE"/library/*.c ../selftest.c | xargs -P 2 -n 8 arm-none-eabi-gcc $CPU -"$1" -g \
            -gdwarf-"$2" -I"$TREE/include" -c)
        objects=$(ls "$name"/*.o | grep -v selftest.o)
        arm-none-eabi-gcc $CPU --specs=nosys.specs -o "$name.elf" "$name/selftest.o" -Wl,--whole-archive $objects \
            -Wl,--no-whole-archive -Wl,--unresolved-symbols=ignore-all -lm
        debugBytes=$(arm-none-eabi-size -A "$name.elf" | awk '$1 ~ /^\.debug/ { s += $2 } END { print s }')
        sample_addresses "$name.elf" 60000 "$name.addr"
        echo "mbed TLS library ($lines lines of C) at -$1, DWARF $2, with newlib and libgcc:" \
            "$(wc -l < "$name.addr.all") instructions, $debugBytes bytes of DWARF;" \
            "median of $RUNS alternating runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
        compare_addr2line "-$1, 60k" "$name.elf" "$name.addr"
    done
fi
