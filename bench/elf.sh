#!/bin/sh
# Whole-process symbol listing of a generated ELF object with 200k symbols:
# `orrin elf symbols` (open, index and print the named symbols sorted) against
# arm-none-eabi-nm and arm-none-eabi-readelf -s on the same file in this run.
# Prints the median CPU time per tool and each peer's time relative to orrin
# (a ratio above 1 means orrin is faster).
set -eu
: "${ORRIN:?}"
case $ORRIN in */*) ORRIN=$(cd "$(dirname "$ORRIN")" && pwd)/$(basename "$ORRIN") ;; esac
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

# Alternating runs (orrin, nm, readelf, orrin, ...) so that a change in the
# machine's load falls on every tool alike; each run's CPU time (user + system,
# from the kernel's accounting of the child) and the median per tool.
python3 - "$ORRIN" "${RUNS:-21}" <<'PY'
import os, statistics, subprocess, sys
orrin, runs = sys.argv[1], int(sys.argv[2])
tools = [("orrin elf symbols", [orrin, "elf", "symbols", "large.o"]),
         ("arm-none-eabi-nm", ["arm-none-eabi-nm", "large.o"]),
         ("arm-none-eabi-readelf -sW", ["arm-none-eabi-readelf", "-sW", "large.o"])]
cpu = {name: [] for name, _ in tools}
load = os.getloadavg()[0]
for _ in range(runs):
    for name, argv in tools:
        with open(os.devnull, "wb") as null:
            child = subprocess.Popen(argv, stdout=null, stderr=null)
            _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit("failed: " + " ".join(argv))
        cpu[name].append(usage.ru_utime + usage.ru_stime)
print("200k symbols, %d bytes; median CPU time of %d alternating runs (load average %.1f to %.1f)"
      % (os.path.getsize("large.o"), runs, load, os.getloadavg()[0]))
median = {name: statistics.median(times) for name, times in cpu.items()}
for name, _ in tools:
    print("  %-28s %8.3f s" % (name, median[name]))
ours = median["orrin elf symbols"]
print("  nm / orrin      = %.2f" % (median["arm-none-eabi-nm"] / ours))
print("  readelf / orrin = %.2f" % (median["arm-none-eabi-readelf -sW"] / ours))
PY
