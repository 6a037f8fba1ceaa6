#!/bin/sh
# The main job: runs each demo step in scripts/demo.d in order against the
# programs of a build tree. Usage: scripts/demo.sh BUILD_DIR
set -eu
BUILD_DIR=$(cd "${1:-build/release}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ORRIN="$BUILD_DIR/bin/orrin"
export MKRESOLUTION="$BUILD_DIR/bin/mkresolution"
export DEMO_DIR="$BUILD_DIR/demo"
export SOURCE_DIR="$ROOT"
rm -rf "$DEMO_DIR"
mkdir -p "$DEMO_DIR"
for step in "$ROOT"/scripts/demo.d/*.sh; do
    [ -e "$step" ] || continue
    echo
    echo "=== $(basename "$step" .sh) ==="
    sh "$step"
done
