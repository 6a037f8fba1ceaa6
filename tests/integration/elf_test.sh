#!/bin/sh
# `orrin elf` against the GNU tools on real Arm output: section headers,
# program headers, symbols and the header compared field by field with
# arm-none-eabi-readelf and arm-none-eabi-nm, for a little-endian Thumb
# executable whose .data is stored in flash and runs in RAM, a big-endian one,
# and an Arm-mode relocatable object; then the errors for broken files.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
READELF=arm-none-eabi-readelf
NM=arm-none-eabi-nm
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat > app.cpp <<'CPP'
namespace motor {
struct Drive {
    int speed;
    int start(int s);
    static long stop(const char* why, unsigned code);
};
int Drive::start(int s) { speed = s; return s * 2; }
long Drive::stop(const char* why, unsigned code) { return why[0] + code; }
}
volatile unsigned ticks;
unsigned pattern[16] = {1, 2, 3, 4};
static int helper(int x) { return x + ticks; }
extern "C" int reset_handler(void) {
    motor::Drive d;
    int r = 0;
    for (;;) {
        r += d.start(helper(pattern[ticks & 15])) + motor::Drive::stop("x", r);
        ticks = r;
    }
}
CPP
# .data runs in RAM but is stored in flash: two PT_LOAD headers whose second
# has a physical address different from its virtual one.
cat > flash.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
SECTIONS {
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    .bss : { *(.bss*) *(COMMON) } > RAM
}
LD
CXXFLAGS="-O2 -nostdlib -nostartfiles -fno-exceptions -fno-rtti -e reset_handler"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb $CXXFLAGS -T flash.ld -o thumb-le.elf app.cpp
arm-none-eabi-gcc -mbig-endian -mcpu=cortex-m3 -mthumb $CXXFLAGS -T flash.ld -o thumb-be.elf app.cpp
arm-none-eabi-gcc -marm -mcpu=arm7tdmi -O2 -fno-exceptions -fno-rtti -c -o arm.o app.cpp

# Section header lines, which follow the GNU layout.
check_sections() {
    "$ORRIN" elf sections "$1" | grep '^  \[ *[0-9]' > ours.sections
    $READELF -SW "$1" | grep '^  \[ *[0-9]' > theirs.sections
    diff theirs.sections ours.sections || fail "section headers of $1 differ"
}

# Program headers as numbers: type offset vaddr paddr filesz memsz flags align.
numbers() {
    while read -r type offset vaddr paddr filesz memsz rest; do
        flags=$(echo "$rest" | sed 's/ *0x[0-9a-fA-F]*$//; s/ //g')
        align=$(echo "$rest" | awk '{print $NF}')
        echo "${type#PT_} $((offset)) $((vaddr)) $((paddr)) $((filesz)) $((memsz)) $flags $((align))"
    done
}
check_programs() {
    "$ORRIN" elf programs "$1" | sed -n '3,$p' | numbers > ours.programs
    $READELF -lW "$1" | awk '/^  [A-Z_]+ +0x/' | numbers > theirs.programs
    [ -s theirs.programs ] || fail "readelf shows no program headers for $1"
    diff theirs.programs ours.programs || fail "program headers of $1 differ"
}

# Named symbols (not empty, not $..., .... or !...) as value size type bind ndx name.
check_symbols() {
    "$ORRIN" elf symbols "$1" | sed -n '2,$p' |
        awk '{sub(/^0x/, "", $2); print tolower($2), $4, $5, $6, $7, $9}' | LC_ALL=C sort > ours.symbols
    $READELF -sW "$1" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $8 !~ /^[$.!]/ {print $2, $3, $4, $5, $7, $8}' |
        LC_ALL=C sort > theirs.symbols
    [ -s theirs.symbols ] || fail "readelf shows no named symbols for $1"
    diff theirs.symbols ours.symbols || fail "symbols of $1 differ"
}

# nm prints Thumb functions at their address with bit 0 clear, as our Address
# column does, and the demangled names with -C.
check_nm() {
    "$ORRIN" elf symbols --demangle "$1" | sed -n '2,$p' |
        awk '$5 != "FILE" {print tolower(substr($0, 21, 8)) substr($0, 66)}' | LC_ALL=C sort > ours.nm
    $NM -C "$1" | cut -c1-8,12- | LC_ALL=C sort > theirs.nm
    diff theirs.nm ours.nm || fail "nm -C and our demangled symbols of $1 differ"
}

for f in thumb-le.elf thumb-be.elf arm.o; do
    check_sections "$f"
    check_symbols "$f"
    check_nm "$f"
done
check_programs thumb-le.elf
check_programs thumb-be.elf
"$ORRIN" elf programs arm.o | grep -q PT_ && fail "a relocatable object has no program headers"

# The LMA of .data differs from its VMA.
"$ORRIN" elf programs thumb-le.elf | grep -q 'PT_LOAD      0x[0-9a-f]* 0x20000000 0x080' ||
    fail ".data is not loaded in flash"

# Header fields.
for f in thumb-le.elf thumb-be.elf arm.o; do
    entry=$($READELF -h "$f" | awk '/Entry point address/ {print $4}')
    "$ORRIN" elf header "$f" > header.txt
    [ "$(head -1 header.txt)" = "ELF Header:" ] || fail "header report title"
    grep -qx "e_entry     : $(printf '0x%X' "$entry")" header.txt || fail "entry point of $f"
    grep -qx "e_machine   : 0x28" header.txt || fail "machine of $f"
done
grep -qx "EI_DATA     : ELFDATA2MSB" header.txt && fail "arm.o is little-endian"
"$ORRIN" elf header thumb-be.elf | grep -qx "EI_DATA     : ELFDATA2MSB" || fail "big-endian data"

# Thumb and Arm classification.
"$ORRIN" elf symbols thumb-le.elf | grep -Eq ' FUNC +GLOBAL +[0-9]+ Thumb reset_handler$' ||
    fail "reset_handler is not Thumb code"
"$ORRIN" elf symbols arm.o | grep -Eq ' FUNC +GLOBAL +[0-9]+ ARM +reset_handler$' ||
    fail "reset_handler in arm.o is not Arm code"
"$ORRIN" elf symbols --all arm.o | grep -Eq ' Data  \$a$' || fail "mapping symbols are listed with --all"

# --- symbols chosen and ordered, against nm ---
# Address column and name of our listing (named symbols only, FILE symbols
# dropped as nm drops them).
ours_nm() {
    "$ORRIN" elf symbols "$@" | sed -n '2,$p' | awk '$5 != "FILE" {print tolower(substr($3, 3)), $NF}'
}
theirs_nm() {
    $NM "$@" | awk 'NF == 3 && $3 !~ /^[$.]/ {print $1, $3} NF == 2 && $2 !~ /^[$.]/ {print "00000000", $2}'
}
for f in thumb-le.elf arm.o; do
    ours_nm --sort address --defined "$f" > ours.sorted
    awk 'NR > 1 && $1 "" < last {exit 1} {last = $1 ""}' ours.sorted || fail "--sort address is not in address order ($f)"
    LC_ALL=C sort ours.sorted > ours.defined
    theirs_nm -n --defined-only "$f" | LC_ALL=C sort > theirs.defined
    diff theirs.defined ours.defined || fail "--defined differs from nm --defined-only ($f)"
    ours_nm --global "$f" | awk '{print $2}' | LC_ALL=C sort > ours.global
    $NM -g "$f" | awk '{print $NF}' | LC_ALL=C sort > theirs.global
    diff theirs.global ours.global || fail "--global differs from nm -g ($f)"
    "$ORRIN" elf symbols --sort size "$f" | sed -n '2,$p' | awk 'NR > 1 && $4 < last {exit 1} {last = $4}' ||
        fail "--sort size is not in size order ($f)"
done
[ "$(ours_nm --name '_ZN5motor*' arm.o | awk '{print $2}' | LC_ALL=C sort)" = \
  "$($NM arm.o | awk '$NF ~ /^_ZN5motor/ {print $NF}' | LC_ALL=C sort)" ] || fail "--name pattern"
if "$ORRIN" elf symbols --defined --undefined arm.o > /dev/null 2>&1; then fail "--defined with --undefined"; fi

# --- sizes, against arm-none-eabi-size, and static libraries member by member ---
cat > extra.c <<'C'
int counter = 3;
int zeroed[8];
extern int board_tick(void);
int bump(void) { return ++counter + zeroed[counter & 7] + board_tick(); }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -c extra.c -o extra.o
ours_nm --undefined extra.o | awk '{print $2}' | LC_ALL=C sort > ours.undefined
$NM -u extra.o | awk '{print $NF}' | LC_ALL=C sort > theirs.undefined
[ -s theirs.undefined ] || fail "extra.o has no undefined symbols"
diff theirs.undefined ours.undefined || fail "--undefined differs from nm -u"
rm -f lib.a && arm-none-eabi-ar rcs lib.a arm.o extra.o
"$ORRIN" elf size thumb-le.elf arm.o lib.a > ours.size
arm-none-eabi-size thumb-le.elf arm.o lib.a > theirs.size
diff theirs.size ours.size || fail "sizes differ from arm-none-eabi-size"
"$ORRIN" elf size --segments thumb-le.elf | grep -q '^LOAD     0x080[0-9A-F]* 0x20000000 ' ||
    fail "the .data segment's load and run addresses"
"$ORRIN" elf symbols lib.a > ours.lib
for member in $(arm-none-eabi-ar t lib.a); do
    grep -qx "$member:" ours.lib || fail "member $member not listed"
done
grep -Eq ' FUNC +GLOBAL +[0-9]+ Thumb bump$' ours.lib || fail "symbols of the member extra.o"

# --- the IR symbols of an LTO object, against nm (which reads them too) ---
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -flto -c extra.c -o extra-lto.o
"$ORRIN" elf symbols extra-lto.o > ours.ir 2> ours.ir.status
grep -qx 'IR symbols: 4' ours.ir.status || fail "IR symbol count: $(cat ours.ir.status)"
sed -n '2,$p' ours.ir | awk '{print $NF}' | LC_ALL=C sort > ours.irnames
$NM extra-lto.o | awk '{print $NF}' | LC_ALL=C sort > theirs.irnames
diff theirs.irnames ours.irnames || fail "IR symbol names differ from nm"
"$ORRIN" elf symbols --defined --name 'b*' extra-lto.o | grep -Eq '^DEF +DEFAULT +[0-9]+ +[0-9]+ bump$' ||
    fail "IR definition of bump"

# --- Arm header flags in words, as readelf decodes them ---
for f in thumb-le.elf thumb-be.elf arm.o; do
    theirs=$($READELF -h "$f" | sed -n 's/^ *Flags: *0x[0-9a-f]*, *//p')
    ours=$("$ORRIN" elf header "$f" | sed -n 's/^Arm flags   : //p')
    [ "$theirs" = "$ours" ] || fail "flags of $f: readelf '$theirs', ours '$ours'"
done

# Counts are status lines: on standard error, silenced by --quiet, never in the data.
"$ORRIN" elf symbols thumb-le.elf 2> status.txt > data.txt
grep -Eqx 'Symbols: [0-9]+ named, [0-9]+ addressed, [0-9]+ other' status.txt || fail "count line: $(cat status.txt)"
head -1 data.txt | grep -q '^   Num Value' || fail "the listing does not start with the column line"
[ -z "$("$ORRIN" elf symbols --quiet thumb-le.elf 2>&1 > /dev/null)" ] || fail "--quiet left status lines"

# --- --json: one document per command, its values against the text reports and the GNU tools ---
"$ORRIN" elf sections --json arm.o > /dev/null
python3 - "$ORRIN" thumb-le.elf thumb-be.elf arm.o lib.a extra-lto.o <<'PY' || fail "--json"
import json, re, subprocess, sys

orrin, files = sys.argv[1], sys.argv[2:]

def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout

def orrin_json(*args):
    return json.loads(run(orrin, "elf", *args, "--json"))

def expect(what, ours, theirs):
    if ours != theirs:
        sys.exit("%s differs:\n ours   %r\n theirs %r" % (what, ours, theirs))

for f in files[:3]:
    # header: every field of the text report, and the entry point against readelf
    doc = orrin_json("header", f)
    expect("file of header", doc["file"], f)
    for line in run(orrin, "elf", "header", f).splitlines():
        m = re.match(r"(e_\w+) +: 0x([0-9A-F]+)$", line)
        if m:
            expect("%s of %s" % (m[1], f), doc[m[1][2:]], int(m[2], 16))
        m = re.match(r"(CLASS|EI_DATA) +: (\S+)$", line)
        if m:
            expect("%s of %s" % (m[1], f), doc["class" if m[1] == "CLASS" else "data"], m[2])
        if line.startswith("Arm flags   : "):
            expect("arm_flags of " + f, doc["arm_flags"], line[14:])
    entry = re.search(r"Entry point address: +(0x[0-9a-f]+)", run("arm-none-eabi-readelf", "-h", f))[1]
    expect("entry of " + f, doc["entry"], int(entry, 16))

    # sections: formatted back into the text layout, which matches readelf -S
    sections = orrin_json("sections", f)["sections"]
    ours = ["  [%2u] %-17s %-15s %08x %06x %06x %02x %3s %2u %3u %2u" % (
        s["index"], s["name"], s["type"], s["address"], s["offset"], s["size"], s["entry_size"],
        s["flag_letters"], s["link"], s["info"], s["alignment"]) for s in sections]
    expect("sections of " + f, ours, run(orrin, "elf", "sections", f).splitlines()[2:])

    # programs: the numbers of readelf -l
    programs = orrin_json("programs", f)["programs"]
    theirs = [[int(x, 16) for x in l.split()[1:6]] for l in run("arm-none-eabi-readelf", "-lW", f).splitlines()
              if re.match(r"  [A-Z_]+ +0x", l)]
    expect("programs of " + f, [[p["offset"], p["vaddr"], p["paddr"], p["filesz"], p["memsz"]] for p in programs],
           theirs)

    # symbols: value size type bind ndx name as readelf -s shows the named ones
    doc = orrin_json("symbols", f)
    [entry] = doc["files"]
    expect("file entry", (entry["file"], entry["member"]), (f, None))
    names = {s["index"]: s["name"] for s in sections}
    ours = []
    for s in entry["symbols"]:
        ndx = s["section"] if s["section"] in ("UND", "ABS", "COM") else str(s["section_index"])
        if ndx not in ("UND", "ABS", "COM"):
            expect("section name of " + s["name"], s["section"], names[s["section_index"]])
        ours.append("%08x %d %s %s %s %s" % (s["value"], s["size"], s["type"], s["bind"], ndx, s["name"]))
    theirs = []
    for l in run("arm-none-eabi-readelf", "-sW", f).splitlines():
        x = l.split()
        if len(x) >= 8 and re.match(r"\d+:$", x[0]) and not x[7][0] in "$.!":
            theirs.append(" ".join([x[1], x[2], x[3], x[4], x[6], x[7]]))
    expect("symbols of " + f, sorted(ours), sorted(theirs))
    if f.startswith("thumb"):
        [reset] = [s for s in entry["symbols"] if s["name"] == "reset_handler"]
        expect("reset_handler", (reset["kind"], reset["address"]), ("Thumb", reset["value"] & ~1))
    expect("--all adds the other symbols", "other_symbols" in orrin_json("symbols", "--all", f)["files"][0], True)

# size: per file and per library member, as arm-none-eabi-size prints them
doc = orrin_json("size", *files[:4])
ours = ["%d %d %d %d %x %s" % (e["text"], e["data"], e["bss"], e["total"], e["total"],
                               e["file"] if e["member"] is None else "%s (ex %s)" % (e["member"], e["file"]))
        for e in doc["files"]]
theirs = [" ".join(l.split()) for l in run("arm-none-eabi-size", *files[:4]).splitlines()[1:]]
expect("sizes", ours, theirs)
segments = orrin_json("size", "--segments", files[0])["files"][0]["segments"]
expect("the .data segment runs in RAM, loads from flash",
       any(s["vaddr"] == 0x20000000 and s["paddr"] >> 24 == 0x08 for s in segments), True)

# the IR symbols of an LTO object, and a filtered listing
[entry] = orrin_json("symbols", files[4])["files"]
nm = sorted(l.split()[-1] for l in run("arm-none-eabi-nm", files[4]).splitlines())
expect("IR symbols", sorted(s["name"] for s in entry["ir_symbols"]), nm)
expect("IR table complete", entry["table_cut_short"], False)
undefined = [s for e in orrin_json("symbols", "--undefined", files[3])["files"] for s in e["symbols"]]
expect("--undefined", sorted({s["section"] for s in undefined}), ["UND"])
expect("board_tick is undefined", "board_tick" in [s["name"] for s in undefined], True)
PY

# ELF as a load file: the download image (program headers at their load
# addresses) matches what objcopy extracts.
"$ORRIN" load info thumb-le.elf | grep -q "elf" || fail "load info does not know ELF"
"$ORRIN" load convert thumb-le.elf ours.hex --to hex
arm-none-eabi-objcopy -O ihex thumb-le.elf theirs.hex
srec_cmp ours.hex -intel theirs.hex -intel || fail "ELF to Intel HEX differs from objcopy"

# Broken files: the reader's messages and exit status 1.
head -c 200 thumb-le.elf > truncated.elf
expect_error() {
    if "$ORRIN" elf sections "$1" > /dev/null 2> error.txt; then fail "$1 was accepted"; fi
    grep -qx "orrin: elf sections: $2" error.txt || { cat error.txt >&2; fail "message for $1"; }
}
expect_error truncated.elf "truncated ELF file: truncated.elf"
expect_error app.cpp "invalid ELF file: app.cpp"
expect_error missing.elf "cannot open missing.elf"
echo "elf: all checks passed"
