#!/bin/sh
# Load files against real peers: images written by arm-none-eabi-objcopy and
# srec_cat read back to the same bytes, and what `orrin load convert` writes
# reads back to the same bytes in srec_cat and objcopy.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
OBJCOPY=arm-none-eabi-objcopy
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A small firmware image: code in flash, initialised data placed after it.
cat > app.c <<'C'
int counter = 0x12345678;
const char banner[] = "orrin load interop test";
static char table[300] = {1, 2, 3, 4, 5, 6, 7, 8};
int reset_handler(void) { return counter + banner[3] + table[7]; }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -nostdlib -nostartfiles -e reset_handler \
    -Wl,-Ttext=0x0800FF00 -Wl,--section-start=.data=0x08011000 -o app.elf app.c
$OBJCOPY -O ihex app.elf objcopy.hex
$OBJCOPY -O srec app.elf objcopy.srec
$OBJCOPY -O binary app.elf objcopy.bin
low=$($OBJCOPY -O srec app.elf /dev/stdout | srec_info - 2>/dev/null | awk '/^Data:/ {print "0x" $2}')
[ -n "$low" ] || fail "cannot find the image start"

# A sparse image across a 64 KiB boundary and above 16 MiB, from srec_cat.
head -c 5000 /dev/urandom > part1.bin
head -c 333 /dev/urandom > part2.bin
srec_cat part1.bin -binary -offset 0x0000F800 part2.bin -binary -offset 0x01000010 -o srec_cat.srec
srec_cat srec_cat.srec -o srec_cat.hex -intel
srec_cat part1.bin -binary -offset 0xF800 part2.bin -binary -offset 0x20010 -o srec_cat.txt -ti-txt
srec_cat srec_cat.srec -o srec_cat.tek -tektronix-extended

# More than 65535 data records: srec_cat ends with an S6 (24-bit) record count.
head -c 1100000 /dev/urandom > big.bin
srec_cat big.bin -binary -offset 0x20000000 -o big.srec -obs=16

# Reading: convert each peer file to S-records and let srec_cmp compare.
check_read() { # peer-file srec_cmp-format [orrin options...]
    peer=$1 format=$2
    shift 2
    "$ORRIN" load convert "$peer" "read-$peer.srec" "$@" > /dev/null
    srec_cmp "read-$peer.srec" -motorola "$peer" $format || fail "reading $peer"
}
check_read objcopy.hex -intel
check_read objcopy.srec -motorola
check_read srec_cat.srec -motorola
check_read srec_cat.hex -intel
check_read srec_cat.txt -ti-txt
check_read big.srec -motorola
"$ORRIN" load convert objcopy.bin read-bin.srec --load-address "$low" > /dev/null
srec_cmp read-bin.srec -motorola objcopy.bin -binary -offset "$low" || fail "reading objcopy.bin"

# Writing: every text format we write reads back in srec_cat to the same bytes.
for source in objcopy.hex srec_cat.srec; do
    "$ORRIN" load convert "$source" out.hex > /dev/null
    "$ORRIN" load convert "$source" out.srec > /dev/null
    "$ORRIN" load convert "$source" out.tek > /dev/null
    "$ORRIN" load convert "$source" out.lst > /dev/null
    srec_cmp out.hex -intel "$source" -guess || fail "srec_cat reading our Intel HEX of $source"
    srec_cmp out.srec -motorola "$source" -guess || fail "srec_cat reading our S-records of $source"
    srec_cmp out.tek -tektronix-extended "$source" -guess || fail "srec_cat reading our Tektronix of $source"
    # A hex listing carries no entry point: compare the data only.
    "$ORRIN" load convert out.lst lst.srec > /dev/null
    srec_cat "$source" -guess -o source-data.srec -data-only
    srec_cmp lst.srec -motorola source-data.srec -motorola || fail "hex listing round trip of $source"
done

# srec_cat reads TI-TXT addresses of up to 20 bits.
"$ORRIN" load convert srec_cat.txt out.txt > /dev/null
srec_cmp out.txt -ti-txt srec_cat.txt -ti-txt || fail "srec_cat reading our TI-TXT"

# objcopy reads our Intel HEX and S-records to the image it wrote itself.
"$ORRIN" load convert objcopy.srec ours.hex > /dev/null
"$ORRIN" load convert objcopy.hex ours.srec > /dev/null
$OBJCOPY -I ihex -O binary ours.hex from-ours-hex.bin
$OBJCOPY -I srec -O binary ours.srec from-ours-srec.bin
cmp objcopy.bin from-ours-hex.bin || fail "objcopy reading our Intel HEX"
cmp objcopy.bin from-ours-srec.bin || fail "objcopy reading our S-records"

# A raw binary starts at the lowest loaded address, as objcopy's does; the
# bytes differ only in gaps, which we fill with 0xFF inside a written page.
"$ORRIN" load convert objcopy.hex ours.bin > /dev/null
[ "$(wc -c < ours.bin)" -eq "$(wc -c < objcopy.bin)" ] || fail "binary image size differs from objcopy's"
cmp -l ours.bin objcopy.bin | awk '$2 != 377 || $3 != 0 { bad = 1 } END { exit bad }' ||
    fail "binary image bytes differ from objcopy's"
# --start-address puts the image lower; the bytes below it read as 0x00.
srec_cat part1.bin -binary -offset 0x1000 -o low.srec
"$ORRIN" load convert low.srec low.bin --start-address 0 > /dev/null
[ "$(wc -c < low.bin)" -eq $((0x1000 + 5000)) ] || fail "binary output size"
srec_cmp low.bin -binary -crop 0x1000 0x2388 low.srec -motorola || fail "binary output bytes"
cmp -n 4096 low.bin /dev/zero || fail "binary output below the image"

# The entry point survives HEX to HEX and ELF to HEX in a start linear address
# record, the same one objcopy writes.
"$ORRIN" load convert objcopy.hex again.hex > /dev/null
"$ORRIN" load convert app.elf from-elf.hex > /dev/null
want=$(grep '^:04000005' objcopy.hex | tr -d '\r')
[ -n "$want" ] || fail "objcopy wrote no start address record"
[ "$(grep '^:04000005' again.hex)" = "$want" ] || fail "HEX to HEX lost the entry point"
[ "$(grep '^:04000005' from-elf.hex)" = "$want" ] || fail "ELF to HEX lost the entry point"
srec_info again.hex -intel 2>&1 | grep -q "^Execution Start Address: 0800FF01" || fail "srec_info: no start address"

# The S0 header has address 0000 and the whole file name, which srec_info
# shows without a warning.
srec_info ours.srec > info.txt 2>&1
grep -q '^Header: "ours.srec"$' info.txt || fail "S0 header: $(cat info.txt)"
if grep -qi warning info.txt; then fail "srec_info warns: $(cat info.txt)"; fi

# The entry point survives a conversion through S-records (S7 for 32 bits).
entry=$("$ORRIN" load info objcopy.hex | awk '/^Entry point:/ {print $3}')
"$ORRIN" load info ours.srec | grep -q "^Entry point: $entry" || fail "entry point lost"

# srec_cat's daily filters: two inputs merged at offsets, cropped, a range
# excluded and filled, and a CRC-32/BZIP2 of the whole image written at the
# end. srec_cat's CRC-32 is the bit-reflected one; between bit reversals of
# every byte it gives the BZIP2 value, with the byte order turned round.
srec_cat part2.bin -binary -offset 0x2000 -o second.srec
"$ORRIN" load convert part1.bin second.srec -o merged.srec --load-address 0x100 --offset 0x08000000 \
    --crop 0x08000000 0x08002100 --exclude 0x08000200 0x08000300 --fill 0xFF 0x08000000 0x08002100 \
    --crc32 0x08002100 > /dev/null
srec_cat '(' part1.bin -binary -offset 0x08000100 second.srec -offset 0x08000000 ')' \
    -crop 0x08000000 0x08002100 -exclude 0x08000200 0x08000300 -fill 0xFF 0x08000000 0x08002100 \
    -bit-reverse -crc32-b-e 0x08002100 -bit-reverse -o peer-merged.srec
srec_cmp merged.srec peer-merged.srec || fail "merge, crop, exclude, fill and CRC-32 differ from srec_cat's"
"$ORRIN" load convert merged.srec -o merged-be.srec --exclude 0x08002100 0x08002104 --crc32 0x08002100 \
    --crc32-big-endian > /dev/null
srec_cat peer-merged.srec -exclude 0x08002100 0x08002104 -bit-reverse -crc32-l-e 0x08002100 -bit-reverse \
    -o peer-merged-be.srec
srec_cmp merged-be.srec peer-merged-be.srec || fail "big-endian CRC-32 differs from srec_cat's"

echo "load interop: all checks passed"
