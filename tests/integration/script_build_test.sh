#!/bin/sh
# orrin script --solution: a script builds a real solution through Build (a
# Cortex-M3 library and program through the compiler driver and the GNU Arm
# tool chain, a host program through host gcc as an external tool chain),
# switches the active project and the configuration, batch-builds, runs the
# image in QEMU, sees a failing build return false with its diagnostic
# printed, and cleans.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/lib" "$WORK_DIR/app" "$WORK_DIR/host" "$WORK_DIR/broken"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$FIX/mathlib.c" "$FIX/mathlib.h" lib/
cp "$FIX/startup.c" "$FIX/main.c" "$FIX/memory_map.xml" "$FIX/placement.xml" app/
cat > host/calc.c <<'SRC'
#include <stdio.h>
int main(void) { printf("host %d\n", 6 * 7); return 0; }
SRC
printf 'int broken(void) {\n  return missing_name;\n}\n' > broken/bad.c

cat > demo.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="demo" version="2">
  <configuration Name="Common" build_quietly="Yes"
    build_target_options="-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"
    link_dependent_projects="Yes" batch_build_configurations="Debug;Release" />
  <configuration Name="Debug" build_debug_information="Yes" />
  <configuration Name="Release" c_additional_options="-O2" />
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
  <project Name="hostcalc">
    <configuration Name="Common" project_type="Executable" project_directory="host"
      external_c_compile_command="gcc -c -MD -MF &quot;$(RelDependencyPath)&quot; -o &quot;$(RelTargetPath)&quot; &quot;$(RelInputPath)&quot;"
      external_link_command="gcc -o &quot;$(RelTargetPath)&quot; $(Objects)" />
    <file file_name="calc.c" />
  </project>
  <project Name="broken">
    <configuration Name="Common" project_type="Library" project_directory="broken" />
    <file file_name="bad.c" />
  </project>
</solution>
XML

cat > build.js <<'JS'
var source = WScript.Arguments[0];
function check(ok, what) {
    if (!ok) { WScript.Echo("FAIL: " + what); WScript.Quit(1); }
}
function run(words) {
    HBSys.run(words);
    return HBSys.getRunStdout().split("\n")[0];
}
var debugElf = "app/Output/Debug/Exe/prog.elf", releaseElf = "app/Output/Release/Exe/prog.elf";
check(Build.activeProject() == "prog" && Build.buildConfiguration() == "Debug", "starting names");
check(Build.buildActiveProject() === true, "build of prog");
check(HBSys.fileExists(debugElf) && !HBSys.fileExists(releaseElf), "Debug image only");
check(run(["sh", source + "/scripts/run-semihosted.sh", debugElf]) ==
      "cc demo: counter=42 prime=11 sum=000014a1", "Debug image output");

check(Build.batchBuildActiveProject(), "batch build of prog");
check(HBSys.fileExists(releaseElf), "Release image after the batch build");
Build.setBuildConfiguration("Release");
check(Build.buildConfiguration() == "Release", "configuration switched");
check(run(["sh", source + "/scripts/run-semihosted.sh", releaseElf]) ==
      "cc demo: counter=42 prime=11 sum=000014a1", "Release image output");

Build.setActiveProject("hostcalc");
check(Build.buildActiveProject(), "build of hostcalc");
check(run(["host/Output/Release/Exe/hostcalc.elf"]) == "host 42", "host program output");

Build.setActiveProject("broken");
check(Build.buildActiveProject() === false, "a failing build returns false");
check(Build.buildSolution() === false, "a solution with a failing project");

Build.setActiveProject("prog");
check(Build.cleanActiveProject(), "clean of prog");
check(!HBSys.fileExists(releaseElf) && HBSys.fileExists(debugElf), "clean removed the Release image only");
var caught = "";
try { Build.setActiveProject("nothing"); } catch (e) { caught = e.message; }
check(caught == "no project named 'nothing' in the solution", "unknown project: " + caught);
WScript.Echo("script finished");
JS

echo "--- the script builds, switches, runs and cleans"
"$ORRIN" script --solution demo.xml --project prog --config Debug build.js "$SOURCE_DIR" > script.out 2>&1 \
    || { cat script.out; fail "the script failed"; }
cat script.out
grep -q "^script finished$" script.out || fail "the script did not finish"
grep -q "^Build complete: " script.out || fail "no build summary"
# The failing build's diagnostic, as orrin build prints it.
grep -q "bad.c:2:[0-9]*: error: .*missing_name" script.out || fail "no diagnostic of the failing build"
grep -q "^Build failed: " script.out || fail "no failure summary"
# As with orrin build, the summaries are status (standard error), the log data.
"$ORRIN" script --solution demo.xml --project prog --config Debug build.js "$SOURCE_DIR" > script.stdout 2>/dev/null || true
grep -q "^Build \(complete\|failed\): " script.stdout && fail "a build summary on standard output"
grep -q "^script finished$" script.stdout || fail "the script's own output left standard output"

echo "--- names the solution does not have"
if "$ORRIN" script --solution demo.xml --project nothing build.js > bad.out 2>&1; then fail "unknown project accepted"; fi
grep -q "orrin: script: no project named 'nothing' in the solution" bad.out || { cat bad.out; fail "message"; }
if "$ORRIN" script --solution demo.xml --config Nope build.js > bad.out 2>&1; then fail "unknown config accepted"; fi
grep -q "configuration 'Nope' is not defined by the solution" bad.out || { cat bad.out; fail "message"; }
if "$ORRIN" script --project prog build.js > bad.out 2>&1; then fail "--project without --solution accepted"; fi
echo "script_build_test: ok"
