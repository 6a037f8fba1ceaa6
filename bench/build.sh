#!/bin/sh
# orrin build against ninja and make on generated solutions of library
# projects (same gcc command lines), in two layouts: many projects (default
# 100 projects of 20 files) and one project (default 2,000 files). For each:
# the full build with -j2 from nothing, the no-op build, and the build after
# touching a header that 1% of the files include. Then, on a large solution,
# the no-op build and, on their own, the time and peak memory of loading the
# solution and deciding that nothing needs building (--check).
# Figures are medians of the CPU time (user + system, the tools' children
# included) and of the wall-clock time; runs of the three tools alternate so
# that a busy machine slows them alike. The load average is printed with
# each figure: the machine may be shared.
# Env: ORRIN (release build), BENCH_DIR, SOURCE_DIR;
#      BUILD_BENCH_LAYOUTS="PROJECTS FILES,PROJECTS FILES" (default "100 20,1 2000"),
#      BUILD_BENCH_NOOP="PROJECTS FILES" (default 100 100: 10,000 files; "" skips it),
#      BUILD_BENCH_RUNS (no-op and touch runs, default 5), BUILD_BENCH_FULL_RUNS (default 3).
set -eu
: "${ORRIN:?}" "${BENCH_DIR:?}" "${SOURCE_DIR:?}"
NOOP=${BUILD_BENCH_NOOP-100 100}
LAYOUTS=${BUILD_BENCH_LAYOUTS:-100 20,1 2000}
RUNS=${BUILD_BENCH_RUNS:-5}
FULL_RUNS=${BUILD_BENCH_FULL_RUNS:-3}

setup() {  # DIR PROJECTS FILES
    rm -rf "$1"
    python3 "$SOURCE_DIR/bench/build_gen.py" "$1" "$2" "$3"
}

# compare RUNS PREPARE LABEL COMMAND...: alternating runs, medians, ratios.
compare() {
    python3 - "$@" <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, prepare, label, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
def once(command):
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, wall
load = os.getloadavg()[0]
cpu = [[] for _ in commands]
wall = [[] for _ in commands]
for _ in range(runs):
    for i, command in enumerate(commands):
        c, w = once(command)
        cpu[i].append(c)
        wall[i].append(w)
names = [c.split()[0].strip("'").split("/")[-1] for c in commands]
cm = [statistics.median(x) for x in cpu]
wm = [statistics.median(x) for x in wall]
print("%s (medians of %d, load %.1f to %.1f):" % (label, runs, load, os.getloadavg()[0]))
print("  CPU   " + "   ".join("%s %.3f s" % (n, c) for n, c in zip(names, cm)) +
      "   orrin/ninja %.2f   orrin/make %.2f" % (cm[0] / cm[1], cm[0] / cm[2]))
print("  wall  " + "   ".join("%s %.3f s" % (n, w) for n, w in zip(names, wm)) +
      "   orrin/ninja %.2f   orrin/make %.2f" % (wm[0] / wm[1], wm[0] / wm[2]))
PY
}

# Per layout: full builds (-j2, from nothing), no-op builds, and builds
# after touching a header used by 1% of the files.
echo "$LAYOUTS" | tr ',' '\n' | while read -r projects files; do
    dir="$BENCH_DIR/build-$projects-$files"
    setup "$dir" "$projects" "$files"
    cd "$dir"
    what="$((projects * files)) files in $projects project$([ "$projects" = 1 ] || echo s)"
    compare "$FULL_RUNS" "rm -rf p*/Output out-ninja out-make .ninja_log .ninja_deps" \
        "full build of $what, -j2" \
        "'$ORRIN' build bench.xml --config Release -j 2" "ninja -j 2" "make -j 2"
    # The full builds' preparations removed each other's outputs: all up to date first.
    "$ORRIN" build bench.xml --config Release -j 2 --quiet > /dev/null
    ninja -j 2 > /dev/null
    make -j 2 > /dev/null
    compare "$RUNS" "" "no-op build of $what" \
        "'$ORRIN' build bench.xml --config Release -j 2" "ninja -j 2" "make -j 2"
    compare "$RUNS" "touch include/g00.h" "build of $what after touching a header used by 1%, -j2" \
        "'$ORRIN' build bench.xml --config Release -j 2" "ninja -j 2" "make -j 2"
done

[ -n "$NOOP" ] || exit 0
# No-op builds on the large solution.
set -- $NOOP
dir="$BENCH_DIR/build-noop"
setup "$dir" "$1" "$2"
cd "$dir"
"$ORRIN" build bench.xml --config Release -j 2 --quiet > /dev/null
ninja -j 2 > /dev/null
make -j 2 > /dev/null
compare 1 "" "warm-up" "'$ORRIN' build bench.xml --config Release" "ninja" "make" > /dev/null
compare "$RUNS" "" "no-op build of $(($1 * $2)) files in $1 projects" \
    "'$ORRIN' build bench.xml --config Release" "ninja" "make"

# Load and decide alone.
hyperfine --style none --warmup 1 --runs "$RUNS" --export-json check.json \
    "'$ORRIN' build bench.xml --config Release --check" > /dev/null 2>&1
rss=$( { /usr/bin/time -f '%M' "$ORRIN" build bench.xml --config Release --check > /dev/null; } 2>&1 | tail -1)
printf '  load and decide (--check): %.3f s, peak memory %s KiB\n' \
    "$(python3 -c "import json; print(json.load(open('check.json'))['results'][0]['median'])")" "$rss"
