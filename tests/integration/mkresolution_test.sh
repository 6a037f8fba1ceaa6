#!/bin/sh
# mkresolution on real GCC LTO objects, plain objects and archives: the
# resolution words, the two lists, the log, and the failure paths.
set -eu
: "${MKRESOLUTION:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/my dir"
cd "$WORK_DIR"
sh "$SOURCE_DIR/tests/integration/mkresolution_fixtures/build.sh" "$WORK_DIR/my dir"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# expect_word FILE WORD SYMBOL: the resolution file gives SYMBOL that word.
expect_word() {
    grep -Eq "^-?[0-9]+ [0-9a-f]+ $2 $3\$" "$1" || { cat "$1" >&2; fail "$3 is not $2"; }
}

printf '%s\n' '"my dir/startup.o"' '"my dir/main.o"' '"my dir/extras.o"' "my dir/link.ld" \
    '"my dir/libhelper.a"' '"my dir/libvendor.a"' > files.txt
cp "$SOURCE_DIR/tests/integration/mkresolution_fixtures/link.ld" "my dir/link.ld"
"$MKRESOLUTION" files.txt res.txt ld.txt lto.txt log.txt exported_api

# The slim IR member is named after the offset of its data in the archive.
offset=$(LC_ALL=C grep -abo 'helper\.o/' "my dir/libhelper.a" | head -1 | cut -d: -f1)
[ -n "$offset" ] || fail "no helper.o member"
member=$(printf 'my dir/libhelper.a@0x%x' $((offset + 60)))

[ "$(head -1 res.txt)" = 3 ] || fail "IR file count: $(head -1 res.txt)"
grep -qx "my dir/main.o 5" res.txt || fail "main.o header line"
grep -qx "my dir/extras.o 3" res.txt || fail "extras.o header line"
grep -qx "$member 1" res.txt || fail "member header line ($member)"
expect_word res.txt PREVAILING_DEF main
expect_word res.txt PREVAILING_DEF clock_config
expect_word res.txt PREVAILING_DEF_IRONLY clock_hz
expect_word res.txt PREVAILING_DEF_IRONLY helper
expect_word res.txt RESOLVED_IR helper
expect_word res.txt RESOLVED_IR put_text
expect_word res.txt PREEMPTED_REG put_text
expect_word res.txt PREVAILING_DEF_IRONLY board_hook
expect_word res.txt PREVAILING_DEF_IRONLY_EXP exported_api

printf '"%s"\n' "my dir/startup.o" "my dir/libhelper.a" "my dir/libvendor.a" > expected_ld.txt
printf '"%s"\n' "my dir/main.o" "my dir/extras.o" "$member" > expected_lto.txt
cmp ld.txt expected_ld.txt || fail "non-IR list: $(cat ld.txt)"
cmp lto.txt expected_lto.txt || fail "IR list: $(cat lto.txt)"
grep -qx "Found EXEC undefined 'clock_config' in 'system.o' change resolution from PREVAILING_DEF_IRONLY to PREVAILING_DEF" log.txt ||
    fail "log: $(cat log.txt)"
grep -qx " change resolution from PREVAILING_DEF_IRONLY to PREVAILING_DEF_IRONLY_EXP" log.txt || fail "keep-list log line"

# --- failures: exact messages, status 1, outputs untouched ---
# run_fails EXPECTED_STDERR ARGS...: the run exits 1 with exactly that text.
run_fails() {
    expected=$1
    shift
    if "$MKRESOLUTION" "$@" 2> err.txt; then fail "succeeded: $*"; else status=$?; fi
    [ "$status" = 1 ] || fail "status $status for $*"
    printf '%s' "$expected" > expected_err.txt
    cmp err.txt expected_err.txt || fail "stderr for $*: $(cat err.txt)"
}
usage="usage: mkresolution 'fileslistfile' 'resfilename' 'ldfileslistfile' 'ltofileslistsfile' 'logfile' 'keep1' .. 'keepN'"
run_fails "$usage" files.txt res.txt ld.txt lto.txt
run_fails "cannot access missing.txt
" missing.txt res.txt ld.txt lto.txt log.txt

echo previous > keep_res.txt
cp keep_res.txt keep_ld.txt
cp keep_res.txt keep_lto.txt
check_untouched() {
    for f in keep_res.txt keep_ld.txt keep_lto.txt; do
        [ "$(cat $f)" = previous ] || fail "$f was overwritten"
    done
}
printf '%s\n' "my dir/main.o" "no such.o" > bad_list.txt
run_fails "cannot open no such.o
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
check_untouched

head -c 200 "my dir/main.o" > truncated.o
printf '%s\n' truncated.o > bad_list.txt
run_fails "Error truncated ELF file: truncated.o processing truncated.o
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
check_untouched

size=$(wc -c < "my dir/libvendor.a")
head -c $((size - 40)) "my dir/libvendor.a" > cut.a
printf '%s\n' cut.a > bad_list.txt
"$MKRESOLUTION" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt 2> err.txt && fail "cut archive accepted"
grep -q "^Error archive member at offset [0-9]* runs past the end of the file processing cut.a\$" err.txt ||
    fail "cut archive: $(cat err.txt)"
check_untouched

# Cut inside the header of the member its index names: the member's symbols
# would silently be missing.
member_at=$(python3 - "my dir/libvendor.a" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
pos = 8
while pos + 60 <= len(data):
    name, size = data[pos:pos + 16], int(data[pos + 48:pos + 58])
    if name.startswith(b"system.o/"):
        print(pos)
    pos += 60 + size + size % 2
PY
)
head -c $((member_at + 30)) "my dir/libvendor.a" > cut_header.a
printf '%s\n' '"my dir/main.o"' cut_header.a > bad_list.txt
run_fails "Error archive member at offset $member_at runs past the end of the file processing cut_header.a
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
check_untouched

# Cut inside the index's own header: no index is left to name what is lost.
head -c 40 "my dir/libvendor.a" > cut_index.a
printf '%s\n' '"my dir/main.o"' cut_index.a > bad_list.txt
run_fails "Error archive member at offset 8 runs past the end of the file processing cut_index.a
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
check_untouched

# Damaged archives are refused whole, whether or not the link would pull the
# damaged member: members with a long and a short name before the plain
# object, each damaged in one way, and a cut object after it.
cp "my dir/startup.o" a_long_startup_member.o
cp "my dir/startup.o" s.o
head -c 200 "my dir/system.o" > trunc.o
rm -f libdmg.a libtrunc.a
arm-none-eabi-ar rcs libdmg.a a_long_startup_member.o s.o "my dir/system.o"
cp "my dir/libvendor.a" libtrunc.a
python3 - <<'PY'
def members(data):
    pos = 8
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58])
        yield pos, data[pos:pos + 16]
        pos += 60 + size + size % 2
def damaged(name, change):
    data = bytearray(open("libdmg.a", "rb").read())
    change(data)
    open(name, "wb").write(data)
def at(data, prefix):
    return next(pos for pos, name in members(data) if name.startswith(prefix))
def put(data, pos, text):
    data[pos:pos + len(text)] = text
damaged("past_table.a", lambda d: put(d, at(d, b"/0 "), b"/99"))
damaged("no_table.a", lambda d: put(d, at(d, b"// "), b"x.txt/          "))
damaged("short_no_slash.a", lambda d: put(d, at(d, b"s.o/"), b"s.o "))
damaged("long_no_slash.a", lambda d: put(d, d.index(b"a_long_startup_member.o/"), b"a_long_startup_member.o_"))
trunc = open("trunc.o", "rb").read()
header = b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (b"trunc.o/", b"0", b"0", b"0", b"644", len(trunc))
open("libtrunc.a", "ab").write(header + trunc + b"\n" * (len(trunc) % 2))
PY
while IFS='|' read -r archive message; do
    printf '%s\n' '"my dir/main.o"' "$archive" > bad_list.txt
    run_fails "$message
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
    check_untouched
done <<'CASES'
past_table.a|invalid long names table offset 99
no_table.a|invalid long names table offset 0
short_no_slash.a|invalid archive file name
long_no_slash.a|invalid archive file name
libtrunc.a|Error truncated ELF file: trunc.o processing libtrunc.a
CASES

# An LTO symbol table whose last record is cut short by its section size.
python3 - "my dir/main.o" cut_table.o <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
shoff, = struct.unpack_from("<I", data, 32)
shnum, shstrndx = struct.unpack_from("<HH", data, 48)
names_at = struct.unpack_from("<I", data, shoff + shstrndx * 40 + 16)[0]
for i in range(shnum):
    header = shoff + i * 40
    name = data[names_at + struct.unpack_from("<I", data, header)[0]:].split(b"\0")[0]
    if name.startswith(b".gnu.lto_.symtab."):
        size, = struct.unpack_from("<I", data, header + 20)
        struct.pack_into("<I", data, header + 20, size - 3)
        break
open(sys.argv[2], "wb").write(data)
PY
printf '%s\n' cut_table.o > bad_list.txt
"$MKRESOLUTION" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt 2> err.txt && fail "cut LTO table accepted"
grep -q "^Error LTO symbol table cut short at offset [0-9]* processing cut_table.o\$" err.txt ||
    fail "cut LTO table: $(cat err.txt)"
check_untouched

# One output that cannot be written: no other output and not the old log is
# replaced.
echo previous > keep_log.txt
run_fails "cannot access no/dir/lto.txt
" files.txt keep_res.txt keep_ld.txt no/dir/lto.txt keep_log.txt
check_untouched
[ "$(cat keep_log.txt)" = previous ] || fail "the old log was replaced"
[ -z "$(find . -maxdepth 1 -name '.*.tmp')" ] || fail "temporary files left behind"

if command -v cc >/dev/null; then
    echo 'int f(void) { return 1; }' > host.c
    if cc -c host.c -o host.o 2>/dev/null && [ "$(od -An -tu1 -j4 -N1 host.o | tr -d ' ')" = 2 ]; then
        printf '%s\n' host.o > bad_list.txt
        run_fails "Error unsupported 64-bit ELF file: host.o processing host.o
" bad_list.txt keep_res.txt keep_ld.txt keep_lto.txt log2.txt
    fi
fi

# An output that cannot be created stops the run; a log that cannot is skipped.
run_fails "cannot access no/dir/res.txt
" files.txt no/dir/res.txt ld.txt lto.txt log.txt
"$MKRESOLUTION" files.txt res2.txt ld2.txt lto2.txt no/dir/log.txt || fail "unwritable log stopped the run"
cmp ld2.txt expected_ld.txt || fail "run without log"
# Outputs may be devices.
"$MKRESOLUTION" files.txt /dev/null /dev/null lto3.txt /dev/null || fail "/dev/null outputs"
cmp lto3.txt expected_lto.txt || fail "IR list with device outputs"

# A symbolic link stays a link and its target gets the new content; "-" is
# standard output.
mkdir -p real && printf 'stale\n' > real/res.txt && chmod 640 real/res.txt
ln -s real/res.txt res-link.txt
"$MKRESOLUTION" files.txt res-link.txt ld4.txt - /dev/null > lto4.txt || fail "linked output"
[ -L res-link.txt ] || fail "the link to the resolution file was replaced"
cmp real/res.txt res2.txt || fail "the link's target did not get the resolution"
[ "$(stat -c %a real/res.txt)" = 640 ] || fail "mode of the resolution file not kept"
cmp lto4.txt expected_lto.txt || fail "IR list on standard output"
[ ! -e ./- ] || fail "a file named - was written"

echo "mkresolution: ok"
