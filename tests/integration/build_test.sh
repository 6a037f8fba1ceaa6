#!/bin/sh
# orrin build on a small solution built by the host gcc through the external
# tool-chain commands: a library, an executable that links it, a unity
# folder, pre- and post-build commands; then no-op, touch, failure, keep-going,
# --check, --export and --clean.
set -eu
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/lib" "$WORK_DIR/app/unity" "$WORK_DIR/broken"
cd "$WORK_DIR"
fail() { echo "FAIL: $*"; exit 1; }

cat > lib/util.h <<'SRC'
int twice(int x);
SRC
cat > lib/util.c <<'SRC'
#include "util.h"
int twice(int x) { return 2 * x; }
SRC
cat > app/main.c <<'SRC'
#include <stdio.h>
#include "../lib/util.h"
int one(void);
int two(void);
int main(void) { printf("%d\n", twice(one() + two())); return 0; }
SRC
echo 'int one(void) { return 1; }' > app/unity/one.c
echo 'int two(void) { return 2; }' > app/unity/two.c
echo 'int broken(void) { return undefined_name; }' > broken/bad.c

cat > demo.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="demo" version="2">
  <configuration Name="Common"
    external_c_compile_command="gcc -c -MD -MF &quot;$(RelDependencyPath)&quot; $(Defines) -o &quot;$(RelTargetPath)&quot; &quot;$(RelInputPath)&quot;"
    external_archive_command="ar rcs &quot;$(RelTargetPath)&quot; $(Objects)"
    external_link_command="gcc -o &quot;$(RelTargetPath)&quot; $(Objects)"
    link_dependent_projects="Yes" />
  <configuration Name="Debug" c_preprocessor_definitions="DEBUG=1" />
  <project Name="util">
    <configuration Name="Common" project_type="Library" project_directory="lib" />
    <file file_name="util.c" />
    <file file_name="util.h" />
  </project>
  <project Name="app">
    <configuration Name="Common" project_type="Executable" project_directory="app"
      project_dependencies="util"
      pre_build_command="echo pre-one &gt; pre.txt &amp;&amp; echo pre-two &gt;&gt; pre.txt"
      pre_build_command_control="Always Run"
      post_build_command="cp &quot;$(OutDir)/app.elf&quot; copied.elf &amp;&amp; touch post-ran" />
    <file file_name="main.c" />
    <folder Name="unity">
      <configuration Name="Common" unity_build_file_name="$(IntDir)/unity_all.c" />
      <file file_name="unity/one.c" />
      <file file_name="unity/two.c" />
    </folder>
  </project>
</solution>
XML

"$ORRIN" build demo.xml --config Debug -j 3 > out1.txt 2>&1 || fail "first build failed: $(cat out1.txt)"
grep -q "Compiling 'util.c'" out1.txt || fail "no compile of util.c: $(cat out1.txt)"
grep -q "Archiving 'util.a'" out1.txt || fail "no archive step"
grep -q "Compiling folder 'unity' in unity mode as unity_all.c" out1.txt || fail "no unity step: $(cat out1.txt)"
grep -q "Linking 'app.elf'" out1.txt || fail "no link step"
grep -q "^Build complete: " out1.txt || fail "no summary: $(cat out1.txt)"
[ "$(./app/copied.elf)" = 6 ] || fail "program output wrong"
[ -f app/post-ran ] || fail "post-build did not run"
[ "$(cat app/pre.txt)" = "pre-one
pre-two" ] || fail "pre-build commands: $(cat app/pre.txt)"
grep -q '#include ".*/unity/one.c"' "app/Output/app Debug/Obj/unity_all.c" || fail "unity file content"
grep -q 'Debug/Obj/unity_all.o' "app/Output/app Debug/Obj/unity_all.d" || fail "dependency file not written"

# Nothing changed: nothing compiled or linked, and --check agrees.
rm app/post-ran
"$ORRIN" build demo.xml --config Debug > out2.txt 2>&1 || fail "no-op build failed"
grep -q "Compiling\|Linking\|Archiving" out2.txt && fail "no-op build did work: $(cat out2.txt)"
[ -f app/post-ran ] && fail "post-build ran without a build"
"$ORRIN" build demo.xml --config Debug --check > check.txt || fail "--check says out of date: $(cat check.txt)"
grep -q "Project up to date" check.txt || fail "--check text"

# The build log is standard output; the verdict is a status line on standard
# error, which --quiet silences.
# (Only the "Always Run" pre-build commands run.)
"$ORRIN" build demo.xml --config Debug > out.txt 2> err.txt || fail "no-op build: $(cat err.txt)"
expect_log="[1/2] Pre-build command 'app'
[2/2] Pre-build command 'app'"
[ "$(cat out.txt)" = "$expect_log" ] || fail "build log: $(cat out.txt)"
grep -q "^Build complete: 2 commands, 0 Errors, 0 Warnings in " err.txt || fail "verdict: $(cat err.txt)"
[ "$(wc -l < err.txt)" = 1 ] || fail "more than the verdict on standard error: $(cat err.txt)"
"$ORRIN" build demo.xml --config Debug --quiet > out.txt 2> err.txt || fail "quiet no-op build"
[ "$(cat out.txt)" = "$expect_log" ] && [ ! -s err.txt ] || fail "--quiet: $(cat out.txt err.txt)"
status=0; "$ORRIN" build missing.xml 2> err.txt || status=$?
[ "$status" = 1 ] || fail "missing solution: exit $status"
[ "$(cat err.txt)" = "orrin: build: missing.xml does not exist" ] ||
    fail "missing solution: $(cat err.txt)"

# A header named in the dependency files: util.c and main.c recompile, the
# library and program relink, the unity folder does not.
sleep 0.01
touch lib/util.h
"$ORRIN" build demo.xml --config Debug --check > /dev/null && fail "--check missed a touched header"
"$ORRIN" build demo.xml --config Debug > out3.txt 2>&1 || fail "rebuild after touch failed"
grep -q "Compiling 'util.c'" out3.txt || fail "util.c not recompiled"
grep -q "Compiling 'main.c'" out3.txt || fail "main.c not recompiled"
grep -q "unity mode" out3.txt && fail "unity folder recompiled needlessly"
grep -q "Linking 'app.elf'" out3.txt || fail "not relinked"

# The export script names each command with its directory.
"$ORRIN" build demo.xml --config Debug --rebuild --export > script.sh || fail "--export failed"
grep -q '^cd ".*/lib"$' script.sh || fail "no cd line: $(cat script.sh)"
grep -q '^gcc -c -MD -MF .*-DDEBUG=1 ' script.sh || fail "no compile line: $(cat script.sh)"
grep -q '^/bin/sh -c "echo pre-one' script.sh || fail "pre-build shell line: $(cat script.sh)"
sh -n script.sh || fail "the exported script is not a shell script"

# A compile error: reported as file:line:column, exit 1, no object left;
# with keep-going the other projects still build.
sed 's#</solution>#  <project Name="broken"><configuration Name="Common" project_type="Library" project_directory="broken" /><file file_name="bad.c" /></project>\n</solution>#' demo.xml > demo2.xml
touch lib/util.c
# The diagnostics are the log (standard output); a failed verdict shows even under --quiet.
if "$ORRIN" build demo2.xml --config Debug -j 1 --quiet > out4.txt 2> err4.txt; then fail "broken build succeeded"; fi
grep -q "bad.c:1:[0-9]*: error: " out4.txt || fail "no diagnostic line: $(cat out4.txt)"
grep -q "^Build failed: " err4.txt || fail "no failure summary: $(cat err4.txt)"
ls broken/Output/*/Obj/bad.o 2>/dev/null && fail "failed compile left an object"
touch lib/util.c
if "$ORRIN" build demo2.xml --config Debug -j 1 --keep-going > out5.txt 2>&1; then fail "keep-going build succeeded"; fi
grep -q "Compiling 'util.c'" out5.txt || fail "keep-going skipped other projects: $(cat out5.txt)"

# A tool that cannot be started.
sed 's#external_link_command="gcc#external_link_command="no-such-linker-xyz#' demo.xml > demo3.xml
rm -f "app/Output/Debug/Exe/app.elf"
if "$ORRIN" build demo3.xml --config Debug > out6.txt 2>&1; then fail "missing tool succeeded"; fi
grep -q "Error starting process no-such-linker-xyz" out6.txt || fail "start failure text: $(cat out6.txt)"

# A tool that prints without end and never exits: Ctrl-C stops it and
# everything it started, and the build reports the cancel.
mkdir -p forever
cat > forever.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="f" version="2">
  <configuration Name="Debug" />
  <project Name="forever">
    <configuration Name="Common" project_type="Externally Built Executable" project_directory="forever"
      external_build_command="sh -c &quot;yes building; sleep 1000&quot; &amp;&amp; touch never" />
  </project>
</solution>
XML
"$ORRIN" build forever.xml > out8.txt 2>&1 &
pid=$!
# Interrupted once its command has been started: before its handler is in
# place, the build would not see the signal (a background job of a
# non-interactive shell ignores SIGINT) and would run on forever.
waited=0
until grep -q "Running Build command" out8.txt; do
    waited=$((waited + 1))
    [ "$waited" -lt 1200 ] || fail "the build never started its command: $(cat out8.txt)"
    sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "cancelled build exit status $status"
grep -q "^Build cancelled: " out8.txt || fail "no cancel summary: $(tail -3 out8.txt)"
[ -e forever/never ] && fail "a command after the cancel ran"
[ "$(wc -c < out8.txt)" -lt 100000 ] || fail "endless output was not bounded"

# A diagnostic about a file that does not exist here keeps its location.
mkdir -p gone
echo 'int g;' > gone/g.c
cat > gone/warn.sh <<'SH'
echo 'main.c:3:1: warning: w' >&2
: > "$1"
SH
cat > gone.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="gone" version="2">
  <configuration Name="Common"
    external_c_compile_command="sh warn.sh &quot;$(RelTargetPath)&quot;"
    external_archive_command="touch &quot;$(RelTargetPath)&quot;" />
  <configuration Name="Debug" />
  <project Name="gone">
    <configuration Name="Common" project_type="Library" project_directory="gone" />
    <file file_name="g.c" />
  </project>
</solution>
XML
"$ORRIN" build gone.xml --config Debug > out9.txt 2>&1 || fail "build with a warning failed: $(cat out9.txt)"
grep -qx "main.c:3:1: warning: w" out9.txt || fail "warning about a missing file lost its location: $(cat out9.txt)"

# Clean removes what the build wrote (objects, dependency files, the unity
# source, outputs, the logs) and nothing else.
"$ORRIN" build demo.xml --config Debug > /dev/null 2>&1 || fail "build before clean"
echo mine > "app/Output/app Debug/Obj/notes.txt"
"$ORRIN" build demo.xml --config Debug --clean > out7.txt 2>&1 || fail "clean failed: $(cat out7.txt)"
[ -e lib/Output/Debug/Exe/util.a ] && fail "clean left the library"
[ -e "app/Output/app Debug/Obj/main.o" ] && fail "clean left an object"
[ -e "app/Output/app Debug/Obj/main.d" ] && fail "clean left a dependency file"
[ -e "app/Output/app Debug/Obj/unity_all.c" ] && fail "clean left the unity source"
[ -e "app/Output/app Debug/Obj/.orrin-outputs" ] && fail "clean left the log of written files"
[ "$(cat "app/Output/app Debug/Obj/notes.txt")" = mine ] || fail "clean removed a file the build did not write"

# An output name that points at a user's file: a failed step that did not
# write it and a clean after it leave it alone.
echo precious > victim.txt
sed 's#<project Name="util">#<project Name="util"><configuration Name="Common" build_output_file_name="../victim.txt" external_archive_command="false $(RelTargetPath)" />#' demo.xml > victim.xml
if "$ORRIN" build victim.xml --config Debug util > out9.txt 2>&1; then fail "failing archive succeeded"; fi
"$ORRIN" build victim.xml --config Debug util --clean > out9.txt 2>&1 || fail "clean: $(cat out9.txt)"
[ "$(cat victim.txt)" = precious ] || fail "a user's file named as output was removed"

# --export on a fresh checkout: the export writes nothing, and the script,
# run by sh, builds the solution (making its folders).
rm -rf fresh && mkdir fresh && cp -r lib app demo.xml fresh/ && rm -rf fresh/lib/Output fresh/app/Output
rm -f fresh/app/copied.elf fresh/app/post-ran fresh/app/pre.txt
"$ORRIN" build fresh/demo.xml --config Debug --export > fresh.sh 2> export-err.txt || fail "--export: $(cat export-err.txt)"
[ -e fresh/lib/Output ] || [ -e fresh/app/Output ] && fail "--export wrote files"
sh -e fresh.sh > fresh-run.txt 2>&1 || fail "exported script failed: $(cat fresh-run.txt) $(cat fresh.sh)"
[ "$(./fresh/app/copied.elf)" = 6 ] || fail "exported build's program output wrong"
echo PASS
