#!/bin/sh
# The installed tree: cmake --install into a scratch prefix puts only orrin
# and mkresolution on the user's path (PREFIX/bin, links into the studio
# folder), and the studio folder PREFIX/lib/orrin holds the compiler driver,
# its helper names and the default section placement; $(StudioDir) is that
# folder. orrin build through the installed tree builds a bare-metal program
# with the default properties (default placement, printf and scanf settings).
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
BUILD_DIR=$(cd "$(dirname "$ORRIN")/.." && pwd)
PREFIX=$WORK_DIR/prefix

cmake --install "$BUILD_DIR" --prefix "$PREFIX" > install.log 2>&1 || { cat install.log; fail "cmake --install"; }
[ "$(ls "$PREFIX/bin" | tr '\n' ' ')" = "mkresolution orrin " ] ||
    fail "PREFIX/bin holds more than orrin and mkresolution: $(ls "$PREFIX/bin" | tr '\n' ' ')"
STUDIO=$PREFIX/lib/orrin
for program in orrin mkresolution cc xmlcp mkhdr cp chmod rm; do
    [ -x "$STUDIO/bin/$program" ] || fail "no $program in the studio's bin folder"
done
[ -f "$STUDIO/targets/section_placement.xml" ] || fail "no default section placement"
[ "$("$PREFIX/bin/orrin" macro expand --system-only '$(StudioDir)')" = "$STUDIO" ] ||
    fail "StudioDir is not $STUDIO"
"$PREFIX/bin/mkresolution" 2> usage.out && fail "mkresolution without arguments succeeded"
grep -q "mkresolution" usage.out || fail "the installed mkresolution does not run"

# A bare-metal program with the default properties: no placement, printf or
# scanf settings of its own; the build runs the installed driver.
mkdir -p blink
cp "$SOURCE_DIR/tests/integration/cc_fixtures/startup.c" "$SOURCE_DIR/tests/integration/toolchain_fixtures/plain.c" blink/
cat > blink/memory_map.xml <<'XML'
<!DOCTYPE Board_Memory_Definition_File>
<Root name="Cortex-M3">
  <MemorySegment name="FLASH" start="0x00000000" size="0x40000" access="ReadOnly"/>
  <MemorySegment name="RAM" start="0x20000000" size="0x10000" access="Read/Write"/>
</Root>
XML
cat > blink.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="blink" version="2">
  <project Name="blink">
    <configuration Name="Common" project_type="Executable" project_directory="blink"
      linker_memory_map_file="memory_map.xml" c_preprocessor_definitions="BARE_METAL" />
    <configuration Name="Debug" />
    <file file_name="startup.c" />
    <file file_name="plain.c" />
  </project>
</solution>
XML
PATH=/usr/bin:/bin "$PREFIX/bin/orrin" build blink.xml --config Debug --verbose > build.out 2>&1 ||
    { cat build.out; fail "orrin build through the installed tree"; }
cat build.out
grep -q "^ *$STUDIO/bin/cc " build.out || fail "the build did not run the installed driver"
grep -q -- "-placement $STUDIO/targets/section_placement.xml" build.out || fail "not the installed placement"
[ -f blink/Output/Debug/Exe/blink.elf ] || fail "no image"
if arm-none-eabi-nm blink/Output/Debug/Exe/blink.elf | grep -q printf; then fail "formatted output linked in"; fi
echo "install_test: ok"
