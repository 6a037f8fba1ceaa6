#!/bin/sh
# Every #include keeps to the module levels and CMake links exactly what the
# code includes; a small tree with an upward include, a missing and a dead
# dependency shows that the check catches each.
set -eu
: "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
check="$SOURCE_DIR/scripts/check-layering.py"

python3 "$check" "$SOURCE_DIR" || fail "the source tree breaks the module levels (lines above)"

mkdir -p bad/src/base bad/src/xml bad/src/project bad/tools
cat > bad/CMakeLists.txt <<'CMAKE'
orrin_module(base        DIR src/base              DEPS Threads::Threads)
orrin_module(xml         DIR src/xml               DEPS orrin_base)
orrin_module(project     DIR src/project           DEPS orrin_xml orrin_base)
CMAKE
printf '#include "project/Macro.h"\n' > bad/src/base/Bits.cpp
printf '#include "base/Bits.h"\n' > bad/src/xml/Node.cpp
printf '#include "xml/Node.h"\n' > bad/src/project/Macro.h
: > bad/src/base/Bits.h
: > bad/src/xml/Node.h
if python3 "$check" bad > report.txt; then fail "the broken tree passed"; fi
grep -qF 'src/base/Bits.cpp: includes "project/Macro.h" of project (level 3) from base (level 1)' report.txt ||
    fail "upward include not reported: $(cat report.txt)"
grep -qF 'project depends on base but never includes it' report.txt ||
    fail "dead dependency not reported: $(cat report.txt)"
grep -qF 'base includes project but does not depend on it' report.txt ||
    fail "missing dependency not reported: $(cat report.txt)"
test "$(wc -l < report.txt)" -eq 3 || fail "unexpected faults: $(cat report.txt)"
echo "layering: ok"
