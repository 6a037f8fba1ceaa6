#!/bin/sh
# orrin build through the compiler driver against the real GNU Arm tool chain:
# a library and a Cortex-M3 program linked from a memory map and a section
# placement, the target options (semihosting printf) taken from the project;
# the image runs in QEMU. Then a tool-chain prefix that names no compiler: the
# build fails and shows the driver's own message.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
EXPECTED="cc demo: counter=42 prime=11 sum=000014a1"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/lib" "$WORK_DIR/app"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$FIX/mathlib.c" "$FIX/mathlib.h" lib/
cp "$FIX/startup.c" "$FIX/main.c" "$FIX/memory_map.xml" "$FIX/placement.xml" app/

cat > demo.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="demo" version="2">
  <configuration Name="Common" build_quietly="Yes"
    build_target_options="-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"
    c_additional_options="-O2" link_dependent_projects="Yes" />
  <configuration Name="Debug" build_debug_information="Yes" />
  <configuration Name="NoCompiler" build_toolchain_prefix="nonexistent-" />
  <project Name="mathlib">
    <configuration Name="Common" project_type="Library" project_directory="lib" />
    <file file_name="mathlib.c" />
    <file file_name="mathlib.h" />
  </project>
  <project Name="prog">
    <configuration Name="Common" project_type="Executable" project_directory="app"
      project_dependencies="mathlib" c_user_include_directories="../lib"
      linker_memory_map_file="memory_map.xml" linker_memory_map_macros="FLASH_SIZE=0x40000"
      linker_section_placement_file="placement.xml"
      linker_section_placement_macros="STACK_SIZE=0x800;HEAP_SIZE=0x400"
      linker_printf_fp_enabled="No" linker_printf_fmt_level="int" />
    <file file_name="startup.c" />
    <file file_name="main.c" />
  </project>
</solution>
XML

# Runs an image in QEMU (semihosting) with a time-out; prints its output.
run_qemu() {
    sh "$SOURCE_DIR/scripts/run-semihosted.sh" "$1" || fail "QEMU did not finish running $1"
}

echo "--- build the solution"
"$ORRIN" build demo.xml --config Debug > build.out 2>&1 || { cat build.out; fail "build failed"; }
cat build.out
elf=app/Output/Debug/Exe/prog.elf
[ -f lib/Output/Debug/Exe/mathlib.a ] || fail "no library archive"
[ -f "$elf" ] || fail "no program image"
# The target options reached the compiles: Thumb code for the Cortex-M3.
arm-none-eabi-readelf -A "$elf" | grep -q "Tag_CPU_name: \"Cortex-M3\"\|Tag_CPU_arch: v7" \
    || fail "the image is not built for the Cortex-M3"
out=$(run_qemu "$elf")
[ "$out" = "$EXPECTED" ] || fail "program printed: $out"

echo "--- memory use after the link, in the normal output"
grep -q "^  FLASH: .* of .* (.*%)$" build.out || fail "no memory-use line after the link"

echo "--- compile_commands.json: the GNU compiler's command lines, read back"
"$ORRIN" build demo.xml --config Debug --compdb > compdb.out || fail "--compdb: $(cat compdb.out)"
python3 - "$WORK_DIR" <<'PY' || fail "compile_commands.json: $(cat compile_commands.json)"
import json, os, shlex, sys
work = sys.argv[1]
entries = json.load(open(os.path.join(work, "compile_commands.json")))
files = sorted(os.path.relpath(e["file"], work) for e in entries)
assert files == ["app/main.c", "app/startup.c", "lib/mathlib.c"], files
for e in entries:
    words = shlex.split(e["command"])
    assert words[0].endswith("arm-none-eabi-gcc"), words
    assert "-c" in words and "-mcpu=cortex-m3" in words and "-O2" in words, words
    assert any(os.path.basename(w) == os.path.basename(e["file"]) for w in words), words
    assert os.path.isdir(e["directory"]), e
PY

echo "--- the build again: nothing to do"
"$ORRIN" build demo.xml --config Debug > again.out 2>&1 || { cat again.out; fail "second build failed"; }
grep -q "Build complete: 0 commands" again.out || { cat again.out; fail "second build ran commands"; }

echo "--- no compiler under the tool-chain prefix"
if "$ORRIN" build demo.xml --config NoCompiler > nocc.out 2>&1; then
    cat nocc.out
    fail "a build without a compiler succeeded"
fi
cat nocc.out
grep -q "cc: nonexistent-gcc not found" nocc.out || fail "the driver's message is not shown"
# ... as the step fails, before the failure line.
sed -n '/^Build failed/q; p' nocc.out | grep -q "nonexistent-gcc not found" || fail "the cause is not streamed"
grep -q "^Build failed" nocc.out || fail "no failure verdict"
echo "build_cc_test: ok"
