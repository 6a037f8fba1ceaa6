#!/bin/sh
# The compiler driver's cost over calling the tool chain directly:
# 1. 100 compiles of a 200-line C file through cc against arm-none-eabi-gcc
#    with the same options (goal: under 5% more);
# 2. an LTO link through cc (mkresolution, the LTO back end, the final link)
#    against gcc's own linker-plug-in link of the same objects (goal: no slower).
# Runs alternate between the two; ratios are of median wall-clock times.
# Env: ORRIN (release build; cc sits beside it), BENCH_DIR (scratch), SOURCE_DIR.
set -eu
: "${ORRIN:?}" "${BENCH_DIR:?}" "${SOURCE_DIR:?}"
CC_DRIVER=${CC_DRIVER:-$(dirname "$ORRIN")/cc}
RUNS=${CC_BENCH_RUNS:-100}
LINK_RUNS=${CC_BENCH_LINK_RUNS:-10}
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
dir="$BENCH_DIR/cc"
mkdir -p "$dir"
cd "$dir"

# A 200-line C file: 20 functions of 10 lines.
python3 - > bench200.c <<'PY'
print("#include <stdint.h>")
for i in range(20):
    print(f"uint32_t f{i}(const uint32_t *p, uint32_t n) {{")
    print(f"    uint32_t acc = {i}u;")
    print("    for (uint32_t k = 0; k < n; ++k) {")
    print(f"        acc = (acc << 3 | acc >> 29) ^ p[k] * {2 * i + 1}u;")
    print("        if (acc & 1u) acc += k;")
    print("        else acc -= k;")
    print("    }")
    print("    return acc;")
    print("}")
    print("")
PY
OPTS="-mcpu=cortex-m3 -mthumb -O2"
T="-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"
# The LTO link: the test program's objects compiled with -flto.
for f in startup main mathlib; do
    "$CC_DRIVER" "-target-options=$T" -c -xc -I"$FIX" -Wc,-O2 -Wc,-flto "$FIX/$f.c" -o "$f.o"
done
"$CC_DRIVER" "-target-options=$T" -ar -o libmath.a mathlib.o
printf '%s\n' startup.o main.o libmath.a > files.ind
crt() { arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name="$1"; }
CRT_BEGIN="$(crt crti.o) $(crt crtbegin.o)"
CRT_END="$(crt crtend.o) $(crt crtn.o)"

# Runs of the two commands alternate, so that a busy machine slows both alike;
# the ratio is of the medians.
python3 - "$RUNS" "$LINK_RUNS" <<PY
import os, resource, shlex, statistics, subprocess, sys, time
runs, link_runs = int(sys.argv[1]), int(sys.argv[2])
cpu_times = {}
def timed(command):
    # Wall-clock time, and the CPU time (user + system) of the command and
    # every process it waited for, which a busy machine disturbs less.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu_times.setdefault(id(command), []).append(
        after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return wall
def compare(label, peer_name, peer, ours, n):
    for _ in range(2):
        timed(peer), timed(ours)
    cpu_times.clear()
    a, b = [], []
    for _ in range(n):
        a.append(timed(peer))
        b.append(timed(ours))
    ma, mb = statistics.median(a), statistics.median(b)
    ca, cb = statistics.median(cpu_times[id(peer)]), statistics.median(cpu_times[id(ours)])
    print("%s: %s %.1f ms, cc %.1f ms (medians of %d), ratio cc/%s %.3f; CPU %s %.1f ms, cc %.1f ms, "
          "ratio %.3f; load %.1f"
          % (label, peer_name, ma * 1e3, mb * 1e3, n, peer_name, mb / ma, peer_name, ca * 1e3, cb * 1e3,
             cb / ca, os.getloadavg()[0]))
cc = "$CC_DRIVER"
compare("compile of a 200-line file", "gcc",
        ["arm-none-eabi-gcc"] + shlex.split("$OPTS") + ["-c", "-x", "c", "bench200.c", "-o", "gcc.o"],
        [cc, "-target-options=$OPTS", "-c", "-xc", "bench200.c", "-o", "cc.o"], runs)
link = ["-inputfiles", "files.ind", "-memorymap", "$FIX/memory_map.xml", "-memorymapmacros", "FLASH_SIZE=0x40000",
        "-placement", "$FIX/placement.xml", "-placementmacros", "STACK_SIZE=0x800;HEAP_SIZE=0x400",
        "-printf=i", "-scanf=i", "-o", "cc.elf"]
subprocess.run([cc, "-target-options=$T"] + link, check=True, stdout=subprocess.DEVNULL)  # writes cc.ld
compare("LTO link", "plug-in",
        ["arm-none-eabi-gcc"] + shlex.split("$T --specs=nano.specs -O2 -flto -flto-partition=none -nostartfiles")
        + ["-T", "cc.ld"] + shlex.split("$CRT_BEGIN") + ["startup.o", "main.o", "libmath.a", "-lm"]
        + shlex.split("$CRT_END") + ["-o", "plugin.elf"],
        [cc, "-target-options=$T"] + link, link_runs)
PY
