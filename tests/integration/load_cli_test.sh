#!/bin/sh
# `orrin load` from a user's side: the info report, error messages and exit
# status, and an output file that is replaced only by a complete conversion.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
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

printf ':020000040800F2\n:08FFF8000001020304050607E5\n:020000040801F1\n:08000000080910111213141578\n:0400000508000101ED\n:00000001FF\n' > app.hex
"$ORRIN" load info app.hex > info.txt
grep -q '^Type: *ihex (Intel HEX)' info.txt || fail "type line: $(cat info.txt)"
grep -q '^Entry point: 0x08000101' info.txt || fail "entry line"
grep -q '^  0x0800FFF8  0x08010008  *16  -$' info.txt || fail "section line: $(cat info.txt)"

# The type can be forced, and a binary placed with --load-address.
cp app.hex app.data
"$ORRIN" load info app.data --type ihex | grep -q 'Sections: *1 (16 bytes)' || fail "--type"
printf 'abc' > raw.dat
"$ORRIN" load info raw.dat --type bin --load-address 0x20000000 | grep -q '0x20000000  0x20000003  *3  data' ||
    fail "--load-address"

# Reader errors name the line; usage errors exit 2.
printf ':0100000000FF\n:0100000000FE\n:00000001FF\n' > bad.hex
expect 1 "orrin: load info: invalid checksum : line 2" "$ORRIN" load info bad.hex
expect 1 "cannot tell the format of app.data" "$ORRIN" load info app.data
expect 1 "--load-address applies only to binary files" "$ORRIN" load info app.hex --load-address 0x100
expect 2 "" "$ORRIN" load convert app.hex out.bin --to elf
expect 1 "invalid fill byte: 0x100" "$ORRIN" load convert app.hex out.srec --fill 0x100

# A failed conversion leaves the existing output as it was, and no temporary files.
echo "keep me" > out.srec
expect 1 "invalid checksum : line 2" "$ORRIN" load convert bad.hex out.srec
[ "$(cat out.srec)" = "keep me" ] || fail "output overwritten by a failed conversion"
expect 1 "cannot write missing-dir/out.srec" "$ORRIN" load convert app.hex missing-dir/out.srec

# --contiguous joins sections with the fill byte.
printf 'S1040000AA51\nS1040004BB3C\nS9030000FC\n' > two.srec
"$ORRIN" load convert two.srec joined.lst --fill 0x5A > /dev/null
[ "$(cat joined.lst)" = "00000000 AA 5A 5A 5A BB" ] || fail "contiguous: $(cat joined.lst)"
"$ORRIN" load convert two.srec joined.txt --contiguous > /dev/null
[ "$(sed -n 2p joined.txt)" = "AA FF FF FF BB" ] || fail "contiguous fill default"
[ "$(ls -A | grep -c tmp)" -eq 0 ] || fail "temporary file left behind"

# Usual extensions are known by name, ELF among the types.
cp app.hex app.ihx
"$ORRIN" load convert app.ihx app.mot > /dev/null
"$ORRIN" load info app.mot | grep -q '^Type: *srec' || fail ".mot"
"$ORRIN" load info app.s37 --type elf > /dev/null 2>&1 && fail "a missing ELF file opened"
expect 1 "give it with --from (ihex, srec, bin, tihex, hexlist, elf)" "$ORRIN" load info app.data
"$ORRIN" load info --help | grep -q 'hexlist (hex listing), elf' || fail "help does not list elf"

# A binary that would run past 4 GiB, and records that wrap, are errors.
expect 1 "--load-address 0xFFFFFFFE puts the end of raw.dat (3 bytes) past address 0xFFFFFFFF" \
    "$ORRIN" load info raw.dat --type bin --load-address 0xFFFFFFFE
printf ':02000004FFFFFC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n' > wrap.hex
expect 1 "record wraps past address 0xFFFFFFFF : line 2" "$ORRIN" load convert wrap.hex wrap.srec
printf 'S30DFFFFFFFC0001020304050607DD\n' > wrap.srec
expect 1 "record wraps past address 0xFFFFFFFF : line 1" "$ORRIN" load info wrap.srec

# An image high in memory converts to a binary from its lowest address; one
# spanning the address space (bytes at 0 and 0xFFFFFFF0) is refused, gap or
# size named, before anything is written.
"$ORRIN" load convert app.hex app.bin > /dev/null
[ "$(wc -c < app.bin)" -eq 16 ] || fail "binary of a high image is $(wc -c < app.bin) bytes"
printf ':0100000000FF\n:02000004FFFFFC\n:10FFF000000102030405060708090A0B0C0D0E0F89\n:00000001FF\n' > span.hex
expect 1 "gap of 4294967279 bytes between 0x00000001 and 0xFFFFFFF0" "$ORRIN" load convert span.hex span.bin
grep -qF -- "--max-gap" err.txt || fail "gap message names no option"
expect 1 "would be 4294967296 bytes" "$ORRIN" load convert span.hex span.bin --max-gap 4G
grep -qF -- "--max-size" err.txt || fail "size message names no option"
expect 1 "gap of 4294967279 bytes" "$ORRIN" load convert span.hex span.lst --contiguous
expect 1 "lies above the lowest loaded address 0x0800FFF8" "$ORRIN" load convert app.hex x.bin --start-address 0x08010000
expect 1 "--start-address applies only to binary output" "$ORRIN" load convert app.hex x.srec --start-address 0
[ ! -e span.bin ] && [ ! -e span.lst ] && [ ! -e x.bin ] || fail "a refused conversion wrote a file"
"$ORRIN" load convert span.hex span.srec > /dev/null || fail "a format with addresses is refused"

# A file cut short is an error, not a smaller image: an S-record file that
# ends inside a record, a hex listing that ends inside a byte; the output stays
# as it was. One that lost its closing records (or never had them), and a
# listing whose last line has no line end, are read with a warning.
"$ORRIN" load convert app.hex whole.srec > /dev/null
"$ORRIN" load convert app.hex whole.lst > /dev/null
lines=$(wc -l < whole.srec)
head -n $((lines - 1)) whole.srec > cut-line.srec
expect 0 "no count (S5, S6) or termination (S7, S8, S9) record at the end: the file may be cut short" \
    "$ORRIN" load convert cut-line.srec warned.srec
head -c $(($(wc -c < whole.srec) - 9)) whole.srec > cut-record.srec
expect 1 "unexpected end of file : line $lines" "$ORRIN" load convert cut-record.srec out.srec
head -n 1 whole.srec > header-only.srec
expect 0 "header-only.srec: no count (S5, S6) or termination (S7, S8, S9) record at the end" \
    "$ORRIN" load info header-only.srec
head -c $(($(wc -c < whole.lst) - 2)) whole.lst > cut.lst
expect 1 "unexpected end of file : line 1" "$ORRIN" load info cut.lst
head -c $(($(wc -c < whole.lst) - 1)) whole.lst > open-end.lst
expect 0 "open-end.lst: the last line has no line end: the file may be cut short" "$ORRIN" load info open-end.lst
[ "$(cat out.srec)" = "keep me" ] || fail "a cut input replaced the output"

# Overlapping records are read as before, with a warning that names both.
printf 'S1050000AABB95\nS1040001CC2E\nS9030000FC\n' > overlap.srec
expect 0 "orrin: load info: warning: overlap.srec: overlapping data at 0x00000001-0x00000001: line 1 (0x00000000-0x00000001) and line 2 (0x00000001-0x00000001)" \
    "$ORRIN" load info overlap.srec

# Several inputs make one image; inputs that overlap are refused by name.
printf 'S1040002CC2D\nS9030000FC\n' > third.srec
"$ORRIN" load convert two.srec third.srec -o merged.lst > /dev/null
[ "$(cat merged.lst)" = "$(printf '00000000 AA\n00000002 CC\n00000004 BB')" ] || fail "merge: $(cat merged.lst)"
expect 1 "two.srec and overlap.srec overlap at 0x00000000-0x00000000" "$ORRIN" load convert two.srec overlap.srec x.srec
expect 0 "" "$ORRIN" load convert two.srec overlap.srec moved.srec --offset 0 --offset 0x10
expect 1 "--offset is given 2 times for 3 inputs" "$ORRIN" load convert two.srec third.srec app.hex x.srec \
    --offset 1 --offset 2
expect 1 "leave the 32-bit address space" "$ORRIN" load convert two.srec x.srec --offset -1
# A fill, like a binary, is bounded before anything is allocated; a CRC is
# not written over loaded bytes.
expect 1 "filling 0x00000000-0xFFFFFFFF would add 4294967294 bytes (limit 268435456)" \
    "$ORRIN" load convert two.srec x.srec --fill 0xFF 0 0x100000000
expect 1 "the CRC-32 at 0x00000004-0x00000007 would overwrite bytes of two.srec" \
    "$ORRIN" load convert two.srec x.srec --crc32 4
expect 1 "--fill takes BYTE [START END], not 'two.srec'; give the files before it" \
    "$ORRIN" load convert --fill 0xFF two.srec x.srec
expect 1 "--crop: the end 0x10 lies below the start 0x20" "$ORRIN" load convert two.srec x.srec --crop 0x20 0x10
[ ! -e x.srec ] || fail "a refused conversion wrote a file"

# Command-line conventions. Data alone on standard output, so that it can be
# redirected; status lines on standard error, silenced by --quiet; a file that
# cannot be opened is named with the system's reason.
printf 'S1040000AA51\nS9030000FC\n' > one.srec
while IFS='|' read -r args out err; do
    # shellcheck disable=SC2086
    expect 0 "" "$ORRIN" load $args
    [ "$(cat out.txt)" = "$out" ] || fail "load $args: standard output [$(cat out.txt)], wanted [$out]"
    [ "$(cat err.txt)" = "$err" ] || fail "load $args: standard error [$(cat err.txt)], wanted [$err]"
done <<'CASES'
convert one.srec c1.srec||wrote c1.srec (srec): 1 bytes in 1 section
convert one.srec c2.hex --quiet||
convert one.srec -q -o c3.lst||
convert one.srec - --to hexlist|00000000 AA|wrote - (hexlist): 1 bytes in 1 section
convert one.srec - --to hexlist -q|00000000 AA|
CASES
while IFS='|' read -r args file; do
    # shellcheck disable=SC2086
    expect 1 "orrin: load ${args%% *}: cannot open $file: No such file or directory" "$ORRIN" load $args
done <<'CASES'
info missing.hex|missing.hex
info missing.data|missing.data
info missing.data --from ihex|missing.data
convert one.srec missing.srec out.hex|missing.srec
CASES
[ ! -e out.hex ] || fail "a conversion with a missing input wrote its output"

# One name per format, the same for --from and --to; each image written reads
# back with the name it was written with. Old spellings are still accepted:
# hex (Intel HEX; read with a warning, since it once read a hex listing),
# lst (hex listing), txt (TI-TXT), and --type for load info.
while read -r name format warning; do
    expect 0 "" "$ORRIN" load convert one.srec "img.$name" --to "$name"
    grep -qx "wrote img.$name ($format): 1 bytes in 1 section" err.txt || fail "--to $name: $(cat err.txt)"
    [ "$format" = tek ] && continue  # written only
    expect 0 "" "$ORRIN" load info "img.$name" --from "$name" --json
    [ "$(cat err.txt)" = "$([ "$warning" = - ] || echo "orrin: load info: warning: $warning")" ] ||
        fail "--from $name warns [$(cat err.txt)]"
    python3 -c 'import json, sys
d = json.load(open("out.txt"))
assert d["type"] == sys.argv[1] and d["total_size"] == 1, d
assert [(s["address"], s["size"]) for s in d["sections"]] == [(0, 1)], d' "$format" ||
        fail "--from $name: $(cat out.txt)"
done <<'CASES'
ihex ihex -
srec srec -
bin bin -
tihex tihex -
hexlist hexlist -
tek tek -
hex ihex --from hex reads Intel HEX (ihex); a hex listing is hexlist
lst hexlist -
txt tihex -
CASES
"$ORRIN" load info img.hexlist --type lst | grep -q '^Type: *hexlist (hex listing)' || fail "--type lst"
expect 2 "" "$ORRIN" load info one.srec --from tek
expect 2 "" "$ORRIN" load convert one.srec x.elf --to elf

# --json of load info: one object, numbers as numbers, null where a file has
# no entry point or a section no name.
"$ORRIN" load info app.hex --json > app.json
python3 -c 'import json
d = json.load(open("app.json"))
assert d["file"] == "app.hex" and d["type"] == "ihex" and d["description"] == "Intel HEX", d
assert d["entry_point"] == 0x08000101 and d["total_size"] == 16, d
assert d["sections"] == [{"name": None, "address": 0x0800FFF8, "end": 0x08010008, "size": 16}], d' ||
    fail "load info --json: $(cat app.json)"
"$ORRIN" load info raw.dat --from bin --load-address 0x100 --json | python3 -c 'import json, sys
d = json.load(sys.stdin)
assert d["entry_point"] is None and d["sections"][0]["name"] == "data" and d["sections"][0]["address"] == 256, d' ||
    fail "load info --json of a binary"

echo "load cli: all checks passed"
