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
grep -q '^Type: *ihex (Intel Hex)' info.txt || fail "type line: $(cat info.txt)"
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
expect 1 "cannot open missing.hex" "$ORRIN" load info missing.hex
expect 1 "cannot tell the type of app.data" "$ORRIN" load info app.data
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
expect 1 "(bin, ihex, hex, tihex, srec, elf)" "$ORRIN" load info app.data
"$ORRIN" load info --help | grep -q 'srec, elf' || fail "help does not list elf"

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
# as it was. One that lost its closing records (or never had them) is read
# with a warning.
"$ORRIN" load convert app.hex whole.srec > /dev/null
"$ORRIN" load convert app.hex whole.lst > /dev/null
lines=$(wc -l < whole.srec)
head -n $((lines - 1)) whole.srec > cut-line.srec
expect 0 "no count (S5, S6) or termination (S7, S8, S9) record after the last data record: the file may be cut short" \
    "$ORRIN" load convert cut-line.srec warned.srec
head -c $(($(wc -c < whole.srec) - 9)) whole.srec > cut-record.srec
expect 1 "unexpected end of file : line $lines" "$ORRIN" load convert cut-record.srec out.srec
head -c $(($(wc -c < whole.lst) - 2)) whole.lst > cut.lst
expect 1 "unexpected end of file : line 1" "$ORRIN" load info cut.lst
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

echo "load cli: all checks passed"
