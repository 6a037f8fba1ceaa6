#!/bin/sh
# Runs each fuzz target of a fuzz build for a short time, each with its own
# corpus folder (seeded from fuzz/seeds/<target> when present).
# Usage: scripts/run-fuzz.sh BUILD_DIR SECONDS
set -eu
BUILD_DIR=$(cd "${1:-build/fuzz}" && pwd)
SECONDS_EACH=${2:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$BUILD_DIR"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$BUILD_DIR/corpus/$name"
    mkdir -p "$corpus"
    seeds="$ROOT/fuzz/seeds/$name"
    echo "=== $name (${SECONDS_EACH}s) ==="
    if [ -d "$seeds" ]; then
        "$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 "$corpus" "$seeds" || status=1
    else
        "$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 "$corpus" || status=1
    fi
done
exit $status
