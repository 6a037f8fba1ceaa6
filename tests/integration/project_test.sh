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

# Inspecting runs no load command unless asked, and says so.
"$ORRIN" project show app.xml > /dev/null 2> err.txt
[ ! -e generated.txt ] && [ ! -e second ] || fail "load commands ran without --run-load-commands"
grep -q '^orrin: project show: warning: .*/app.xml: load commands not run: sh -c' err.txt || fail "no note: $(cat err.txt)"
# The warning stays under --quiet.
"$ORRIN" project show app.xml --quiet > /dev/null 2> err.txt
grep -q 'load commands not run' err.txt || fail "--quiet hid the warning"

# show: the tree with properties; the load command ran in the solution's directory.
"$ORRIN" project show app.xml --run-load-commands > show.txt
grep -q '^solution "Demo" Name="Demo" version="2" ' show.txt || fail "root line: $(head -1 show.txt)"
grep -q '^      file "main.c" file_name="src/main.c"$' show.txt || fail "file line"
grep -q '^  solution "Lib" (imported, read-only) Name="Lib" version="2" file_name="libs/lib.xml"$' show.txt || fail "import line"
expect_eq "$(cat generated.txt)" "hello" "load command output"
[ -f second ] || fail "second load command did not run"

# get: list accumulation, inherited configuration, default, trace.
expect_eq "$("$ORRIN" project get app.xml App/Source/main.c c_preprocessor_definitions --config Debug)" \
    "SOLUTION;APP;MAIN_DEBUG" "list property"
expect_eq "$("$ORRIN" project get app.xml App build_output_directory --config Debug)" "out/base" "inherited"
expect_eq "$("$ORRIN" project get app.xml / build_output_directory --config Debug)" \
    'Output/$(Configuration)/Exe' "default"
expect_eq "$("$ORRIN" project get app.xml App Name --config Debug 2>/dev/null)" "App" "node name"
status=0; "$ORRIN" project get app.xml App Name --config Debgu 2> err.txt || status=$?
expect_eq "$status" 1 "unknown configuration status"
expect_eq "$(tail -n 1 err.txt)" \
    'orrin: project get: unknown configuration "Debgu" (known: Common, Debug, Base)' "unknown configuration"
"$ORRIN" project get app.xml App/Source/main.c c_preprocessor_definitions -c Debug --trace > trace.txt
expect_eq "$(sed -n 2p trace.txt)" '  "MAIN_DEBUG" from Debug at /App/Source/main.c' "first trace entry"
expect_eq "$(sed -n 4p trace.txt)" '  "SOLUTION" from Common at /' "last trace entry"

# --json: the value with its trace, and the whole tree.
"$ORRIN" project get app.xml App/Source/main.c c_preprocessor_definitions --config Debug --trace --json > get.json
python3 - get.json <<'PY' || fail "project get --json: $(cat get.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert (d["node"], d["property"], d["configuration"], d["value"]) == \
    ("/App/Source/main.c", "c_preprocessor_definitions", "Debug", "SOLUTION;APP;MAIN_DEBUG"), d
t = d["trace"]
assert t[0] == {"default": False, "value": "MAIN_DEBUG", "configuration": "Debug", "node": "/App/Source/main.c"}, t
assert t[-1] == {"default": False, "value": "SOLUTION", "configuration": "Common", "node": "/"}, t
PY
"$ORRIN" project get app.xml / build_output_directory --config Debug --json --trace |
    python3 -c 'import json, sys; d = json.load(sys.stdin); assert d["value"] == "Output/$(Configuration)/Exe" and d["trace"] == [{"default": True}], d' ||
    fail "default value as JSON"
"$ORRIN" project get app.xml App Name --json --trace 2> /dev/null |
    python3 -c 'import json, sys; d = json.load(sys.stdin); assert d["trace"] == [{"default": False, "value": "App", "configuration": None, "node": "/App"}], d' ||
    fail "a property of the node itself as JSON"
"$ORRIN" project show app.xml --json > show.json
python3 - show.json "$WORK_DIR/app.xml" <<'PY' || fail "project show --json: $(cat show.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["file"] == sys.argv[2], d["file"]
root = d["root"]
assert (root["kind"], root["name"], root["path"], root["properties"]["version"]) == ("solution", "Demo", "/", "2")
assert root["configurations"]["Common"] == {"c_preprocessor_definitions": "SOLUTION"}, root["configurations"]
assert root["configurations"]["Debug"] == {"inherited_configurations": "Base"}
app, lib = root["children"]
assert (app["kind"], app["name"], app["configurations"]["Base"]) == ("project", "App", {"build_output_directory": "out/base"})
main = app["children"][0]["children"][0]
assert (main["kind"], main["path"], main["properties"]) == ("file", "/App/Source/main.c", {"file_name": "src/main.c"}), main
assert main["configurations"] == {"Debug": {"c_preprocessor_definitions": "MAIN_DEBUG"}}
assert (lib["kind"], lib["imported"], lib["read_only"], lib["children"][0]["name"]) == ("solution", True, True, "Lib")
assert not app["imported"] and not app["read_only"]
PY

# macro expand: defines, system tier only, project macros.
expect_eq "$("$ORRIN" macro expand 'a $(X) $$(X) $(Nope:fb) $(Nope::$(X))' --define X=1)" \
    'a 1 $(X) fb $(X)' "macro expand"
expect_eq "$("$ORRIN" macro expand '$(X)' --define X=1 --system-only)" '$(X)' "system only"
expect_eq "$("$ORRIN" macro expand '$(Board) $(ProjectName) $(Configuration) $(ProjectDir)' \
    --solution app.xml --project App --config Debug)" "nucleo App Debug $WORK_DIR/app" "project macros"

# save: upgraded version and target written; the import stays an import.
"$ORRIN" project save app.xml --output saved.xml > out.txt 2> err.txt
[ ! -s out.txt ] || fail "save printed on standard output: $(cat out.txt)"
grep -q "^saved $WORK_DIR/saved.xml\$" err.txt || fail "save status: $(cat err.txt)"
"$ORRIN" project save app.xml -o saved-quiet.xml --quiet > out.txt 2> err.txt
[ ! -s out.txt ] || fail "save --quiet printed $(cat out.txt)"
if grep -v 'warning: .*load commands not run' err.txt; then fail "save --quiet printed a status line"; fi
grep -q '^<solution$' saved.xml || fail "long root tag not wrapped"
grep -q '^  target="20"' saved.xml || fail "target missing"
grep -q '<import file_name="libs/lib.xml" can_modify_solution="No" />' saved.xml || fail "import not kept"
"$ORRIN" project show saved.xml > show2.txt
expect_eq "$(sed 1d show2.txt)" "$(sed 1d show.txt)" "saved tree"

# Standard output and pipes are written into, never replaced. A linked
# solution file stays a link.
"$ORRIN" project save app.xml --output - > stdout.xml 2> saved.txt
cmp -s stdout.xml saved.xml || fail "save to - differs from save to a file"
grep -q '^saved ' saved.txt || fail "save report: $(cat saved.txt)"
"$ORRIN" project save app.xml --output /dev/stdout 2> /dev/null | cmp -s - saved.xml ||
    fail "save to /dev/stdout through a pipe"
mkfifo save.fifo
timeout 20 cat save.fifo > fifo.xml &  # bounded: a replaced FIFO would never be written
"$ORRIN" project save app.xml --output save.fifo -q
wait
[ -p save.fifo ] || fail "the FIFO was replaced"
cmp -s fifo.xml saved.xml || fail "save into a FIFO"
mkdir -p linked && cp saved.xml linked/real.xml && ln -s linked/real.xml link.xml
"$ORRIN" project save app.xml --output link.xml -q
[ -L link.xml ] || fail "the linked solution file was replaced"
cmp -s linked/real.xml saved.xml || fail "save through a link"

# Errors: message on stderr with exit status 1; the file is never damaged.
cp app.xml before.xml
printf '<!DOCTYPE Other>\n<solution/>\n' > other.xml
status=0; "$ORRIN" project show other.xml 2> err.txt || status=$?
expect_eq "$status" 1 "exit status"
expect_eq "$(cat err.txt)" "orrin: project show: other.xml not a solution file" "error text"
for args in "show missing.xml" "save missing.xml" "get missing.xml / Name"; do
    status=0; $ORRIN project $args 2> err.txt || status=$?
    expect_eq "$status" 1 "missing file status of $args"
    expect_eq "$(cat err.txt)" "orrin: project ${args%% *}: missing.xml does not exist" \
        "missing file ($args)"
done
# An import that is not there names itself.
printf '<!DOCTYPE Orrin_Project_File>\n<solution><import file_name="gone.xml" /></solution>\n' > noimport.xml
status=0; "$ORRIN" project show noimport.xml 2> err.txt || status=$?
expect_eq "$(cat err.txt)" "orrin: project show: gone.xml does not exist" "missing import"
status=0; "$ORRIN" project save app.xml --output /nonexistent/dir/x.xml 2> err.txt || status=$?
expect_eq "$status" 1 "save failure status"
expect_eq "$(tail -n 1 err.txt)" "orrin: project save: couldn't write /nonexistent/dir/x.xml" "save error"
cmp -s app.xml before.xml || fail "solution changed by a failed save"
printf '<!DOCTYPE Orrin_Project_File>\n<solution load_command="orrin-missing-tool x" />\n' > badcmd.xml
status=0; "$ORRIN" project show badcmd.xml --run-load-commands 2> err.txt || status=$?
expect_eq "$(cat err.txt)" 'orrin: project show: solution load command "orrin-missing-tool x" not found' "missing tool"
# Hostile solutions end with a clear error (exit status 1), never a crash or
# runaway memory. Two files nesting 600 folders each, the first importing the
# second at its innermost level, nest deeper than any single file may.
repeat() { awk -v n="$1" -v s="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s", s }'; }
nested() {  # FILE IMPORT
    { printf '<!DOCTYPE Orrin_Project_File>\n<solution Name="%s">' "$1"
      repeat 600 '<folder Name="f">'
      [ -z "$2" ] || printf '<import file_name="%s" />' "$2"
      repeat 600 '</folder>'
      printf '</solution>\n'; } > "$1"
}
nested deep1.xml deep2.xml; nested deep2.xml ""
deep_error="deep2.xml: elements nested more than 1000 levels deep, counting the solutions that import it"
printf 'MEMORY { ROM (rx) : ORIGIN = 0, LENGTH = 1K }\n' > tiny.ld
for command in "project show deep1.xml" "project get deep1.xml / Name" "project save deep1.xml" \
    "macro expand x --solution deep1.xml" "convert-ld tiny.ld --solution deep1.xml --project P"; do
    status=0; $ORRIN $command > /dev/null 2> err.txt || status=$?
    expect_eq "$status" 1 "exit status of $command"
    grep -qF "$deep_error" err.txt || fail "$command: $(cat err.txt)"
done

# Forty defines that each double the last, in an import given macros.
{ printf '<!DOCTYPE Orrin_Project_File>\n<solution Name="Bomb"><define name="m0" value="0123456789abcdef" />'
  i=1; while [ $i -le 40 ]; do
      printf '<define name="m%d" value="$(m%d)$(m%d)" />' $i $((i - 1)) $((i - 1)); i=$((i + 1))
  done
  printf '<project Name="$(m40)" /></solution>\n'; } > bomb.xml
printf '<!DOCTYPE Orrin_Project_File>\n<solution Name="Top"><import file_name="bomb.xml" macros="A=1" /></solution>\n' > top.xml
status=0; "$ORRIN" project show top.xml > /dev/null 2> err.txt || status=$?
expect_eq "$status" 1 "exponential import status"
expect_eq "$(cat err.txt)" 'orrin: project show: bomb.xml: XmlPP::processConditionals(): macro expansion of "$(m20)$(m20)" exceeds the limit of 16 MiB' "exponential import"

# One 100 KB macro referenced 30,000 times: the limit holds within one pass,
# and --expansion-limit moves it.
big=$(repeat 102400 x)
status=0; "$ORRIN" macro expand "$(repeat 30000 '$(B)')" --define "B=$big" > /dev/null 2> err.txt || status=$?
expect_eq "$status" 1 "large expansion status"
grep -qF 'exceeds the limit of 16 MiB' err.txt || fail "large expansion: $(head -c 300 err.txt)"
expect_eq "$("$ORRIN" macro expand "$(repeat 200 '$(B)')" --define "B=$big" --expansion-limit 32M | wc -c)" \
    20480001 "expansion under a raised limit"

echo "project integration test passed"
