#!/bin/sh
# End to end: `orrin project show|save|get` and `orrin macro expand` on a real
# solution with an import and a load command, run by the built program.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/libs"
cd "$WORK_DIR"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

cat > libs/lib.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="Lib">
  <project Name="Lib">
    <configuration Name="Common" c_preprocessor_definitions="LIB" />
  </project>
</solution>
XML
cat > app.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="Demo" version="1" load_command="sh -c &quot;echo $GREETING &gt; generated.txt&quot; &amp;&amp; touch second" load_command_environment="GREETING=hello">
  <configuration Name="Common" c_preprocessor_definitions="SOLUTION" />
  <configuration Name="Debug" inherited_configurations="Base" />
  <configuration Name="Base" />
  <project Name="App">
    <configuration Name="Common" c_preprocessor_definitions="APP" macros="Board=nucleo;Flags=-O2" project_directory="app" />
    <configuration Name="Base" build_output_directory="out/base" />
    <folder Name="Source">
      <file file_name="src/main.c">
        <configuration Name="Debug" c_preprocessor_definitions="MAIN_DEBUG" />
      </file>
    </folder>
  </project>
  <import file_name="libs/lib.xml" can_modify_solution="No" />
</solution>
XML

# show: the tree with properties; the load command ran in the solution's directory.
"$ORRIN" project show app.xml > show.txt
grep -q '^solution "Demo" Name="Demo" version="2" ' show.txt || fail "root line: $(head -1 show.txt)"
grep -q '^      file "main.c" file_name="src/main.c"$' show.txt || fail "file line"
grep -q '^  solution "Lib" (imported, read-only) Name="Lib" version="2" file_name="libs/lib.xml"$' show.txt || fail "import line"
expect_eq "$(cat generated.txt)" "hello" "load command output"
[ -f second ] || fail "second load command did not run"

# get: list accumulation, inherited configuration, default, trace.
expect_eq "$("$ORRIN" project get app.xml App/Source/main.c c_preprocessor_definitions --config Debug)" \
    "SOLUTION;APP;MAIN_DEBUG" "list property"
expect_eq "$("$ORRIN" project get app.xml App build_output_directory --config Debug)" "out/base" "inherited"
expect_eq "$("$ORRIN" project get app.xml / build_output_directory --config Release)" \
    'Output/$(Configuration)/Exe' "default"
"$ORRIN" project get app.xml App/Source/main.c c_preprocessor_definitions -c Debug --trace > trace.txt
expect_eq "$(sed -n 2p trace.txt)" '  "MAIN_DEBUG" from Debug at /App/Source/main.c' "first trace entry"
expect_eq "$(sed -n 4p trace.txt)" '  "SOLUTION" from Common at /' "last trace entry"

# macro expand: defines, system tier only, project macros.
expect_eq "$("$ORRIN" macro expand 'a $(X) $$(X) $(Nope:fb) $(Nope::$(X))' --define X=1)" \
    'a 1 $(X) fb $(X)' "macro expand"
expect_eq "$("$ORRIN" macro expand '$(X)' --define X=1 --system-only)" '$(X)' "system only"
expect_eq "$("$ORRIN" macro expand '$(Board) $(ProjectName) $(Configuration) $(ProjectDir)' \
    --solution app.xml --project App --config Debug)" "nucleo App Debug $WORK_DIR/app" "project macros"

# save: upgraded version and target written; the import stays an import.
"$ORRIN" project save app.xml --output saved.xml > /dev/null
grep -q '^<solution$' saved.xml || fail "long root tag not wrapped"
grep -q '^  target="20"' saved.xml || fail "target missing"
grep -q '<import file_name="libs/lib.xml" can_modify_solution="No" />' saved.xml || fail "import not kept"
"$ORRIN" project show saved.xml > show2.txt
expect_eq "$(sed 1d show2.txt)" "$(sed 1d show.txt)" "saved tree"

# Errors: message on stderr with exit status 1; the file is never damaged.
cp app.xml before.xml
printf '<!DOCTYPE Other>\n<solution/>\n' > other.xml
status=0; "$ORRIN" project show other.xml 2> err.txt || status=$?
expect_eq "$status" 1 "exit status"
expect_eq "$(cat err.txt)" "orrin: project: other.xml not a solution file" "error text"
status=0; "$ORRIN" project show missing.xml 2> err.txt || status=$?
expect_eq "$(cat err.txt)" "orrin: project: missing.xml does not exist" "missing file"
status=0; "$ORRIN" project save app.xml --output /nonexistent/dir/x.xml 2> err.txt || status=$?
expect_eq "$status" 1 "save failure status"
expect_eq "$(cat err.txt)" "orrin: project: couldn't write /nonexistent/dir/x.xml" "save error"
cmp -s app.xml before.xml || fail "solution changed by a failed save"
printf '<!DOCTYPE Orrin_Project_File>\n<solution load_command="orrin-missing-tool x" />\n' > badcmd.xml
status=0; "$ORRIN" project show badcmd.xml 2> err.txt || status=$?
expect_eq "$(cat err.txt)" 'orrin: project: solution load command "orrin-missing-tool x" not found' "missing tool"
echo "project integration test passed"
