#!/bin/sh
# Runs every benchmark: the Google Benchmark programs of a release tree, then
# each bench/*.sh script (whole-process timings against peer tools).
# Usage: bench/run.sh BUILD_DIR
set -eu
BUILD_DIR=$(cd "${1:-build/release}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ORRIN="$BUILD_DIR/bin/orrin"
export MKRESOLUTION="$BUILD_DIR/bin/mkresolution"
export BENCH_DIR="$BUILD_DIR/bench-work"
export SOURCE_DIR="$ROOT"
mkdir -p "$BENCH_DIR"
for program in "$BUILD_DIR"/bench/*_bench; do
    [ -x "$program" ] || continue
    echo "=== $(basename "$program") ==="
    "$program" --benchmark_min_time=0.2
done
for script in "$ROOT"/bench/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    echo "=== $(basename "$script" .sh) ==="
    sh "$script"
done
