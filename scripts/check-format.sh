#!/bin/sh
# Fails, naming the files, when a tracked C++ source or header differs from
# what clang-format makes of it with the repository's .clang-format.
# Usage: scripts/check-format.sh [CLANG_FORMAT]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLANG_FORMAT=${1:-${CLANG_FORMAT:-clang-format}}
cd "$ROOT"

if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
    echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Tracked files in a checkout (those that exist: one may be mid-removal);
# every source file in an unpacked copy.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files '*.cpp' '*.h'
else
    find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
fi | while IFS= read -r file; do
    if [ -f "$file" ]; then printf '%s\0' "$file"; fi
done >"$list"

status=0
output=$(xargs -0 -n 50 -P 2 "$CLANG_FORMAT" --dry-run --Werror <"$list" 2>&1) || status=$?
bad=$(printf '%s\n' "$output" |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

if [ -n "$bad" ]; then
    count=$(printf '%s\n' "$bad" | wc -l)
    echo "check-format: $count file(s) are not formatted as .clang-format says" \
        "($("$CLANG_FORMAT" --version | sed 's/^[^0-9]*//')):" >&2
    printf '%s\n' "$bad" | sed 's/^/  /' >&2
    echo "check-format: run 'make format' and commit the result" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$output" >&2
    echo "check-format: $CLANG_FORMAT failed" >&2
    exit 1
fi
echo "check-format: $(tr -cd '\0' <"$list" | wc -c) files formatted"
