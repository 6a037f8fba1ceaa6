#!/bin/sh
# End-to-end checks of `orrin pack`: round trips in every format, the
# compressed streams checked with the stock bzip2 and zlib decoders, overwrite
# rules, hostile entry names and damaged archives.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A small tree: text, binary, an executable, a read-only file, odd names.
mkdir -p tree/inc/deep "tree/with space"
printf '#define LED 13\n' > tree/inc/board.h
head -c 300000 /dev/urandom > tree/firmware.bin
seq 1 20000 > tree/inc/deep/numbers.txt
printf '#!/bin/sh\necho flash\n' > tree/flash.sh && chmod 755 tree/flash.sh
printf 'do not edit\n' > tree/inc/readonly.ld && chmod 444 tree/inc/readonly.ld
printf '<package/>\n' > "tree/with space/my_package.xml"
: > tree/empty
touch -d '2001-02-03 04:05:06 UTC' tree/inc/board.h
nfiles=$(find tree -type f | wc -l)

snapshot() { (cd "$1" && find . -type f -exec stat -c '%a %Y %s %n' {} + | sort); }

# "--version" is the older spelling of "--format-version".
for format in "--version 1" "--format-version 2" "--version 2 --bzip2"; do
    rm -rf out a.ovPackage
    # shellcheck disable=SC2086
    "$ORRIN" pack create a.ovPackage tree $format 2> create.log
    grep -q "created a.ovPackage: $nfiles files" create.log || fail "$format: $(cat create.log)"
    "$ORRIN" pack list a.ovPackage > list.log
    [ "$(wc -l < list.log)" -eq "$nfiles" ] || fail "$format: list shows $(wc -l < list.log) entries"
    grep -q '^-rw-r--r--  *15 2001-02-03 04:05:06 tree/inc/board.h$' list.log ||
        { [ "$format" = "--version 1" ] && grep -q '^-rw-rw-rw-  *15 2001-02-03 04:05:06 tree/inc/board.h$' list.log; } ||
        fail "$format: list line for board.h: $(grep board.h list.log)"
    "$ORRIN" pack extract a.ovPackage out -q
    diff -r tree out/tree || fail "$format: extracted tree differs"
    if [ "$format" != "--version 1" ]; then
        [ "$(snapshot tree)" = "$(snapshot out/tree)" ] || fail "$format: modes or times not kept"
    else
        # Version 1 keeps only read-only or not.
        [ "$(stat -c %a out/tree/inc/readonly.ld)" = 444 ] || fail "v1 read-only mode"
        [ "$(stat -c %a out/tree/flash.sh)" = 666 ] || fail "v1 writable mode"
        [ "$(stat -c %Y out/tree/inc/board.h)" = "$(stat -c %Y tree/inc/board.h)" ] || fail "v1 time"
    fi
done

# --json: one document with every entry's name, type, mode, size and time.
"$ORRIN" pack list a.ovPackage --json > list.json
python3 - list.json "$nfiles" <<'PY' || fail "pack list --json: $(cat list.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert (d["archive"], d["version"], d["compression"]) == ("a.ovPackage", 2, "bzip2"), d
assert len(d["entries"]) == int(sys.argv[2]), len(d["entries"])
e = {x["name"]: x for x in d["entries"]}
board = e["tree/inc/board.h"]
assert (board["type"], board["mode"], board["size"], board["mtime"], board["mtime_utc"]) == \
    ("file", 0o644, 15, 981173106, "2001-02-03T04:05:06Z"), board
assert e["tree/flash.sh"]["mode"] == 0o755 and e["tree/inc/readonly.ld"]["mode"] == 0o444
assert e["tree/firmware.bin"]["size"] == 300000 and e["tree/empty"]["size"] == 0
PY

# Status lines go to standard error, --quiet silences them, and standard
# output stays empty. Each row: what standard error must hold (empty: nothing),
# then the command.
printf 'notes\n' > notes.txt
while IFS='|' read -r want args; do
    # shellcheck disable=SC2086
    "$ORRIN" $args > out.txt 2> err.txt || fail "$args: $(cat err.txt)"
    [ ! -s out.txt ] || fail "$args: standard output holds $(cat out.txt)"
    if [ -z "$want" ]; then
        [ ! -s err.txt ] || fail "$args: printed $(cat err.txt)"
    else
        grep -q "$want" err.txt || fail "$args: standard error holds $(cat err.txt)"
    fi
done <<'ROWS'
^created q.ovPackage: |pack create q.ovPackage tree/inc
|pack create q.ovPackage tree/inc --quiet
^added n.txt in q.ovPackage$|pack add q.ovPackage notes.txt --name n.txt
|pack add q.ovPackage notes.txt --name n.txt -q
^removed n.txt from q.ovPackage$|pack remove q.ovPackage n.txt
^extracted 3 files to qout$|pack extract q.ovPackage qout
|pack extract q.ovPackage qout --overwrite --quiet
ROWS

# A file that is not there, exit status 1: a missing archive "does not
# exist", a missing file to pack "cannot read", with the system's reason.
while IFS='|' read -r command args message; do
    set +e
    # shellcheck disable=SC2086
    "$ORRIN" pack $command $args > /dev/null 2> err.txt
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "pack $command $args: exit $status"
    grep -qx "orrin: pack $command: $message" err.txt || fail "pack $command $args: $(cat err.txt)"
done <<'ROWS'
create|x.ovPackage tree missing|cannot read missing: No such file or directory
list|missing|missing does not exist
extract|missing outdir|missing does not exist
add|q.ovPackage missing|cannot read missing: No such file or directory
remove|missing n.txt|missing does not exist
ROWS

# The compressed streams are standard ones: decode them with other decoders.
"$ORRIN" pack create bz.ovPackage tree --bzip2 2> /dev/null
count=$(tail -c +9 bz.ovPackage | bzip2 -dc | od -An -tu4 -N4 | tr -d ' ')
[ "$count" -eq "$nfiles" ] || fail "bzip2 stream holds count $count"
"$ORRIN" pack create z.ovPackage tree --level 9 -q
python3 - z.ovPackage "$nfiles" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert struct.unpack("<IHH", data[:8]) == (0x71f5c6b1, 2, 0), data[:8]
stream = zlib.decompress(data[8:])
assert struct.unpack("<I", stream[:4])[0] == int(sys.argv[2])
PY

# Overwrite rules: refused and unchanged without --overwrite, replaced with it.
printf 'local edit\n' > out/tree/inc/board.h
if "$ORRIN" pack extract a.ovPackage out 2> err.log; then fail "extract over existing files succeeded"; fi
grep -q "cannot overwrite file out/tree/" err.log || fail "overwrite message: $(cat err.log)"
grep -q 'local edit' out/tree/inc/board.h || fail "refused extraction changed a file"
"$ORRIN" pack extract a.ovPackage out --overwrite -q
cmp tree/inc/board.h out/tree/inc/board.h || fail "--overwrite did not replace"

# Selected entries by wildcard.
"$ORRIN" pack extract a.ovPackage sel '*_package.xml' '*.h' -q
[ "$(find sel -type f | wc -l)" -eq 2 ] || fail "pattern extraction: $(find sel -type f)"

# add and remove rewrite the archive in place.
"$ORRIN" pack add a.ovPackage notes.txt --name doc/notes.txt -q
"$ORRIN" pack add a.ovPackage notes.txt --name doc/notes.txt 2>&1 | grep -q '^replaced doc/notes.txt'
"$ORRIN" pack remove a.ovPackage tree/firmware.bin -q
"$ORRIN" pack list a.ovPackage > list.log
grep -q ' doc/notes.txt$' list.log || fail "added entry missing"
! grep -q firmware.bin list.log || fail "removed entry still listed"
[ "$(wc -l < list.log)" -eq "$nfiles" ] || fail "add/remove changed the count wrongly"
rm -rf out2 && "$ORRIN" pack extract a.ovPackage out2 -q
cmp tree/inc/deep/numbers.txt out2/tree/inc/deep/numbers.txt || fail "rewritten archive lost data"

# A hostile archive (the bare uncompressed form) naming ../escape.txt.
{
    printf '\310\303\122\101\001\000\000\000'
    printf '../escape.txt'
    head -c $((1024 - 13)) /dev/zero
    printf '\030\004\000\000\005\000\000\000\000\000\000\000\000\000\000\000'
    printf 'evil\n'
} > hostile.ovPackage
"$ORRIN" pack list hostile.ovPackage | grep -q ' \.\./escape.txt$' || fail "hostile archive not listed"
mkdir -p jail
if "$ORRIN" pack extract hostile.ovPackage jail 2> err.log; then fail "hostile extraction succeeded"; fi
grep -q 'refusing to extract ../escape.txt' err.log || fail "hostile message: $(cat err.log)"
[ ! -e escape.txt ] || fail "file written outside the destination"

# Damaged archives fail with a message, never a crash.
for keep in 4 9 200 5000; do
    head -c "$keep" bz.ovPackage > cut.ovPackage
    set +e
    "$ORRIN" pack extract cut.ovPackage cutout > /dev/null 2> err.log
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "truncated at $keep: exit $status"
    grep -q '^orrin: pack extract: ' err.log || fail "truncated at $keep: $(cat err.log)"
done
"$ORRIN" pack list tree/firmware.bin 2>&1 | grep -q 'unsupported package file format' || fail "random file accepted"

# Damage that only the end of the stream shows (zlib keeps incompressible data
# verbatim and checks it at the end): extraction fails and writes nothing;
# a cut archive does not list.
"$ORRIN" pack create z.ovPackage tree -q
for offset in 250 420 600 800; do
    cp z.ovPackage hit.ovPackage
    printf '\000\000\000\000' | dd of=hit.ovPackage bs=1 seek="$offset" conv=notrunc 2> /dev/null
    rm -rf hitout
    if "$ORRIN" pack extract hit.ovPackage hitout > /dev/null 2> err.log; then
        fail "zeroes at $offset extracted"
    fi
    grep -q '^orrin: pack extract: ' err.log || fail "zeroes at $offset: $(cat err.log)"
    [ -z "$(find hitout -type f 2> /dev/null)" ] || fail "zeroes at $offset left $(find hitout -type f)"
done
for archive in z.ovPackage bz.ovPackage; do
    size=$(wc -c < "$archive")
    head -c $((size - 3)) "$archive" > cut.ovPackage
    if "$ORRIN" pack list cut.ovPackage > /dev/null 2>&1; then fail "cut $archive listed"; fi
    rm -rf cutout
    if "$ORRIN" pack extract cut.ovPackage cutout > /dev/null 2>&1; then fail "cut $archive extracted"; fi
    [ ! -e cutout ] || fail "cut $archive left $(find cutout)"
done

# Links and empty directories are reported, never packed as copies; the
# archive can go to standard output, alone (under --quiet only the warnings
# remain on standard error).
mkdir -p linked/empty && printf 'kept\n' > linked/file.txt
ln -s file.txt linked/inside && ln -s "$PWD/notes.txt" linked/outside
"$ORRIN" pack create - linked > piped.ovPackage 2> create.err
grep -q "skipped linked/inside: symbolic link not stored" create.err || fail "link not reported: $(cat create.err)"
grep -q "skipped linked/outside: symbolic link not stored" create.err || fail "outside link not reported"
grep -q "skipped linked/empty: directory not stored" create.err || fail "empty directory not reported"
grep -q "^created -: 1 file" create.err || fail "create report: $(cat create.err)"
[ "$("$ORRIN" pack list piped.ovPackage | awk '{print $NF}')" = linked/file.txt ] || fail "piped archive contents"
"$ORRIN" pack create - linked -q 2> create.err | cmp -s - piped.ovPackage || fail "quiet piped archive differs"
[ "$(grep -vc '^orrin: pack create: skipped ' create.err)" -eq 0 ] || fail "quiet create: $(cat create.err)"

# A folder whose every entry is skipped is an error, and no archive is written.
mkdir -p onlylinks/empty && ln -s ../notes.txt onlylinks/link
status=0
"$ORRIN" pack create nothing.ovPackage onlylinks > /dev/null 2> create.err || status=$?
[ "$status" -eq 1 ] || fail "all-skipped folder: exit $status"
grep -qx "orrin: pack create: nothing to pack: every path was skipped" create.err || fail "all skipped: $(cat create.err)"
[ ! -e nothing.ovPackage ] || fail "all-skipped folder wrote an archive"

# Extraction bounds what one archive may write: 20 MiB of zeros pack into a
# few hundred bytes, past the default ratio of 1000; the limits are raised
# (or lowered) by options, and a refusal writes nothing.
mkdir -p bomb && head -c 20971520 /dev/zero > bomb/zeros.bin
"$ORRIN" pack create bomb.ovPackage bomb --bzip2 -q
rm -rf bombout
status=0
"$ORRIN" pack extract bomb.ovPackage bombout > /dev/null 2> bomb.err || status=$?
[ "$status" -eq 1 ] || fail "bomb extracted: exit $status"
grep -q "^orrin: pack extract: extraction refused: the entries hold 20971520 bytes, [0-9]* times the archive's [0-9]* bytes, more than the limit of 1000 times (raise the limits with --max-size and --max-ratio)\$" bomb.err ||
    fail "bomb: $(cat bomb.err)"
[ ! -e bombout/bomb/zeros.bin ] || fail "a refused extraction wrote the file"
status=0
"$ORRIN" pack extract bomb.ovPackage bombout --max-ratio 100000000 --max-size 16M > /dev/null 2> bomb.err || status=$?
[ "$status" -eq 1 ] || fail "bomb past --max-size extracted: exit $status"
grep -q "the entries hold 20971520 bytes, more than the limit of 16777216 bytes" bomb.err || fail "size limit: $(cat bomb.err)"
"$ORRIN" pack extract bomb.ovPackage bombout --max-ratio 100000000 -q || fail "raised limits refused"
cmp -s bomb/zeros.bin bombout/bomb/zeros.bin || fail "raised limits: extracted file differs"
rm -rf bomb bombout bomb.ovPackage

# Usage errors exit 2.
set +e
"$ORRIN" pack create x.ovPackage tree --version 3 > /dev/null 2>&1
[ $? -eq 2 ] || fail "bad --version is not a usage error"
set -e
echo "pack: all checks passed"
