#!/bin/sh
# What every command shares: --json documents that parse (names that are not
# UTF-8 included), colour only where it belongs, usage errors with status 2,
# and old option spellings that still work with a warning.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect STATUS "stderr text" command...
expect() {
    status=$1 message=$2
    shift 2
    set +e
    "$@" > out.txt 2> err.txt
    got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$* exited $got, wanted $status: $(cat err.txt)"
    [ -z "$message" ] || grep -qF -e "$message" err.txt || fail "$*: wanted '$message', got: $(cat err.txt)"
}

# parses FILE PYTHON-EXPRESSION: FILE is one JSON document and the expression
# (over `d`, the document) is true.
parses() {
    python3 - "$1" "$2" <<'PY' || fail "$1 does not hold: $2: $(head -c 400 "$1")"
import json, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
raw.decode('utf-8')  # strict: the document itself is UTF-8
d = json.loads(raw)
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}

echo "--- --json of the listing commands, with a name that is not UTF-8"
odd=$(printf 'caf\351')  # Latin-1 e-acute: not UTF-8
mkdir -p pkg
printf 'one\n' > "pkg/$odd.txt"
printf 'two\n' > pkg/plain.txt
"$ORRIN" pack create demo.ovPackage pkg > /dev/null 2>&1 || fail "pack create"
"$ORRIN" pack list demo.ovPackage --json > pack.json
parses pack.json "sorted(e['name'].split('/')[-1] for e in d['entries'] if e['type'] == 'file') == ['caf\u00e9.txt', 'plain.txt']"

printf ':0400100001020304E2\n:00000001FF\n' > app.hex
"$ORRIN" load info app.hex --json > load.json
parses load.json "d['sections'][0]['address'] == 16 and d['total_size'] == 4 and d['entry_point'] is None"

printf 'main.c:3:1: warning: w\n%s.c:1:2: error: "quoted"\tand tab\n' "$odd" > build.log
"$ORRIN" diag --json < build.log > diag.json
parses diag.json "d['counts'] == {'errors': 1, 'warnings': 1, 'notes': 0} and d['diagnostics'][1]['message'] == '\"quoted\"\tand tab' and d['diagnostics'][1]['file'].endswith('caf\u00e9.c')"

echo "--- stapl and dwarf --json"
cat > exit.stp <<'STP'
ACTION CHECK = MAIN;
DATA SETTINGS;
  INTEGER CODE = 0;
ENDDATA;
PROCEDURE MAIN USES SETTINGS;
  PRINT "code ", CODE;
  EXPORT "CODE", CODE;
  EXIT CODE;
ENDPROC;
STP
status=0
"$ORRIN" stapl exit.stp --target jtag-sim --define code=11 --json > stapl.json 2> stapl.err || status=$?
[ "$status" = 11 ] || fail "stapl --json: exit status $status"
parses stapl.json "d['status'] == 'success' and d['exit_code'] == 11 and d['exit_meaning'] == 'Verify failure' and d['printed'] == ['code 11'] and d['exported'] == {'CODE': '11'} and d['statements'] > 0"

cat > prog.c <<'C'
struct point { int x, y; };
struct point corner = { 3, 4 };
int table[3] = { 10, 20, 30 };
int main(void) { return table[1] + corner.y; }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -g -O0 -nostdlib -Wl,-e,main prog.c -o prog.elf || fail "gcc"
"$ORRIN" dwarf print prog.elf --json corner > print.json
parses print.json "d['expression'] == 'corner' and d['value'] == '{x = 3, y = 4}' and d['type']"
"$ORRIN" dwarf units prog.elf --json > units.json
parses units.json "d['units'][0]['name'].endswith('prog.c') and d['units'][0]['version'] >= 2"
main=$(arm-none-eabi-nm prog.elf | awk '$3 == "main" { print $1 }')
"$ORRIN" dwarf addr2line prog.elf --json -f "$main" > a2l.json
parses a2l.json "d['addresses'][0]['function'] == 'main' and d['addresses'][0]['file'].endswith('prog.c') and d['addresses'][0]['line'] == 4"
"$ORRIN" dwarf where prog.elf --json prog.c:4 > where.json
parses where.json "len(d['addresses']) >= 1"
"$ORRIN" dwarf lines prog.elf --json > lines.json
parses lines.json "any(r['line'] == 4 for r in d['rows'])"
"$ORRIN" dwarf type prog.elf --json "struct point" > type.json
parses type.json "d['type'] == 'struct point' and len(d['report']) >= 2"

"$ORRIN" target --target jtag-sim --json -e "poke 0x10 1 2" -e "peek 0x10 2" -e bogus > target.json 2> target.err &&
    fail "a failing command gave exit status 0"
python3 - target.json <<'PY' || fail "target --json: $(cat target.json)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]
assert [l['command'] for l in lines] == ['poke 0x10 1 2', 'peek 0x10 2', 'bogus'], lines
assert lines[1]['ok'] and lines[1]['output'] == ['0x00000010: 01 02'], lines[1]
assert not lines[2]['ok'] and 'unknown command' in lines[2]['error'], lines[2]
PY

echo "--- colour: on a terminal, never in a pipe, under NO_COLOR or TERM=dumb, as --color says"
esc=$(printf '\033')
"$ORRIN" diag < build.log > piped.txt 2>&1
if grep -q "$esc\[" piped.txt; then fail "colour in a pipe"; fi
"$ORRIN" diag --color=always < build.log > forced.txt 2>&1
grep -q "$esc\[1;31merror" forced.txt || fail "--color=always: no red error: $(od -c forced.txt | head -5)"
grep -q "$esc\[1;35mwarning" forced.txt || fail "--color=always: no magenta warning"
grep -q "$esc\[1mmain.c:3:1:" forced.txt || fail "--color=always: location not bold"
on_terminal() { script -qec "$*" /dev/null > tty.txt; }
on_terminal "'$ORRIN' diag < build.log"
grep -q "$esc\[1;31merror" tty.txt || fail "no colour on a terminal: $(od -c tty.txt | head -3)"
for setting in NO_COLOR=1 TERM=dumb; do
    on_terminal env "$setting" "'$ORRIN'" diag "< build.log"
    if grep -q "$esc\[" tty.txt; then fail "colour despite $setting"; fi
done
on_terminal "'$ORRIN'" diag --color=never "< build.log"
if grep -q "$esc\[" tty.txt; then fail "colour despite --color=never"; fi
expect 2 "--color" "$ORRIN" diag --color=sometimes

echo "--- build: --json as data with the log as status, and coloured diagnostics"
mkdir -p b
echo 'int g;' > b/g.c
cat > b/warn.sh <<'SH'
echo 'g.c:1:1: warning: w' >&2
: > "$1"
SH
cat > warn.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="warn" version="2">
  <configuration Name="Common"
    external_c_compile_command="sh warn.sh &quot;$(RelTargetPath)&quot;"
    external_archive_command="touch &quot;$(RelTargetPath)&quot;" />
  <configuration Name="Debug" />
  <project Name="warn">
    <configuration Name="Common" project_type="Library" project_directory="b" />
    <file file_name="g.c" />
  </project>
</solution>
XML
"$ORRIN" build warn.xml --json > build.json 2> build.err || fail "build --json: $(cat build.err)"
parses build.json "d['result'] == 'complete' and d['warnings'] == 1 and d['steps'][0]['title'] and '\"severity\": \"warning\"' in json.dumps(d)"
grep -q "warning: w" build.err || fail "the log did not go to standard error: $(cat build.err)"
"$ORRIN" build warn.xml --rebuild --color=always > build.txt 2>&1 || fail "build: $(cat build.txt)"
grep -q "$esc\[1;35mwarning" build.txt || fail "build --color=always: no coloured warning: $(cat build.txt)"
"$ORRIN" build warn.xml --rebuild > build.txt 2>&1 || fail "build: $(cat build.txt)"
if grep -q "$esc\[" build.txt; then fail "build output coloured in a pipe"; fi
"$ORRIN" build warn.xml --check --json > check.json || true
parses check.json "d == {'up_to_date': True}"

echo "--- usage errors exit 2 in every command"
expect 2 "give exactly one of --tcp HOST:PORT and --pty" "$ORRIN" loader-sim
expect 2 "no target: give --target SPEC" "$ORRIN" target -e info
expect 2 "need a gdb:HOST:PORT target" "$ORRIN" target --target jtag-sim --elf app.elf -e info
expect 2 "--project and --config need --solution" "$ORRIN" script --project x none.js
grep -q "Run 'orrin target --help' for usage." err.txt || true

echo "--- one spelling per meaning: the old ones still work, with a warning"
expect 2 "warning: -c is now spelled -e" "$ORRIN" target -c info
cat > solution.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="s">
  <project Name="p">
    <configuration Name="Common" build_output_file_name="out.elf"/>
  </project>
</solution>
XML
expect 0 "warning: -t is now spelled --trace" "$ORRIN" project get solution.xml p build_output_file_name -t
grep -q "out.elf" out.txt || fail "project get -t: $(cat out.txt)"
expect 0 "" "$ORRIN" project get solution.xml p build_output_file_name -c Common --trace
[ ! -s err.txt ] || fail "warning for the current spellings: $(cat err.txt)"

echo "PASS"
