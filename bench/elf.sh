#!/bin/sh
# Whole-process symbol listing of a generated ELF object with 200k symbols:
# `orrin elf symbols` (open, index and print the named symbols sorted) against
# arm-none-eabi-nm and arm-none-eabi-readelf -s on the same file in this run.
# Prints the best of 3 per tool and each peer's time relative to orrin (a
# ratio above 1 means orrin is faster).
set -eu
: "${ORRIN:?}"
DIR=${BENCH_DIR:-/tmp}/elf-bench
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"

# An Arm relocatable object: .text, then .symtab/.strtab with Thumb
# functions, data objects and a mapping symbol every eighth entry.
python3 - large.o <<'PY'
import struct, sys
count = 200000
strtab = bytearray(b"\0")
symbols = [bytes(16)]
def add(name, value, info):
    symbols.append(struct.pack("<IIIBBH", len(strtab), value, 4, info, 0, 1))
    strtab.extend(name.encode() + b"\0")
for i in range(count):
    kind = i % 3
    add("function_%d" % (i * 7919 % count), 0x08000000 + 4 * i + (kind == 0),
        0x12 if kind != 2 else 0x11)
    if i % 8 == 0:
        add("$t", 0x08000000 + 4 * i, 0x00)
text = bytes(4096)
symtab = b"".join(symbols)
names = [b"", b".text", b".symtab", b".strtab", b".shstrtab"]
shstrtab = bytearray()
offsets = []
for n in names:
    offsets.append(len(shstrtab))
    shstrtab.extend(n + b"\0")
body = bytearray(52)
def place(data):
    at = len(body)
    body.extend(data)
    while len(body) % 4:
        body.append(0)
    return at
at_text, at_symtab, at_strtab, at_shstr = place(text), place(symtab), place(strtab), place(shstrtab)
shoff = len(body)
def sh(name, type_, flags, off, size, link, info, align, entsize):
    return struct.pack("<10I", offsets[name], type_, flags, 0, off, size, link, info, align, entsize)
body += bytes(40)
body += sh(1, 1, 6, at_text, len(text), 0, 0, 4, 0)
body += sh(2, 2, 0, at_symtab, len(symtab), 3, 1, 4, 16)
body += sh(3, 3, 0, at_strtab, len(strtab), 0, 0, 1, 0)
body += sh(4, 3, 0, at_shstr, len(shstrtab), 0, 0, 1, 0)
body[0:52] = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
    "<HHIIIIIHHHHHH", 1, 40, 1, 0, 0, shoff, 0x05000000, 52, 0, 0, 40, 5, 4)
open(sys.argv[1], "wb").write(body)
PY

now() { date +%s.%N; }
best() {
    bestTime=
    for _ in 1 2 3; do
        start=$(now)
        "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(now)
        bestTime=$(echo "$start $end ${bestTime:-999999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$bestTime"
}

orrin=$(best "$ORRIN" elf symbols large.o)
nm=$(best arm-none-eabi-nm large.o)
readelf=$(best arm-none-eabi-readelf -sW large.o)
echo "200k symbols, $(wc -c < large.o) bytes; best of 3 wall time"
printf '  %-34s %8.3f s\n' "orrin elf symbols" "$orrin" "arm-none-eabi-nm" "$nm" "arm-none-eabi-readelf -sW" "$readelf"
echo "$nm $orrin" | awk '{printf "  nm / orrin      = %.2f\n", $1 / $2}'
echo "$readelf $orrin" | awk '{printf "  readelf / orrin = %.2f\n", $1 / $2}'
